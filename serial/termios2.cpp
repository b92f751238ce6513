// Line speeds in baud through termios2 and BOTHER.
#include "termios2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

// Replaces both speed codes by BOTHER and gives the rates themselves.
int SETLINESPEED(int fd, uint32_t ispeed, uint32_t ospeed) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return -1;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = ispeed;
    t.c_ospeed = ospeed;
    return ioctl(fd, TCSETS2, &t);
}

// The kernel fills in both rates whatever speed codes are in use.
bool READLINESPEED(int fd, uint32_t &ispeed, uint32_t &ospeed) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    ispeed = t.c_ispeed;
    ospeed = t.c_ospeed;
    return true;
}
