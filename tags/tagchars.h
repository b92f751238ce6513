// A tagline's characters in its two forms: the code page 437 bytes the
// screen shows (and the line gets by default), and UTF-8 (its own, for
// --print and a line that takes UTF-8). No system call.
//
// A character code page 437 has a glyph for (in its upper half; ASCII and
// the control bytes as they are) becomes that byte; any other becomes the
// nearest that iconv's transliteration to CP437 gives under the locale
// (' for ’, EUR for €, '?' where it knows none).
#pragma once
#include <string>
#include <string_view>

#include "tagstore.h"

// Fills the slot from a line's kept bytes read as UTF-8: its first 60
// characters (a byte that begins no valid character is one U+FFFD), in
// UTF-8 and as code page 437, each form blank-filled to 60 characters. A
// transliteration that no longer fits the 60 cells ends the screen's form.
void take_utf8_tagline(std::string_view kept, SIGNATURE &sig);

// The code page 437 bytes that stand for a character: its own byte, else
// the transliteration's, else "?".
std::string nearest_cp437(char32_t ch);

// The tagline as the line gets it: code page 437 (its stored 60 bytes), or
// UTF-8 (its own characters; for a code page 437 tagline each byte's glyph,
// the control bytes as they are).
std::string line_text(const SIGNATURE &sig, bool utf8);

// Code page 437 bytes in UTF-8: each byte above 127 its glyph, the bytes
// below as they are (ASCII, and the control bytes, which are sent as
// themselves).
std::string cp437_as_utf8(std::string_view bytes);
