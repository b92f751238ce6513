// The tagline store and its loader.
//
// Tag file: plain code page 437 text, one tagline per line. A line ends at
// CR, and one LF right after that CR belongs to the same line end; any other
// LF is an ordinary byte. Ctrl-Z (26) ends the file wherever it stands. Every
// line counts, empty ones too; the first 60 bytes of a line are kept and
// blank-filled to exactly 60; at most 99 lines are used.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

constexpr int MAXSIGS = 99;
constexpr int SIGLEN = 60;

// One tagline: up to 60 bytes of code page 437 text.
struct SIGNATURE {
    uint8_t LEN = 0;
    char TEXT[SIGLEN] = {};
    std::string_view str() const { return {TEXT, LEN}; }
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
void LOADSIGS(SIGARRAY &SIGS, int16_t &NUMSIGS, std::string_view FILENAME);

// The path the loader opens for a name: the name in the tag files'
// directory, else the entry there equal to it ignoring case, else the
// name in the directory as it is (a file not there yet).
std::string tag_file_found(std::string_view FILENAME);

// The path of the tag file loaded last (as opened), "" before any load.
const std::string &loaded_tag_file();
