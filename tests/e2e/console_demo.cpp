// A small program on the console alone, for the end-to-end tests: a framed
// title, a text that holds a raw ESC byte, a glyph in the last column of the
// last two rows (the bottom-right cell among them), and the codes of every
// key typed, until Esc ends it.
#include <cstdint>
#include <string>

#include "cp437.h"
#include "crt.h"
#include "halt.h"
#include "scrnstk.h"

// The frame, and a line whose ESC byte must show as a glyph and clear nothing.
static void draw() {
    CLRSCR();
    WRITE(TOCP437("╒══════════════════╕"));
    WRITELN();
    WRITE(TOCP437("│  Wrenlet console │"));
    WRITELN();
    WRITE(TOCP437("╘══════════════════╛"));
    WRITELN();
    WRITE(std::string("Raw: \x1b[2J stays text"));
    WRITELN();
    WRITELN();
    WRITE("Press keys; Esc ends.");
    // Put in the store itself: a write there would scroll the window.
    VIDEOBUF[SCREEN_CELLS - SCREEN_COLS - 1] = {'@', TEXTATTR};
    VIDEOBUF[SCREEN_CELLS - 1] = {'#', TEXTATTR};
    CRT_TOUCH();
}

// Shows the codes of key number n: one code, or 0 and the scan code.
static void show_key(int n, uint8_t code, int scan) {
    GOTOXY(1, 7);
    WRITE(std::string(40, ' '));
    GOTOXY(1, 7);
    WRITE("Key ");
    WRITEINT(n);
    WRITE(": ");
    WRITEINT(code);
    if (scan >= 0) {
        WRITE(" ");
        WRITEINT(scan);
    }
}

int main() {
    CRT_START();
    VIDSEG();
    PUSHSCREEN();
    draw();
    for (int n = 1;; ++n) {
        uint8_t code = READKEY();
        if (code == 27)
            break;
        show_key(n, code, code == 0 ? READKEY() : -1);
    }
    POPSCREEN();
    HALT(0);
}
