// The glyphs are the screen's own (CP437_GLYPH); the locale's character
// set is the one test the terminal takes too, so that what the editor gets
// reads as the picker showed it.
#include "print.h"

#include "charset.h"
#include "cp437.h"

std::string PRINTLINE(std::string_view cp437) {
    while (!cp437.empty() && cp437.back() == ' ')
        cp437.remove_suffix(1);
    bool utf8 = locale_is_utf8();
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
