// Console services: an emulated 80x25 text console with cursor, window and
// text attribute, its keyboard, a millisecond delay and a tone.
//
// Positions are 1-based, column then row, relative to the console window.
// Texts are code page 437 bytes. Writes change the cell store at once and
// reach the terminal at the next wait (key read, delay, stop), so a burst of
// writes costs one update of the terminal.
//
// The console reaches the terminal and the clock through the two interfaces
// below; the program uses the ncurses terminal and the real clock, tests a
// scripted terminal and a virtual clock.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "cells.h"

// Key events as a terminal reports them: a plain key is its code page 437
// code (0 to 255); an extended key is KEY_EXT plus its PC scan code.
constexpr int KEY_EXT = 0x100;
// Returned by Terminal::waitkey when a signal woke the wait.
constexpr int KEY_WOKEN = -1;

// PC scan codes of the extended keys the program knows.
enum : uint8_t {
    SCAN_F1 = 0x3B, SCAN_F10 = 0x44, SCAN_HOME = 0x47, SCAN_UP = 0x48,
    SCAN_PGUP = 0x49, SCAN_LEFT = 0x4B, SCAN_RIGHT = 0x4D, SCAN_END = 0x4F,
    SCAN_DOWN = 0x50, SCAN_PGDN = 0x51, SCAN_INS = 0x52, SCAN_DEL = 0x53,
    SCAN_F11 = 0x85, SCAN_F12 = 0x86,
};

// The terminal the console draws on.
struct Terminal {
    virtual ~Terminal() = default;
    // Show the cells (absolute, row-major) with the cursor at the 0-based
    // absolute cell (x, y).
    virtual void present(const SCRN_LOC *cells, int x, int y) = 0;
    // Wait for the next key event; KEY_WOKEN when a signal came first.
    virtual int waitkey() = 0;
    // Ring the bell once.
    virtual void bell() = 0;
    // Start a tone of hz hertz, or end it with 0.
    virtual void tone(unsigned hz) = 0;
    // Give the terminal back as it was found. Called once, by the stop path.
    virtual void restore() = 0;
};

// The time source behind DELAY.
struct Clock {
    virtual ~Clock() = default;
    virtual void delay(unsigned ms) = 0;
};

// Console start-up: blank cells in attribute 7, the whole screen as window,
// cursor at (1, 1), TEXTATTR from the cell under it, the stop path reset
// with the terminal's restore as its first (so last run) exit procedure.
void CRT_INIT(Terminal *term, Clock *clock);

// The program's console start-up on the real terminal: standard input and
// output must be a terminal of at least 80x25, else one line on standard
// error and exit status 1. Installs the Ctrl-Break signal handlers.
void CRT_START();

// The cell store was written directly; send it at the next wait.
void CRT_TOUCH();

// Bring the terminal up to date now (done by every wait anyway).
void CRT_FLUSH();

extern uint8_t TEXTATTR;

void GOTOXY(int x, int y);
int WHEREX();
int WHEREY();
void WINDOW(int x1, int y1, int x2, int y2);
void CLRSCR();

// Writes, with blanks on the left up to width (never cut).
void WRITE(std::string_view text, int width = 0);
void WRITECHAR(uint8_t ch, int width = 0);
void WRITEINT(int32_t value, int width = 0);
// CR LF.
void WRITELN();

// Line input: reads and echoes a line, with the editing keys.
std::string READLN();
// Number input: 0 and the value, or 106 (value 0) for a word that is no number.
int READINT(int32_t &value);

// Waits for a key; an extended key gives 0, then its scan code.
uint8_t READKEY();

void DELAY(unsigned ms);
void SOUND(unsigned hz);
void NOSOUND();
