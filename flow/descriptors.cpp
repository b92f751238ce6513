#include "descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "halt.h"

// The lowest free descriptor is the one filled: those below it are open or
// were filled just before.
unsigned fill_standard_descriptors() {
    unsigned filled = 0;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int got = ::open("/dev/null", O_RDONLY | O_NOCTTY);
        if (got != fd)
            STOPWITH(1, "wrenlet: descriptor " + std::to_string(fd) +
                            " is closed and /dev/null does not open in its place\n");
        filled |= 1u << fd;
    }
    return filled;
}
