// The tag file chooser: a numbered box of the tag files in their directory
// (the current one, or WRENLET_TAGS), drawn over the picker in a console
// window of its own, and the loading of the one chosen.
//
// The list holds at most 15 files, in the order the directory yields them.
// Only names a DOS directory could hold are offered: a base of 1 to 8
// characters, one ".", the extension TAG in any case. Each file keeps its
// real name on the disk, which is the one loaded; the box shows its
// upper-case 8.3 form (quotes.tag is shown as QUOTES).
#include "chooser.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>

#include "cp437.h"
#include "crt.h"
#include "picker.h"
#include "scrnstk.h"
#include "tagdir.h"

constexpr int MAX_FILES = 15;
constexpr int NAME_LEN = 12;  // base, ".", extension

// Slots 1 to MAX_FILES; slot 0 is unused so that slot k is file number k.
static char REALNAME[MAX_FILES + 1][NAME_LEN + 1];

// File number k's name as the box shows it: upper case (a to z only).
static std::string FILENAME(int k) { return upper_cased(REALNAME[k]); }

// Whether a character may stand in the base of an 8.3 name. Bytes above 127
// are left out: on this system they are pieces of UTF-8 names, not the
// single code page 437 characters a DOS name would hold.
static bool is_83_char(unsigned char ch) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))
        return true;
    return ch != 0 && std::strchr("!#$%&'()-@^_`{}~", ch) != nullptr;
}

// Whether a directory entry's name is a tag file's name in the 8.3 form. A
// name beginning with "." (a hidden file) has no base and never fits.
static bool fits_83_tag(std::string_view name) {
    size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot < 1 || dot > 8 || name.size() != dot + 4)
        return false;
    for (size_t i = 0; i < dot; ++i)
        if (!is_83_char(static_cast<unsigned char>(name[i])))
            return false;
    std::string_view ext = name.substr(dot + 1);
    return (ext[0] | 0x20) == 't' && (ext[1] | 0x20) == 'a' && (ext[2] | 0x20) == 'g';
}

// Whether the name leads to an ordinary file; a symbolic link counts when
// the file it leads to is one.
static bool is_regular(const char *name) {
    struct stat st;
    return stat(TAGPATH(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Stores a found file's real name as number k.
static void keep_name(int k, std::string_view name) {
    name.copy(REALNAME[k], NAME_LEN);
    REALNAME[k][name.size()] = '\0';
}

// Searches the tag files' directory (WRENLET_TAGS, else the current one) for
// tag files; returns how many were stored (0 to MAX_FILES, and 0 when the
// directory cannot be read).
static int16_t find_tag_files() {
    int16_t found = 0;
    DIR *dir = opendir(TAGDIR().c_str());
    if (dir == nullptr)
        return 0;
    while (found < MAX_FILES) {
        const dirent *S = readdir(dir);
        if (S == nullptr)
            break;
        if (fits_83_tag(S->d_name) && is_regular(S->d_name))
            keep_name(++found, S->d_name);
    }
    closedir(dir);
    return found;
}

// Writes one file's row: its number and its name up to the first ".".
static void draw_file_row(int k) {
    std::string name = FILENAME(k);
    WRITE(TOCP437(" │ "));
    WRITEINT(k, 2);
    WRITE(TOCP437(" │"));
    WRITE(name.substr(0, name.find('.')), 8);
    WRITE(TOCP437(" │ "));
    WRITELN();
}

// Draws the box from the window's top; (X, Y) is left just after the entry
// line, whose "__" is at X - 5.
static void draw_file_box(int16_t NUMFOUND, int &X, int &Y) {
    WRITE(TOCP437(" ╒════╤═════════╕ "));
    WRITELN();
    for (int k = 1; k <= NUMFOUND; ++k)
        draw_file_row(k);
    WRITE(TOCP437(" ╞════╧═════════╡ "));
    WRITELN();
    WRITE(TOCP437(" │ Enter num:__ │ "));
    X = WHEREX();
    Y = WHEREY();
    WRITELN();
    WRITE(TOCP437(" ╘══════════════╛"));
    WRITELN();
}

// Reads numbers at the entry field until one names a listed file. Only the
// low 16 bits of the number count; a word that is no number is out of range
// like any other, and the earlier entries stay on the screen.
static int16_t ask_file_num(int X, int Y, int16_t NUMFOUND) {
    int16_t NEWNUM;
    do {
        GOTOXY(X - 5, Y);
        int32_t value = 0;
        READINT(value);  // a word that is no number reads as 0
        NEWNUM = static_cast<int16_t>(value);
    } while (NEWNUM < 1 || NEWNUM > NUMFOUND);
    return NEWNUM;
}

// Lets the user pick another tag file and loads it. With no tag file to list
// no number could ever be accepted and the box has no other way out, so the
// empty box only stands for the pause and the store is kept.
void CHANGETAGFILE(SIGARRAY &SIGS, int16_t &NUMSIGS, int16_t &NUM) {
    PUSHSCREEN();
    NUM = FIRSTLN;
    int16_t NUMFOUND = find_tag_files();
    int TOP = 9 - NUMFOUND / 2;
    WINDOW(30, TOP, 50, 21);
    GOTOXY(1, 1);
    int X = 0, Y = 0;
    draw_file_box(NUMFOUND, X, Y);
    if (NUMFOUND > 0)
        LOADSIGS(SIGS, NUMSIGS, REALNAME[ask_file_num(X, Y, NUMFOUND)]);
    WINDOW(1, 1, 80, 25);
    GOTOXY(20, 23);
    DELAY(1000);
    POPSCREEN();
    GOTOXY(22, 23);
    WRITEINT(NUMSIGS, 2);
}
