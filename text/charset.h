// The locale's character set, as the terminal and --print read it: one test
// for both, so that the picker and the line it prints agree.
#pragma once
#include <string_view>

// The locale name that rules character types: the first of LC_ALL,
// LC_CTYPE and LANG that is set and not empty; empty when none is.
std::string_view ctype_locale_name();

// Whether a locale name names UTF-8 as its character set ("en_GB.UTF-8",
// "C.utf8", "de_DE.UTF-8@euro": any case, with or without the dash).
bool names_utf8(std::string_view locale_name);

// Whether the terminal's text is UTF-8. A name that says UTF-8 is taken at
// its word, installed or not: the variables say what the user's terminal
// sends and shows, and a locale missing from this machine (a container, a
// host reached over ssh) changes nothing there. Any other name is loaded
// (setlocale for character types, which the byte readings of an 8-bit
// character set then go by) and its character set asked.
bool locale_is_utf8();
