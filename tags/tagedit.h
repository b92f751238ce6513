// A tag file's bytes as the add sees them: the form a tagline is written
// in, a tagline looked for as stored, and the bytes with one more tagline.
// Computes only; the file itself is tagadd's.
//
// The form is the one the loader reads the file in (tagformat.h), so that
// the file, extended, reads every old line as before and the new one as
// written: lines ended in LF in a file read by LF, else in CR LF; the
// file's charset where its bytes decide it. Where they do not (plain
// ASCII), a file read by LF takes UTF-8, which the loader then reads it
// in; any other (read by CR, or with no line end yet: an empty file or a
// single unended line) code page 437, as every DOS reader of it expects,
// unless the tagline's code page 437 bytes would read as UTF-8 (a box
// glyph before an accented letter): then its UTF-8, which reads as written.
#pragma once
#include <string>
#include <string_view>

#include "tagformat.h"

// How a tagline is written into a file.
struct AddForm {
    bool crlf = true;   // lines end in CR LF (else LF)
    bool utf8 = false;  // text in UTF-8 (else code page 437)
};

// The form the tagline (UTF-8) is written in, in a file of these bytes,
// or of this format (classify_tag_bytes's reading of them).
AddForm add_form(std::string_view bytes, std::string_view utf8);
AddForm add_form(const TagFormat &f, std::string_view utf8);

// A text in UTF-8 as the form's charset spells it: itself, or code page
// 437 bytes (a character code page 437 lacks becomes '?').
std::string in_form(std::string_view utf8, const AddForm &form);

// A tagline as the store keeps it, for comparing: its first 60 characters
// (bytes in code page 437, characters in UTF-8), trailing blanks dropped.
std::string stored_key(std::string_view text, bool utf8);

// Whether one of the file's lines, as the loader splits them (up to a
// Ctrl-Z; at CR, with one LF right after it, in a file of CR LF form, else
// at LF), is the tagline (in the form's charset), both compared as stored.
bool holds_tagline(std::string_view bytes, const AddForm &form, std::string_view text);

// The bytes with the tagline (in the file's charset) as a last line, ended
// as the file's lines end: after an end given to a last line that had
// none, and before a Ctrl-Z, which stays with what follows it.
std::string with_tagline(std::string_view bytes, const AddForm &form, std::string_view text);
