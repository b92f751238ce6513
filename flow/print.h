// --print: the chosen line for standard output, so that an editor (vim's
// :r !wrenlet --print, nano's Execute Command) or a script
// (tag=$(wrenlet --print) || exit) takes the tagline instead of a line.
#pragma once
#include <string>
#include <string_view>

// The line as --print writes it, its trailing blanks dropped, then a
// newline: under a UTF-8 locale, its own characters (own, when the tagline
// came from a UTF-8 file and so has them) or else each code page 437 byte's
// glyph in UTF-8; otherwise the screen's readable ASCII for each byte of the
// code page 437 text (CP437_ASCII).
std::string PRINTLINE(std::string_view cp437, std::string_view own = {});
