// The screen stack: whole saved screens with their cursor, last saved first
// restored, at most 9 at a time.
#pragma once
#include <cstdint>

#include "cells.h"

// One saved screen: the 2000 cells as the video buffer holds them, then the
// cursor as WHEREX and WHEREY reported it.
struct SCRN_REC {
    SCRN_LOC POS[SCREEN_CELLS];
    int16_t CURX;
    int16_t CURY;
};
// A saved screen on the heap.
using SCRN_PTR = SCRN_REC *;

// The saved screens, oldest first; slots from SCRN_DEEP on are empty.
extern SCRN_PTR VIRTUALSCREEN[10];
// How many screens are saved now.
extern int16_t SCRN_DEEP;
// The video buffer seen as cells.
extern SCRN_LOC *const PHYSICALSCREEN;

// The stack's start-up step: depth 0. (There is no video adapter to ask
// about, so that is all it does.)
void VIDSEG();
// Saves the screen and the cursor; a tenth save ends the program (status 1).
void PUSHSCREEN();
// Restores the newest saved screen and its cursor; at depth 0 ends the
// program (status 1).
void POPSCREEN();
