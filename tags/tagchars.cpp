/*
 * Converts tagline text between UTF-8 and code page 437. take_utf8_tagline fills both forms of a
 * slot in one pass, asking nearest_cp437 for the screen bytes of each character above ASCII.
 * line_text later picks the form wanted, going through cp437_as_utf8 when the slot has no UTF-8.
 */
#include "tagchars.h"

#include <iconv.h>

#include <cstring>

#include "cp437.h"

namespace {
constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr size_t TRANSLIT_MAX = 8;  // more than iconv gives for one character

// The transliterating converter, opened at its first use and kept for the
// run; (iconv_t)-1 when the system has none.
iconv_t transliterator() {
    static iconv_t cd = iconv_open("CP437//TRANSLIT", "UTF-8");
    return cd;
}
}  // namespace

std::string nearest_cp437(char32_t ch) {
    int own = UNICODE_TO_CP437(ch);
    if (own >= 0)
        return std::string(1, static_cast<char>(own));
    iconv_t cd = transliterator();
    if (cd == reinterpret_cast<iconv_t>(-1))
        return "?";
    std::string in = UTF8(ch);
    char out[TRANSLIT_MAX];
    char *from = in.data(), *to = out;
    size_t left = in.size(), room = sizeof out;
    size_t done = iconv(cd, &from, &left, &to, &room);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // the next character starts afresh
    // A result too long for the buffer also gives -1, and one of no bytes becomes "?" too, so the
    // caller gets at least one byte.
    if (done == static_cast<size_t>(-1) || to == out)
        return "?";
    return std::string(out, static_cast<size_t>(to - out));
}

void take_utf8_tagline(std::string_view kept, SIGNATURE &sig) {
    char utf8[SIGUTF8];
    size_t ulen = 0, clen = 0;
    bool screen_full = false;
    int chars = 0;
    for (size_t i = 0; i < kept.size() && chars < SIGLEN; ++chars) {
        char32_t ch;
        std::string own;
        if (size_t n = utf8_at(kept, i, ch)) {
            own.assign(kept.substr(i, n));
            i += n;
        } else {
            ch = REPLACEMENT;
            own = UTF8(ch);
            ++i;
        }
        std::memcpy(utf8 + ulen, own.data(), own.size());
        ulen += own.size();
        if (screen_full)
            continue;
        std::string shown = ch < 0x80 ? std::string(1, static_cast<char>(ch)) : nearest_cp437(ch);
        // With 58 cells filled, a three-byte EUR would make 61, so the screen form stops at 58 and
        // gets two blanks while the UTF-8 form goes on.
        if (clen + shown.size() > SIGLEN) {
            screen_full = true;
            continue;
        }
        std::memcpy(sig.TEXT + clen, shown.data(), shown.size());
        clen += shown.size();
    }
    // The padding counts characters, not bytes: 10 characters in 14 bytes get 50 blanks, 64 bytes
    // in all.
    std::memset(utf8 + ulen, ' ', static_cast<size_t>(SIGLEN - chars));
    ulen += static_cast<size_t>(SIGLEN - chars);
    std::memcpy(sig.utf8_text, utf8, ulen);
    sig.utf8_len = static_cast<uint8_t>(ulen);
    std::memset(sig.TEXT + clen, ' ', SIGLEN - clen);
    sig.LEN = SIGLEN;
}

std::string line_text(const SIGNATURE &sig, bool utf8) {
    if (!utf8)
        return std::string(sig.str());
    if (sig.utf8_len > 0)
        return std::string(sig.own_chars());
    return cp437_as_utf8(sig.str());
}

std::string cp437_as_utf8(std::string_view bytes) {
    std::string out;
    // Unsigned, since a negative char would pass the ASCII test and never reach the glyph table.
    for (unsigned char b : bytes)
        out += b < 0x80 ? std::string(1, static_cast<char>(b)) : UTF8(CP437_GLYPH[b]);
    return out;
}
