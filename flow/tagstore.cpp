// Placeholder: the loader is being written.
#include "tagstore.h"

void LOADSIGS(SIGARRAY &, int16_t &NUMSIGS, std::string_view) { NUMSIGS = 0; }
