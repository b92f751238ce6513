/*
 * Judges line ends and charset from the bytes alone and converts between UTF-8 and code page 437,
 * one validity check deciding both a file's charset and how outside text is read.
 */
#include "fileform.h"

#include <cstdint>

#include "cp437.h"
#include "utf8.h"

bool valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        char32_t ch;
        size_t n = utf8_at(bytes, 0, ch);
        // Stopping at 0 also keeps the loop finite, since removing no bytes would repeat it
        // forever.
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
    // Text without any line end, such as "abc", gets CR LF too, and hence code page 437.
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
    // One invalid sequence brings the whole text here, so valid multibyte characters elsewhere in
    // it turn into one glyph per byte.
    for (char c : bytes)
        out += static_cast<uint8_t>(c) < 128 ? std::string(1, c)
                                             : UTF8(CP437_GLYPH[static_cast<uint8_t>(c)]);
    return out;
}
