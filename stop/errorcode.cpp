/*
 * A stateless switch turns errno into a stop number; unlisted values, even 0, give 100.
 */
#include "errorcode.h"

#include <cerrno>

int ERRORCODE(int err) {
    switch (err) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM: return 5;
    default: return 100;
    }
}
