// UTF-8: the one decoder, fed a byte at a time (the key decoder reads so)
// or run over a whole text, and the encoder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One character decoded byte by byte. Only well-formed UTF-8 is taken:
// overlong forms, surrogates and values past U+10FFFF never are.
class Utf8Decoder {
  public:
    enum class Step {
        MORE,    // the character goes on: feed the next byte
        DONE,    // the character is whole: value() holds it
        STRAY,   // the byte begins no character (a continuation, 0xC0, 0xF5...)
        BROKEN,  // the byte cannot continue the character begun: that is
                 // dropped, and the byte is to be taken afresh
    };

    Step take(uint8_t b);
    char32_t value() const { return cp_; }
    // Whether a character is begun and not yet whole.
    bool inside() const { return more_ > 0; }
    void reset() { more_ = 0; }

  private:
    char32_t cp_ = 0;
    int more_ = 0;                     // continuation bytes still due
    uint8_t low_ = 0x80, top_ = 0xBF;  // the range the next one must lie in
};

// The continuation bytes a lead byte announces (1 to 3), or 0 for a byte
// that leads no multibyte character.
int utf8_more(uint8_t lead);

// The length of the UTF-8 character at s[i], with cp its value; 0 when the
// bytes there are none (a stray or cut byte, an ill-formed sequence), and
// then *cut (where given) says whether the text ended inside a character
// that was valid so far.
size_t utf8_at(std::string_view s, size_t i, char32_t &cp, bool *cut = nullptr);

// Whether a whole text is well-formed UTF-8 (no character cut short).
bool valid_utf8(std::string_view s);

// UTF-8 encoding of one Unicode character.
std::string UTF8(char32_t ch);
