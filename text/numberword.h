// Number words, as the command line and the console's number input read
// them.
#pragma once
#include <cstdint>
#include <string_view>

// A word as a number: an optional sign, then decimal digits (magnitude at
// most 2147483647) or "$" and one to eight hex digits, the whole word.
bool NUMBERWORD(std::string_view word, int32_t &value);
