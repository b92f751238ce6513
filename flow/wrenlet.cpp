// Placeholder: the program run is being written.
#include "wrenlet.h"

uint8_t PORT = 0;
uint16_t BAUD = 0;
SIGARRAY SIGS;
int16_t NUMSIGS = 0;
int16_t NUM = 0;
const char BANNER[] = " * Wrenlet v1.3 * ";

int WRENLET(int, char **) { return 0; }
