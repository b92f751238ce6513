// A tag file's format: how its lines end and which charset its bytes are
// in, decided from its bytes alone. No system call: the loader feeds it as
// it streams, and classify_tag_bytes applies the same rule to bytes in
// memory (a file about to be written in its own format).
//
// Line ends. A line ends at CR, and one LF right after that CR belongs to
// the same line end; any other LF is an ordinary byte. A file without a CR
// reads the other way: its lines end at LF. Only the lines used are looked
// at: a file whose first 99 lines, as LF ends them, hold no CR is read by
// LF; a CR anywhere among them and the file is read by CR from its start.
//
// Charset. Of every line used (at most 99), the first KEPT_BYTES bytes are
// all a tagline can keep (60 characters take at most 240 bytes of UTF-8).
// When those bytes are valid UTF-8 and one of them is above 127, the file is
// UTF-8; otherwise it is code page 437, each byte a character, as every DOS
// tag file is. A character cut by the 240th byte is no fault; one cut by the
// line's end is. Bytes past a line's 240th and lines past the 99th are never
// looked at, so the decision costs no second reading of a huge file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr size_t KEPT_BYTES = 240;  // a line's bytes that can reach its tagline
constexpr int USED_LINES = 99;      // a file's lines that can reach the store

enum class TagCharset : uint8_t { CP437, UTF8 };

// How the lines used end: NONE when no line ended (an empty file, or one
// line without its end); CR_MIXED when some end in CR and some in CR LF.
enum class TagLineEnds : uint8_t { NONE, CR, CRLF, CR_MIXED, LF };

// How one line ended: NONE at a Ctrl-Z or the file's end.
enum class LineEnd : uint8_t { NONE, CR, CRLF, LF };

// A tag file's format as read: its charset and line ends, how many lines it
// gave (at most 99) and whether lines follow the 99th. A file whose kept
// bytes are plain ASCII reads the same in either charset.
struct TagFormat {
    TagCharset charset = TagCharset::CP437;
    TagLineEnds ends = TagLineEnds::NONE;
    int lines = 0;
    bool more = false;
    bool high = false;  // a kept byte above 127 (else the charset is no choice)
};

// What the format's decision has seen so far, fed line by line in file
// order.
struct TagScan {
    bool utf8_valid = true;  // every kept byte so far reads as UTF-8
    bool high = false;       // a kept byte above 127 was seen
    int cr = 0, crlf = 0, lf = 0;
    // A line's kept bytes (its first KEPT_BYTES at most; cut when the line
    // went on past them) and how it ended.
    void line(std::string_view kept, bool cut, LineEnd end);
    // The format the lines so far give (lines and more are the reader's).
    TagFormat format() const;
};

// The format of a whole tag file's bytes, by the rule above.
TagFormat classify_tag_bytes(std::string_view bytes);

// The part of a tag file's bytes that is read: up to the first Ctrl-Z.
std::string_view tag_body(std::string_view bytes);

// The body's line from at, without its end, split by LF or else by CR (one
// LF right after the CR ending the line too); at moves past the end, and
// how says what the end was.
std::string_view next_tag_line(std::string_view body, size_t &at, bool by_lf, LineEnd &how);

// The charset and line ends in words, as --list shows them.
const char *charset_name(TagCharset c);
const char *line_ends_name(TagLineEnds e);
