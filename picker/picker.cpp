// The picker: the framed list of taglines, its banners, the port box, the key
// legend, and the loop that turns keys into commands.
//
// Screen layout (columns, rows): the list frame spans columns 4 to 76 on rows
// 1 to 22, the number column is 5 to 8, the divider 9, the texts 11 to 70 on
// rows 2 to 21. The port box sits under the left end (columns 1 to 19), the
// key legend under the rest (26 to 79), both on rows 22 to 25. The program's
// name and its author run down columns 2 and 78.
#include "picker.h"

#include <string>
#include <string_view>

#include "chooser.h"
#include "cp437.h"
#include "crt.h"
#include "findtag.h"
#include "randompick.h"

const char PROGNAME[] = " * Wrenlet " WRENLET_VERSION " *";
const char AUTHNAME[] = " By Ned Harbolt ";
// Each rolls down one of the list's sides, a character a row.
static_assert(sizeof PROGNAME - 1 == 16 && sizeof AUTHNAME - 1 == 16, "side banners of 16");

bool CHOOSER_ON = true;

// The roll watch, if any.
static ROLLWATCH roll_watch = nullptr;

void watch_roll(ROLLWATCH watch) { roll_watch = watch; }

// Whether the roll goes on: no watch, or the watch says so.
static bool roll_goes_on(bool wait) { return roll_watch == nullptr || roll_watch(wait); }

// A box character (written as it looks) repeated n times, in code page 437.
static std::string repeat(std::string_view utf8, int n) {
    std::string one = TOCP437(utf8), all;
    for (int i = 0; i < n; ++i)
        all += one;
    return all;
}

// Writes a text, spelt in UTF-8 as it shows, at column x, row y.
static void at(int x, int y, std::string_view utf8) {
    GOTOXY(x, y);
    WRITE(TOCP437(utf8));
}

// One line of the list frame: the left edge, the number column, the divider,
// the text column and the right edge, filled with fill.
static std::string frame_line(std::string_view left, std::string_view divider,
                              std::string_view right, std::string_view fill) {
    return "   " + TOCP437(left) + repeat(fill, 4) + TOCP437(divider) + repeat(fill, 66) +
           TOCP437(right);
}

// The list frame on a clear screen, then the name and author banners rolled
// down its sides one character at a time; with hold_last the last step is
// sent at once and its pause left to the caller, and the roll watch is
// asked after each pause: false when it ended the roll.
static bool draw_sig_box(bool hold_last) {
    CLRSCR();
    WRITE(frame_line("╒", "╤", "╕", "═"));
    WRITELN();
    for (int row = 1; row <= PAGE_ROWS; ++row) {
        WRITE(frame_line("│", "│", "│", " "));
        WRITELN();
    }
    WRITE(frame_line("╘", "╧", "╛", "═"));
    WRITELN();
    for (int y = 1; y <= 16; ++y) {
        GOTOXY(2, y + 2);
        WRITECHAR(static_cast<uint8_t>(PROGNAME[y - 1]));
        GOTOXY(78, y + 2);
        WRITECHAR(static_cast<uint8_t>(AUTHNAME[y - 1]));
        if (y < 16 || !hold_last)
            DELAY(40);
        else
            CRT_FLUSH();
        if (hold_last && !roll_goes_on(y == 16))
            return false;
    }
    return true;
}

void DRAWSIGBOX() { draw_sig_box(false); }

// The box under the list's left end showing the port and the baud rate; the
// rate takes six columns, so the border stays in column 19 up to 115200.
void DRAWPARAMBOX(uint8_t PORT, uint32_t BAUD) {
    at(1, 22, "╒══╧");
    at(19, 22, "╤");
    at(1, 23, "│  Com Port: ");
    WRITEINT(PORT, 1);
    WRITE(TOCP437("    │"));
    WRITELN();
    WRITE(TOCP437("│ Baud Rate:"));
    WRITEINT(int32_t(BAUD), 6);
    WRITE(TOCP437("│"));
    WRITELN();
    WRITE(TOCP437("╘═════════════════╧══════"));
}

// The box to the right of the port box that holds the key legend.
void DRAWOPTBOX() {
    at(26, 22, "╤");
    at(76, 22, "╧══╕");
    for (int y = 23; y <= 24; ++y) {
        at(26, y, "│");
        at(79, y, "│");
    }
    GOTOXY(26, 25);
    WRITE(TOCP437("╧") + repeat("═", 52) + TOCP437("╛"));
}

// The list's rows from tagline STARTNUM. An empty slot writes nothing,
// so its row keeps whatever text it showed before. Tagline bytes are shown
// as glyphs, never acted on: a control byte cannot move the list's rows.
void DISPLAYSIGS(SIGARRAY &SIGS, int16_t STARTNUM) {
    for (int x = STARTNUM; x < STARTNUM + PAGE_ROWS; ++x) {
        int row = x - STARTNUM + 2;
        GOTOXY(6, row);
        WRITEINT(x, 2);
        GOTOXY(11, row);
        WRITEGLYPHS(SIGS[x].str());
    }
    GOTOXY(1, 23);
}

