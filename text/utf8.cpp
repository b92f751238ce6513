#include "utf8.h"

int utf8_more(uint8_t lead) {
    return lead >= 0xC2 && lead <= 0xDF   ? 1
           : lead >= 0xE0 && lead <= 0xEF ? 2
           : lead >= 0xF0 && lead <= 0xF4 ? 3
                                          : 0;
}

// The lead byte sets the range of the byte after it, so that overlong forms
// (after 0xE0, 0xF0), surrogates (after 0xED) and values past U+10FFFF
// (after 0xF4) are refused at their second byte.
Utf8Decoder::Step Utf8Decoder::take(uint8_t b) {
    if (more_ == 0) {
        if (b < 0x80) {
            cp_ = b;
            return Step::DONE;
        }
        more_ = utf8_more(b);
        if (more_ == 0)
            return Step::STRAY;
        cp_ = b & (0x3F >> more_);
        low_ = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        top_ = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        return Step::MORE;
    }
    if (b < low_ || b > top_) {
        more_ = 0;
        return Step::BROKEN;
    }
    cp_ = (cp_ << 6) | (b & 0x3F);
    low_ = 0x80;
    top_ = 0xBF;
    return --more_ > 0 ? Step::MORE : Step::DONE;
}

size_t utf8_at(std::string_view s, size_t i, char32_t &cp, bool *cut) {
    if (cut != nullptr)
        *cut = false;
    Utf8Decoder d;
    for (size_t k = i; k < s.size(); ++k) {
        switch (d.take(static_cast<uint8_t>(s[k]))) {
        case Utf8Decoder::Step::MORE: continue;
        case Utf8Decoder::Step::DONE: cp = d.value(); return k - i + 1;
        default: return 0;
        }
    }
    if (cut != nullptr)
        *cut = i < s.size();
    return 0;  // cut short by the text's end
}

bool valid_utf8(std::string_view s) {
    char32_t cp;
    for (size_t i = 0, n; i < s.size(); i += n)
        if ((n = utf8_at(s, i, cp)) == 0)
            return false;
    return true;
}

// One to four bytes, by the size of the code point.
std::string UTF8(char32_t ch) {
    std::string s;
    if (ch < 0x80) {
        s += static_cast<char>(ch);
    } else if (ch < 0x800) {
        s += static_cast<char>(0xC0 | (ch >> 6));
        s += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        s += static_cast<char>(0xE0 | (ch >> 12));
        s += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (ch >> 18));
        s += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (ch & 0x3F));
    }
    return s;
}
