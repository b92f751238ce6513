// Code page 437 as Unicode, and back.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "utf8.h"  // the texts here are UTF-8 both ways

// The glyph shown for each byte (0x00 as a blank, 0x1B as a left arrow...).
extern const char32_t CP437_GLYPH[256];

// The code page 437 byte for a Unicode character, or -1 when it has none.
// Plain ASCII (below 0x80) maps to itself.
int UNICODE_TO_CP437(char32_t ch);

// A UTF-8 text as code page 437 bytes; characters with no byte become '?'.
// Lets sources spell the box characters as they look: TOCP437("╒══╕").
std::string TOCP437(std::string_view utf8);

// Code page 437 bytes as UTF-8 glyphs (for tests, logs and the terminal).
std::string FROMCP437(std::string_view cp437);

// Upper case as the program's texts know it: only the letters a to z change.
constexpr char UPCASE(char ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

// A text upper-cased so.
std::string upper_cased(std::string text);

// The vt100 line-drawing letter (as acsc names them) that stands for a
// code page 437 box or block glyph; 0 for any other glyph.
char CP437_ACS(char32_t u);

// Readable ASCII for a byte, as a terminal without its glyph shows it: ASCII
// as it is, box and block glyphs as lines, corners and shades (| - + : #),
// accented letters as their plain letters, arrows as < > ^ v, the rest '?'.
char CP437_ASCII(uint8_t b);