// The command of an extended key's scan code, or COMMAND unchanged.
static void extended_key(uint8_t scan, int16_t &COMMAND) {
    switch (scan) {
    case SCAN_DOWN: COMMAND = LINEDN; break;
    case SCAN_UP: COMMAND = LINEUP; break;
    case SCAN_PGUP: COMMAND = PAGEUP; break;
    case SCAN_PGDN: COMMAND = PAGEDN; break;
    case SCAN_HOME: COMMAND = FIRSTLN; break;
    case SCAN_END: COMMAND = LASTLN; break;
    default: break;
    }
}

// A typed number: the digit and exactly one more key, read whole. A digit
// makes a two-digit code, Enter a one-digit code; any other key cancels the
// entry: the field shows "__" again and COMMAND becomes NOCOMMAND, which the
// loop neither carries out nor takes as a choice.
static void number_entry(uint8_t digit, int16_t &COMMAND) {
    const int x = WHEREX(), y = WHEREY();
    WRITECHAR(digit);
    const int second = READWHOLEKEY();
    if (second == CODE_ENTER) {
        WRITECHAR(13);
        COMMAND = static_cast<int16_t>(digit - '0');
    } else if (second >= '0' && second <= '9') {
        WRITECHAR(static_cast<uint8_t>(second));
        COMMAND = static_cast<int16_t>(10 * (digit - '0') + (second - '0'));
    } else {
        GOTOXY(x, y);
        WRITE("__");
        GOTOXY(x, y);
        COMMAND = NOCOMMAND;
    }
}

// Waits for one command and stores its code; other keys leave it unchanged.
void GETCOMMAND(int16_t &COMMAND) {
    uint8_t key = READKEY();
    if (key == 0) {
        extended_key(READKEY(), COMMAND);
        return;
    }
    key = static_cast<uint8_t>(UPCASE(static_cast<char>(key)));
    if (key == CODE_ESC)
        COMMAND = STOP;
    else if (key == 'S')
        COMMAND = SEARCH;
    else if (key == 'R')
        COMMAND = PICKRANDOM;
    else if (key == 'C')
        COMMAND = CHANGEF;
    else if (key >= '0' && key <= '9')
        number_entry(key, COMMAND);
}

// The top after a page down: a page on while a whole page still follows,
// else the last page, never above tagline 1.
static int16_t page_down(int16_t CURTOP, int16_t n) {
    int next = (CURTOP + PAGE_ROWS < n - PAGE_ROWS) ? CURTOP + PAGE_ROWS : n - PAGE_ROWS + 1;
    return static_cast<int16_t>(next < 1 ? 1 : next);
}

// Carries out one command code on the list's top and the store.
static void carry_out(int16_t &NUM, int16_t &CURTOP, SIGARRAY &SIGS, int16_t &n) {
    switch (NUM) {
    case LINEUP:
        if (CURTOP > 1)
            --CURTOP;
        break;
    case LINEDN:
        if (n - PAGE_ROWS >= CURTOP)
            ++CURTOP;
        break;
    case FIRSTLN: CURTOP = 1; break;
    case LASTLN: CURTOP = static_cast<int16_t>(n > PAGE_ROWS ? n - PAGE_ROWS + 1 : 1); break;
    case PAGEUP:
        CURTOP = static_cast<int16_t>(CURTOP - PAGE_ROWS >= 1 ? CURTOP - PAGE_ROWS : 1);
        break;
    case PAGEDN: CURTOP = page_down(CURTOP, n); break;
    case SEARCH: FINDTAG(SIGS, n, NUM); break;
    case CHANGEF:
        if (CHOOSER_ON)
            CHANGETAGFILE(SIGS, n, NUM);
        break;
    case PICKRANDOM: NUM = random_pick(SIGS, n); break;
    default: break;
    }
}

// The count and the key legend inside the two lower boxes.
static void draw_legend(int16_t n) {
    GOTOXY(22, 23);
    WRITEINT(n, 2);
    at(20, 24, " Sigs");
    at(27, 23, " PgUp Up   S)earch C)hoose ESC to  Enter #:");
    at(27, 24, " PgDn Down R)andom tagfile  exit   -> __ <-- ");
}

// Runs the picker until NUM is 0 or the number of a loaded tagline. The top
// of the list stays where it was when another tag file is loaded.
void PICKSIG(uint8_t PORT, uint32_t BAUD, SIGARRAY &SIGS, int16_t NUMSIGS, int16_t &NUM) {
    int16_t n = NUMSIGS;
    // Not a valid choice, so an unrecognised first key only shows the top.
    NUM = FIRSTLN;
    if (!draw_sig_box(true)) {
        NUM = STOP;
        return;
    }
    int16_t CURTOP = 1;  // the tagline on the first list row
    DRAWPARAMBOX(PORT, BAUD);
    DRAWOPTBOX();
    draw_legend(n);
    DISPLAYSIGS(SIGS, CURTOP);
    GOTOXY(65, 24);
    // The roll's last pause: the first screen, known already, is made ready
    // during it and shows as it ends.
    SHOWAFTER(40);
    for (;;) {
        GETCOMMAND(NUM);
        carry_out(NUM, CURTOP, SIGS, n);
        if (NUM >= 0 && NUM <= n)
            break;
        // Keys typed together (a paste) move the list once: a waiting
        // extended key is a move, or acts as the move before it did, so the
        // list waits for it. Before any other key, which may open a dialog
        // or wait for another key, the list stands as it is now.
        if (NEXTKEY() < KEY_EXT)
            DISPLAYSIGS(SIGS, CURTOP);
        GOTOXY(65, 24);
    }
}
