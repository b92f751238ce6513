// The picker: the framed list of taglines and its commands.
//
// Command codes live in the program's NUM: 0 leaves without sending, 1 to 99
// choose a tagline, the negative values below are commands.
#pragma once
#include <cstdint>

#include "rng.h"
#include "tagstore.h"

enum : int16_t {
    STOP = 0,
    PAGEUP = -1,
    PAGEDN = -2,
    LINEUP = -3,
    LINEDN = -4,
    FIRSTLN = -5,
    LASTLN = -6,
    SEARCH = -7,
    CHANGEF = -8,
    PICKRANDOM = -9,
    // A number entry that was cancelled: nothing to carry out, no choice.
    NOCOMMAND = -10,
};

// Whether the C key opens the tag file chooser; off while the list holds
// taglines that are no tag file's (--take's).
extern bool CHOOSER_ON;

// Taglines the list shows at a time, one a row.
constexpr int16_t PAGE_ROWS = 20;

// Shown one character a row beside the list (16 characters each).
extern const char PROGNAME[];
extern const char AUTHNAME[];

// Runs the picker until NUM is 0 or a loaded tagline's number. A roll
// watch that ends the banner roll leaves it at once with NUM 0, its first
// screen never shown.
void PICKSIG(uint8_t PORT, uint32_t BAUD, SIGARRAY &SIGS, int16_t NUMSIGS, int16_t &NUM);

// What the banner roll asks between its steps (wait false) and once more
// before the picker's first screen shows (wait true: it may wait there):
// false ends the roll, for a check begun before it that has refused.
using ROLLWATCH = bool (*)(bool wait);

// Sets the roll watch of PICKSIG; none (nullptr) by default.
void watch_roll(ROLLWATCH watch);
// Waits for one command; an unrecognised key leaves COMMAND as it was, a
// cancelled number entry makes it NOCOMMAND.
void GETCOMMAND(int16_t &COMMAND);
// The list frame on a clear screen, with the name and author banners.
void DRAWSIGBOX();
// The box under the list showing the port and the baud rate.
void DRAWPARAMBOX(uint8_t PORT, uint32_t BAUD);
// The box beside it that holds the key legend.
void DRAWOPTBOX();
// Twenty list rows from tagline STARTNUM (1 to 80).
void DISPLAYSIGS(SIGARRAY &SIGS, int16_t STARTNUM);
