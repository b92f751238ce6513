// Inside the serial unit: a device opened as a send opens it, and the
// refusals of what is no serial line to use: a path that is no terminal
// device, the program's own terminal, a pseudo-terminal master, a line
// held for exclusive use, and one this user may not write, with the hint
// that would let them (the device's group and how to join it).
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "port.h"

// The refusals, in the words the report gives after the device's name.
extern const char NOT_TERMINAL[];
extern const char OWN_TERMINAL[];
extern const char PTY_MASTER[];
extern const char EXCLUSIVE_USE[];

// Whether a terminal device is the program's own terminal: that of standard
// input, output or error, or the controlling terminal. False for 0.
bool own_terminal(dev_t device);

// The refusal of a path before it is opened, or null: what is no character
// device is never opened (a regular file named by mistake is not written),
// and /dev/ptmx would make a pseudo-terminal only to throw it away.
const char *refuse_before(const struct stat &st);

// The errno a refusal is kept with: the own terminal and an exclusive line
// are busy, the rest are no serial line.
int refusal_errno(const char *why);

// Keeps EACCES with what would give the permission: the group that may
// write the device and how to join it (or, for a user made a member since
// this login, to log in again); else whom the device is open to.
void permission_denied(PortFailure &f, const struct stat &st);

// How far a device got through the checks of open_device.
enum class Stage { NO_PATH, REFUSED, NO_OPEN, OPENED, USABLE };

// Opens the device for writing, without becoming its controlling terminal
// and without waiting for a carrier, and refuses what is no serial line,
// leaving the line as it is. Keeps the failure (none on success) and how
// far it got; the descriptor, or -1.
int open_device(PortFailure &f, const char *path, struct stat &st, Stage &stage);

// The path of an open descriptor as /proc shows it, which is how the
// holders' descriptors show it too ("" when it cannot be read).
void proc_name_of(int fd, char *name, size_t size);
