// The glyphs are the screen's own (CP437_GLYPH); the locale's character
// set is the one test the terminal takes too, so that what the editor gets
// reads as the picker showed it.
#include "print.h"

#include "charset.h"
#include "cp437.h"

// The text without its trailing blanks.
static std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::string PRINTLINE(std::string_view cp437, std::string_view own) {
    cp437 = trimmed(cp437);
    bool utf8 = locale_is_utf8();
    if (utf8 && !own.empty())
        return std::string(trimmed(own)) + '\n';
    std::string out;
    for (unsigned char b : cp437) {
        char32_t glyph = CP437_GLYPH[b];
        if (utf8) {
            out += UTF8(glyph);
            continue;
        }
        out += CP437_ASCII(b);  // as the screen shows it outside UTF-8
    }
    out += '\n';
    return out;
}
