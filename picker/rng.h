// The pseudo-random generator of the random pick: state := state *
// 134775813 + 1 (mod 2^32), then (state div 65536) mod n; 0 when n is 0.
#pragma once
#include <cstdint>

extern uint32_t RANDSTATE;
uint16_t RANDOM(uint16_t n);
// Seeds the state once from the system's entropy.
void RANDOMIZE();
