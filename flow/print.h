// --print: the chosen line for standard output, so that an editor (vim's
// :r !wrenlet --print, nano's Execute Command) or a script
// (tag=$(wrenlet --print) || exit) takes the tagline instead of a line.
#pragma once
#include <string>
#include <string_view>

// The line as --print writes it: the code page 437 text with its trailing
// blanks dropped, each byte as the screen shows it: its glyph in UTF-8
// under a UTF-8 locale, otherwise the screen's readable ASCII for it
// (CP437_ASCII), then a newline.
std::string PRINTLINE(std::string_view cp437);
