// The tag file chooser (key C).
#pragma once
#include <cstdint>

#include "tagstore.h"

// Lists the tag files of their directory (WRENLET_TAGS, else the current
// one), loads the one chosen and shows its count; NUM becomes FIRSTLN.
void CHANGETAGFILE(SIGARRAY &SIGS, int16_t &NUMSIGS, int16_t &NUM);
