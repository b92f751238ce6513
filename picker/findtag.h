// The tagline search (key S).
#pragma once
#include <cstdint>

#include "tagstore.h"

// Searches the store by a piece of text; a match chosen with Enter is written
// to NUM, the picker's command variable, which ends the picker.
void FINDTAG(SIGARRAY &SIGS, int16_t NUMSIGS, int16_t &NUM);
