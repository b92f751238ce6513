#include "monotonic.h"
#include "wrenlet.h"

// The start is noted first, so that the banner's pauses count from it.
int main(int argc, char **argv) {
    note_program_start();
    return WRENLET(argc, argv);
}
