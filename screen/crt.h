// Console services: an emulated 80x25 text console with cursor, window and
// text attribute, its keyboard, a millisecond delay and a tone.
//
// Positions are 1-based, column then row, relative to the console window.
// Texts are code page 437 bytes. Writes change the cell store at once and
// reach the terminal at the next wait (key read, delay, tone, bell), so a
// burst of writes costs one update of the terminal; a key read with keys
// already typed sends none, so a paste costs one update too.
//
// The console reaches the terminal and the clock through the two interfaces
// below; the program uses the real terminal (terminfo) and the real clock,
// tests a scripted terminal and a virtual clock.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "cells.h"
#include "terminal.h"

// Console start-up: blank cells in attribute 7, the whole screen as window,
// cursor at (1, 1), TEXTATTR from the cell under it, and the terminal's
// restore on the stop path. The console starts first, so its restore is
// the chain's first procedure and the last to run.
void CRT_INIT(Terminal *term, Clock *clock);

// The cell store was written directly; send it at the next wait.
void CRT_TOUCH();

// Bring the terminal up to date now (done by every wait anyway).
void CRT_FLUSH();

// The attribute of every cell written, cleared or scrolled in.
extern uint8_t TEXTATTR;

// Moves the cursor to (x, y) of the window; a place outside it is ignored.
void GOTOXY(int x, int y);
// The cursor's column in the window.
int WHEREX();
// The cursor's row in the window.
int WHEREY();
// Makes the screen rectangle (x1, y1)-(x2, y2) the window, cursor at its
// (1, 1); a rectangle that does not fit the screen is ignored.
void WINDOW(int x1, int y1, int x2, int y2);
// Blanks the window and puts the cursor at its (1, 1).
void CLRSCR();

// Writes a text, with blanks on the left up to width (never cut).
void WRITE(std::string_view text, int width = 0);
// Writes one byte as WRITE writes a text of one.
void WRITECHAR(uint8_t ch, int width = 0);
// Writes a number in decimal, as WRITE writes its digits.
void WRITEINT(int32_t value, int width = 0);
// Ends the line: CR LF.
void WRITELN();
// Writes text as it is to be seen: every byte its code page 437 glyph in a
// cell of its own (7 as •, 8 as ◘, 10 as ◙, 13 as ♪), none acted on; the
// cursor advances, wraps and scrolls as for any other glyph. For texts that
// are data (taglines), never for the program's own writes.
void WRITEGLYPHS(std::string_view text, int width = 0);

// Line input: reads and echoes a line, with the editing keys.
std::string READLN();
// Number input: 0 and the value, or 106 (value 0) for a word that is no number.
int READINT(int32_t &value);

// Waits for a key; an extended key gives 0, then its scan code.
uint8_t READKEY();

// Waits for one whole key: a plain key's code, or KEY_EXT plus an extended
// key's scan code, so that no scan code is left to be read as a key of its
// own (a scan code READKEY still holds comes back the same way).
int READWHOLEKEY();

// The key typed already that the next key read gives, as READWHOLEKEY
// gives it, or -1 when none is: so that work only the screen shows can wait
// for the keys that follow (a paste). It takes that key from the terminal
// and no more, as the next key read would: ask it only where a key is read
// next.
int NEXTKEY();

// Between the steps of work that reads no key (a tag file loading): takes
// the keys typed since the last call, to wait for the next key read, and
// says whether a Ctrl-C was among them. Wherever a key is read, Ctrl-C is
// the plain key 3.
bool CTRLCTYPED();

// Brings the terminal up to date and waits ms milliseconds.
void DELAY(unsigned ms);
// Waits ms milliseconds, then brings the terminal up to date: what was
// written shows as the wait ends, its update made ready during the wait.
void SHOWAFTER(unsigned ms);
// Starts a tone of hz hertz; 18 hertz and below give none.
void SOUND(unsigned hz);
// Ends the tone.
void NOSOUND();
