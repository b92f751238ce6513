/*
 * Draws a tagline number from those drawable() leaves, given the recent sends.
 */
#include "randompick.h"

#include "rng.h"
#include "sentlog.h"
#include "window.h"

int16_t random_pick(const SIGARRAY &SIGS, int16_t n) {
    std::vector<std::string> recent;
    if (n > 1 && !loaded_tag_file().empty())
        recent = recent_sends(loaded_tag_file());
    std::vector<int16_t> may = drawable(SIGS, n, recent);
    uint16_t k = RANDOM(static_cast<uint16_t>(may.size()));
    // With may empty, RANDOM(0) gave 0, so the result is 1.
    return may.empty() ? static_cast<int16_t>(k + 1) : may[k];
}
