// Fuzz target: the command line's words and their numbers on arbitrary
// arguments, held to properties that any right conversion has; the exact
// values of given words are the unit tests' tables.
//
// The input is split at NUL bytes into the arguments after the program's
// name. Properties:
// - the words, joined, are the arguments' bytes above 32 in their order, no
//   word is empty or holds a byte of 32 or below, and past the last word
//   every word is empty;
// - a word's number is 0 when the word holds a byte no number has, or more
//   than 8 hex digits, or more than 10 decimal digits past its leading
//   zeros; leading blanks do not change it; a byte that is no digit
//   appended makes it 0;
// - a nonzero number written back in decimal, and in "$" and hex, gives the
//   same number again, and with a "-" in front of the decimal (its
//   magnitude at most 2147483647) its negation;
// - BAUD is the first word's number held to 0..115200, PORT the second's low
//   8 bits;
// - an unknown option is the first or the second word, never a later one,
//   begins with "-" and is no number word (a sign, then a digit or "$");
// - PORT is refused as no number only for a word whose number is 0, and let
//   through only as no word or a number 0 to 4.
//
// libFuzzer options: -max_len=1024
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline.h"
#include "fuzzkeys.h"

namespace {

// The bytes above 32 of the arguments, in order.
std::string word_bytes(const std::vector<std::string> &args) {
    std::string out;
    for (const std::string &a : args)
        for (unsigned char ch : a)
            if (ch > 32)
                out += static_cast<char>(ch);
    return out;
}

// Whether every byte could stand in a number: digits, hex letters, "$" and
// a sign.
bool number_bytes(std::string_view w) {
    for (char ch : w)
        if (std::string_view("0123456789abcdefABCDEF$+-").find(ch) == std::string_view::npos)
            return false;
    return true;
}

// The properties of one word's number.
void check_value(std::string_view w) {
    int32_t v = WORDVALUE(w);
    size_t start = w.find_first_not_of(' ');
    std::string_view rest = start == std::string_view::npos ? "" : w.substr(start);
    if (rest.empty() || !number_bytes(rest))
        FUZZ_CHECK(v == 0);
    // Too many digits never wrap round into a number.
    std::string_view digits = rest;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-'))
        digits.remove_prefix(1);
    if (!digits.empty() && digits[0] == '$')
        FUZZ_CHECK(digits.size() <= 9 || v == 0);
    else if (digits.find_first_not_of('0') != std::string_view::npos)
        FUZZ_CHECK(digits.size() - digits.find_first_not_of('0') <= 10 || v == 0);
    FUZZ_CHECK(WORDVALUE("   " + std::string(w)) == v);
    FUZZ_CHECK(WORDVALUE(std::string(w) + "x") == 0);
    if (v == 0)
        return;
    char text[24];
    if (v != INT32_MIN) {
        std::snprintf(text, sizeof text, "%d", static_cast<int>(v));
        FUZZ_CHECK(WORDVALUE(text) == v);
        if (v > 0) {
            std::snprintf(text, sizeof text, "-%d", static_cast<int>(v));
            FUZZ_CHECK(WORDVALUE(text) == -v);
        }
    }
    std::snprintf(text, sizeof text, "$%X", static_cast<unsigned>(v));
    FUZZ_CHECK(WORDVALUE(text) == v);
}

}  // namespace

// One input: the arguments, NUL between them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    std::vector<char *> argv{const_cast<char *>("wrenlet")};
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    SETCMDLINE(static_cast<int>(argv.size() - 1), argv.data());

    // Words until the first empty one (each look-up scans the line from its
    // start, so a long line is followed for its first 64 words only).
    std::string joined;
    int n = 1;
    for (; n <= 64; ++n) {
        std::string_view w = CMDWORD(n);
        if (w.empty())
            break;
        for (unsigned char ch : w)
            FUZZ_CHECK(ch > 32);
        joined += w;
        check_value(w);
    }
    std::string all = word_bytes(args);
    if (n <= 64) {
        FUZZ_CHECK(joined == all);
        FUZZ_CHECK(CMDWORD(n + 1).empty());
    } else {
        FUZZ_CHECK(all.compare(0, joined.size(), joined) == 0);
    }
    check_value(args[0]);  // blanks and all

    uint8_t port = 0;
    uint32_t baud = 0;
    READPARAMS(port, baud);
    int32_t rate = WORDVALUE(CMDWORD(1));
    FUZZ_CHECK(baud == static_cast<uint32_t>(rate < 0 ? 0 : rate > 115200 ? 115200 : rate));
    FUZZ_CHECK(port == static_cast<uint8_t>(WORDVALUE(CMDWORD(2))));

    std::string_view option = UNKNOWNOPTION();
    if (!option.empty()) {
        FUZZ_CHECK(option.data() == CMDWORD(1).data() || option.data() == CMDWORD(2).data());
        FUZZ_CHECK(option.front() == '-' && !NUMBERSHAPED(option));
    }
    for (int k = 1; k <= 2; ++k)
        if (CMDWORD(k).size() > 1 && CMDWORD(k).front() == '-' && !NUMBERSHAPED(CMDWORD(k)))
            FUZZ_CHECK(!option.empty());
    std::string_view portword = PARAMWORD(2);
    PortRefusal refusal = PORTREFUSAL();
    int32_t portvalue = WORDVALUE(portword);
    if (refusal == PortRefusal::NO_NUMBER)
        FUZZ_CHECK(!portword.empty() && portvalue == 0 && portword != "0");
    if (refusal == PortRefusal::NONE)
        FUZZ_CHECK(portword.empty() || (portvalue >= 0 && portvalue <= 4));
    return 0;
}
