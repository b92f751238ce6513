// The tagline search (key S).
#pragma once
#include <cstdint>

#include "../flow/tagstore.h"

// Searches the store by a piece of text; a match chosen with Enter is written
// to the program's NUM. CURTOP is the picker's command variable.
void FINDTAG(SIGARRAY &SIGS, int16_t NUMSIGS, int16_t &CURTOP);
