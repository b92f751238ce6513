// The terminal and clock interfaces behind the console: the seams between
// the console (crt) and what it draws on and waits with. The real terminal
// (tty_terminal) and the tests' scripted one implement them; the console
// start-up (console_start) joins the console to the real one.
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
    // The cells and cursor a present will show after a pause, given before
    // it, so that their update is made ready meanwhile; a present of other
    // cells, or one after anything else reached the terminal, makes its own.
    virtual void prepare(const SCRN_LOC *, int, int) {}
    // Wait for the next key event; KEY_WOKEN when a signal came first.
    virtual int waitkey() = 0;
    // Whether waitkey would give a key at once, from what is typed already
    // (so that keys that came together are all carried out before an update).
    virtual bool key_waiting() = 0;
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
