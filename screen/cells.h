// The console's cell store: the 80x25 text screen as the PC's video buffer
// holds it, row by row, each cell a code page 437 character byte followed by
// its attribute byte. Coordinates here are absolute and 0-based; the console
// (crt.h) works in 1-based window coordinates on top of this store.
#pragma once
#include <cstdint>

// The text screen's width in columns.
constexpr int SCREEN_COLS = 80;
// The text screen's height in rows.
constexpr int SCREEN_ROWS = 25;
// The cells of the whole screen.
constexpr int SCREEN_CELLS = SCREEN_COLS * SCREEN_ROWS;

// One screen cell.
struct SCRN_LOC {
    uint8_t CH;  // code page 437 character
    uint8_t AT;  // attribute: low nibble foreground, high nibble background
};

// The video buffer. Whoever writes it directly must call CRT_TOUCH() so that
// the terminal is brought up to date at the next wait.
extern SCRN_LOC VIDEOBUF[SCREEN_CELLS];
