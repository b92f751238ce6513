// A tag file's bytes as the add sees them: its lines counted as the loader
// counts them, a tagline looked for as stored, and the bytes with one more
// tagline in the file's own form. Computes only; the file itself is
// tagadd's.
#pragma once
#include <string>
#include <string_view>

#include "fileform.h"

// A tagline as the store keeps it, for comparing: its first 60 characters
// (bytes in code page 437, characters in UTF-8), trailing blanks dropped.
std::string stored_key(std::string_view text, bool utf8);

// The lines of the file the loader reads: up to a Ctrl-Z; in a DOS file a
// line ends at CR (one LF right after it belongs to that end, any other LF
// is a character), in a Linux file at LF; a last line without an end
// counts, and so does every empty line.
int tag_lines(std::string_view bytes, const FileForm &form);

// Whether one of those lines is the tagline (in the file's charset), both
// compared as stored.
bool holds_tagline(std::string_view bytes, const FileForm &form, std::string_view text);

// The bytes with the tagline (in the file's charset) as a last line, ended
// as the file's lines end: after an end given to a last line that had
// none, and before a Ctrl-Z, which stays with what follows it.
std::string with_tagline(std::string_view bytes, const FileForm &form, std::string_view text);
