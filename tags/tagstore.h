// The tagline store and its loader.
//
// Tag file: plain text, one tagline per line, in code page 437 or UTF-8. A
// line ends at CR, and one LF right after that CR belongs to the same line
// end; any other LF is an ordinary byte; a file with no CR among its lines
// ends them at LF instead (tagformat.h has the rule, and the charset's).
// Ctrl-Z (26) ends the file wherever it stands. Every line counts, empty
// ones too; the first 60 characters of a line are kept and blank-filled to
// exactly 60; at most 99 lines are used.
//
// Interface summary:
//   LOADSIGS           the named tag file into the store, or the error stop
//   LOOKTAGFILE        the same without the stop, for --list
//   loaded_format      the format of the file the last load read
//   charset_setting    a charset variable's value read (WRENLET_CHARSET's,
//                      WRENLET_LINE_CHARSET's); tag_charset_env the first
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "tagformat.h"

constexpr int MAXSIGS = 99;
constexpr int SIGLEN = 60;
constexpr int SIGUTF8 = 4 * SIGLEN;  // 60 characters of UTF-8 at most
static_assert(SIGUTF8 == KEPT_BYTES && MAXSIGS == USED_LINES,
              "the store keeps every byte and line the format looks at");

// One tagline: up to 60 bytes of code page 437 text, as the screen shows it,
// the search reads it and the line gets it by default. A tagline read from a
// UTF-8 file also keeps its own characters: the same 60, blank-filled, in
// UTF-8 (utf8_len 0 for one from a code page 437 file, and for an empty
// slot).
struct SIGNATURE {
    uint8_t LEN = 0;
    char TEXT[SIGLEN] = {};
    uint8_t utf8_len = 0;
    char utf8_text[SIGUTF8] = {};
    std::string_view str() const { return {TEXT, LEN}; }
    // The tagline's own characters in UTF-8, empty when it has none.
    std::string_view own_chars() const { return {utf8_text, utf8_len}; }
};

// Slots 1 to MAXSIGS.
struct SIGARRAY {
    SIGNATURE SLOT[MAXSIGS];
    SIGNATURE &operator[](int k) { return SLOT[k - 1]; }
    const SIGNATURE &operator[](int k) const { return SLOT[k - 1]; }
};

// Loads the named tag file (in the tag files' directory, see TAGPATH) into
// the store and sets the count; the name's first 79 characters are used. A file that
// cannot be opened or read ends the program with the error stop.
// Each slot's charset is the file's (tagformat.h), or WRENLET_CHARSET's.
void LOADSIGS(SIGARRAY &SIGS, int16_t &NUMSIGS, std::string_view FILENAME);

// The format of the file the last LOADSIGS read: its charset
// as the store took it (forced or found), its line ends, its line count and
// whether lines follow the 99th.
const TagFormat &loaded_format();

// What --list tells of a tag file: LOADSIGS without the error stop. True
// with the file's format and the path it was opened by; false with the
// errno and the reason in words (a missing file is ENOENT).
bool LOOKTAGFILE(std::string_view FILENAME, TagFormat &format, std::string &path, int &err,
                 std::string &why);

// WRENLET_CHARSET as the loader takes it: FOUND (not set or empty: each
// file by its bytes), CP437 or UTF8 (forced), or UNKNOWN for any other value,
// which the program refuses at start.
enum class CharsetSetting : uint8_t { FOUND, CP437, UTF8, UNKNOWN };
CharsetSetting charset_setting(const char *value);
CharsetSetting tag_charset_env();

// The charset a file is read in: the one found in it, unless WRENLET_CHARSET
// forces one.
TagCharset tag_charset_read(TagCharset found);

// The path the loader opens for a name: the name in the tag files'
// directory, else the entry there equal to it ignoring case, else the
// name in the directory as it is (a file not there yet).
std::string tag_file_found(std::string_view FILENAME);

// The path of the tag file loaded last (as opened), "" before any load.
const std::string &loaded_tag_file();
