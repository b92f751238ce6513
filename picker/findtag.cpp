// Placeholder: the search is being written.
#include "findtag.h"

void FINDTAG(SIGARRAY &, int16_t, int16_t &) {}
