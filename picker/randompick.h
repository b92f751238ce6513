// The R key's draw: a tagline at random among those the window leaves
// (window.h), by the sends remembered from the tag file loaded last
// (sentlog.h). With nothing remembered it draws as RANDOM(n) + 1.
#pragma once
#include <cstdint>

#include "tagstore.h"

// A number from 1 to n drawn; 1 (no choice) when n is 0.
int16_t random_pick(const SIGARRAY &SIGS, int16_t n);
