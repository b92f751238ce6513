#include "rng.h"

#include <sys/random.h>

#include <random>

uint32_t RANDSTATE = 0;

// One step of the generator, then a number from 0 to n - 1 (0 when n is 0).
uint16_t RANDOM(uint16_t n) {
    RANDSTATE = RANDSTATE * 134775813u + 1u;
    if (n == 0)
        return 0;
    return static_cast<uint16_t>((RANDSTATE >> 16) % n);
}

// Seeds the generator from the system's entropy, so that the random pick
// differs from run to run.
void RANDOMIZE() {
    uint32_t seed = 0;
    if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
        seed = std::random_device{}();
    RANDSTATE = seed;
}
