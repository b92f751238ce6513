/*
 * Hands the arguments to WRENLET, which ends the process itself.
 */
#include "wrenlet.h"

int main(int argc, char **argv) { return WRENLET(argc, argv); }
