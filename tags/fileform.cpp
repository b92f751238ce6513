#include "fileform.h"

#include <cstdint>

#include "cp437.h"

namespace {
// The length of the UTF-8 character at the start of s, or 0 when none
// begins there.
size_t utf8_length(std::string_view s) {
    auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    auto follows = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    uint8_t c = b(0);
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return follows(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!follows(1) || !follows(2))
            return 0;
        if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0))
            return 0;  // overlong, or a surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!follows(1) || !follows(2) || !follows(3))
            return 0;
        if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90))
            return 0;  // overlong, or past U+10FFFF
        return 4;
    }
    return 0;
}
}  // namespace

bool valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        size_t n = utf8_length(bytes);
        if (n == 0)
            return false;
        bytes.remove_prefix(n);
    }
    return true;
}

FileForm file_form(std::string_view bytes) {
    FileForm form;
    bool high = false, lf = false, cr = false;
    for (char c : bytes) {
        high = high || static_cast<uint8_t>(c) > 127;
        lf = lf || c == '\n';
        cr = cr || c == '\r';
    }
    form.crlf = cr || !lf;
    form.utf8 = high ? valid_utf8(bytes) : !form.crlf;
    return form;
}

std::string in_form(std::string_view utf8, const FileForm &form) {
    return form.utf8 ? std::string(utf8) : TOCP437(utf8);
}

std::string as_utf8(std::string_view bytes) {
    if (valid_utf8(bytes))
        return std::string(bytes);
    // The bytes below 128 stay what they are (line ends, tabs): only the
    // letters and glyphs above are code page 437's.
    std::string out;
    for (char c : bytes)
        out += static_cast<uint8_t>(c) < 128 ? std::string(1, c)
                                             : UTF8(CP437_GLYPH[static_cast<uint8_t>(c)]);
    return out;
}
