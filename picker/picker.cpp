// Placeholder: the picker is being written.
#include "picker.h"

const char PROGNAME[] = " * Wrenlet 1.3 *";
const char AUTHNAME[] = " By Ned Harbolt ";
uint32_t RANDSTATE = 0;
uint16_t RANDOM(uint16_t) { return 0; }
void RANDOMIZE() {}
void PICKSIG(uint8_t, uint16_t, SIGARRAY &, int16_t, int16_t &) {}
void GETCOMMAND(int16_t &) {}
void DRAWSIGBOX() {}
void DRAWPARAMBOX() {}
void DRAWOPTBOX() {}
void DISPLAYSIGS(SIGARRAY &, int16_t) {}
