// The glyphs are the screen's own (CP437_GLYPH); the locale is asked for
// its encoding as the terminal asks it, so that what the editor gets reads
// as the picker showed it.
#include "print.h"

#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

#include "cp437.h"

std::string PRINTLINE(std::string_view cp437) {
    while (!cp437.empty() && cp437.back() == ' ')
        cp437.remove_suffix(1);
    std::setlocale(LC_CTYPE, "");
    const char *codeset = nl_langinfo(CODESET);
    bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    std::string out;
    for (unsigned char b : cp437) {
        char32_t glyph = CP437_GLYPH[b];
        if (utf8) {
            out += UTF8(glyph);
            continue;
        }
        if (b >= 0x20 && b < 0x7F) {
            out += char(b);
            continue;
        }
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        size_t n = std::wcrtomb(bytes, wchar_t(glyph), &state);
        if (n == size_t(-1) || n == 0)
            out += '?';
        else
            out.append(bytes, n);
    }
    out += '\n';
    return out;
}
