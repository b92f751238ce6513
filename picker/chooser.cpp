// Placeholder: the chooser is being written.
#include "chooser.h"

void CHANGETAGFILE(SIGARRAY &, int16_t &, int16_t &) {}
