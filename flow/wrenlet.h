// The program's globals and its run.
#pragma once
#include <cstdint>

#include "tagstore.h"

extern uint8_t PORT;     // serial port number, 1 to 4 usable
extern uint32_t BAUD;    // baud rate from the command line, 0 to 115200
extern SIGARRAY SIGS;    // the tagline store
extern int16_t NUMSIGS;  // taglines loaded at start-up
extern int16_t NUM;      // command code; after the picker the choice or 0

// Leads every sent line (18 characters).
extern const char BANNER[];

// The whole program run; returns only through the stop path.
int WRENLET(int argc, char **argv);
