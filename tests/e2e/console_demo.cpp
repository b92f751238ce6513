// A small program on the console alone, for the end-to-end tests: a framed
// title, a text that holds a raw ESC byte, a glyph in the last column of the
// last two rows (the bottom-right cell among them), and the codes of every
// key typed, until Esc ends it. With --tty FILE it runs on /dev/tty, its
// standard input from /dev/null and its standard output into FILE, where it
// writes one line at the end.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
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

int main(int argc, char **argv) {
    bool tty = argc == 3 && std::strcmp(argv[1], "--tty") == 0;
    if (tty) {
        int in = open("/dev/null", O_RDONLY),
            out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0)
            return 2;
    }
    CRT_START(tty ? "/dev/tty" : nullptr);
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
    if (tty && write(STDOUT_FILENO, "demo ended\n", 11) != 11)
        return 3;
    HALT(0);
}
