// The terminal and clock interfaces behind the console, and the console's
// start-up on one. Kept apart from the console's calls so that the terminal
// backend can include it beside term.h, whose capability macros would meet
// the console's names.
#pragma once
#include <cstdint>

#include "cells.h"
#include "keys.h"

// Returned by Terminal::waitkey when a signal woke the wait.
constexpr int KEY_WOKEN = -1;

// The terminal the console draws on.
struct Terminal {
    // Lets a terminal be destroyed through this interface.
    virtual ~Terminal() = default;
    // Show the cells (absolute, row-major) with the cursor at the 0-based
    // absolute cell (x, y).
    virtual void present(const SCRN_LOC *cells, int x, int y) = 0;
    // Wait for the next key event; KEY_WOKEN when a signal came first.
    virtual int waitkey() = 0;
    // Whether waitkey would give a key at once, from what is typed already
    // (so that keys that came together are all carried out before a frame).
    virtual bool keywaiting() = 0;
    // Ring the bell once.
    virtual void bell() = 0;
    // Start a tone of hz hertz, or end it with 0.
    virtual void tone(unsigned hz) = 0;
    // Give the terminal back as it was found. Called once, by the stop path.
    virtual void restore() = 0;
    // While no key is read (a tag file loading): take the keys typed since
    // the last call, without waiting, to be read later in order; whether a
    // Ctrl-C is among them. A terminal with no keyboard says no.
    virtual bool ctrlc_typed() { return false; }
};

// The time source behind DELAY.
struct Clock {
    // Lets a clock be destroyed through this interface.
    virtual ~Clock() = default;
    // Return after ms milliseconds.
    virtual void delay(unsigned ms) = 0;
};

// Console start-up: blank cells in attribute 7, the whole screen as window,
// cursor at (1, 1), TEXTATTR from the cell under it, and the terminal's
// restore on the stop path. The console starts first, so its restore is
// the chain's first procedure and the last to run.
void CRT_INIT(Terminal *term, Clock *clock);

// The program's console start-up on the real terminal: standard input and
// output, or, with a device (such as "/dev/tty"), that device alone, opened
// for reading and writing (not as a controlling terminal): keys are read and
// the screen drawn there, its size and modes are the ones taken and given
// back, stops and the crash restore act on it, and standard input and output
// are left alone (standard error still carries the messages). The terminal
// must be one of at least 80x24 (80x24 shows the screen's rows 2 to 25) that
// can place its cursor, else one line on standard error and exit status 1.
// Installs the stop signals (Ctrl-Break, the fatal and the crash ones) and
// those of the terminal (resize, stop, continue) and sets the terminal's
// modes; the caller's cursor is saved and the alternate screen entered with
// the first frame.
void CRT_START(const char *device = nullptr);
