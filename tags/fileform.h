// A tag file's own form, for writing into it as it is written: its line
// ends and its charset, told from its bytes. Computes only.
//
// Line ends: a file with a CR anywhere is a DOS file (CR LF); any other
// file that holds a line end is a Linux one (LF); an empty file takes
// CR LF, which every reader of tag files takes.
// Charset: a file holding bytes above 127 is UTF-8 when they are valid
// UTF-8, else code page 437; a file of plain ASCII is code page 437 when
// it is a DOS file (or empty), UTF-8 when it is a Linux one.
#pragma once
#include <string>
#include <string_view>

struct FileForm {
    bool crlf = true;   // lines end in CR LF (else LF)
    bool utf8 = false;  // text in UTF-8 (else code page 437)
};

// The form of a file's bytes.
FileForm file_form(std::string_view bytes);

// Whether the bytes are valid UTF-8 (no overlong form, no surrogate, at
// most U+10FFFF).
bool valid_utf8(std::string_view bytes);

// A text in UTF-8 as the file's charset spells it: itself, or code page
// 437 bytes (a character code page 437 lacks becomes '?').
std::string in_form(std::string_view utf8, const FileForm &form);

// Text read from outside (a pane, a saved message) as UTF-8: itself when
// it is valid UTF-8, else its bytes above 127 taken as code page 437's.
std::string as_utf8(std::string_view bytes);
