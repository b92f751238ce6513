// The random pick's window: the taglines it may draw, given the sends
// remembered from the tag file (sentlog.h). Of N taglines, the last N / 2
// sends (rounded down) are not drawn again: with N of 1 the one tagline is
// always drawable. A tagline counts as sent when its text, trailing blanks
// dropped, is a sent one's. Should the window leave nothing (a file of
// repeated lines), every tagline is drawable. Computes only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tagstore.h"

// The numbers (1 to n, in order) the random pick may draw.
std::vector<int16_t> drawable(const SIGARRAY &SIGS, int16_t n,
                              const std::vector<std::string> &recent);
