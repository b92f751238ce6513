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
#include "terminal.h"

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
// Writes text as it is to be seen: every byte its code page 437 glyph in a
// cell of its own (7 as •, 8 as ◘, 10 as ◙, 13 as ♪), none acted on; the
// cursor advances, wraps and scrolls as for any other glyph. For texts that
// are data (taglines), never for the program's own writes.
void WRITEGLYPHS(std::string_view text, int width = 0);

// Line input: reads and echoes a line, with the editing keys.
std::string READLN();
// Number input: 0 and the value, or 106 (value 0) for a word that is no number.
int READINT(int32_t &value);

// A word as a number: an optional sign, then decimal digits (magnitude at
// most 2147483647) or "$" and one to eight hex digits, the whole word.
bool NUMBERWORD(std::string_view word, int32_t &value);

// Waits for a key; an extended key gives 0, then its scan code.
uint8_t READKEY();

void DELAY(unsigned ms);
void SOUND(unsigned hz);
void NOSOUND();
