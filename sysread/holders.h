// The processes that hold a device open, looked for through /proc as fuser
// looks, never asking another filesystem anything. The serial unit looks
// before it gives a line back (whether its close is the last) and for
// --list.
#pragma once
#include <sys/types.h>

#include <cstdint>

// A process seen holding a device open.
struct DeviceHolder {
    pid_t PID = 0;
    char NAME[17] = "";  // its command name, from /proc/PID/comm
};

// The most holders a look names.
constexpr int MAX_HOLDERS = 8;

// What a look through /proc found of a device's holders.
struct Holders {
    int count = 0;  // processes other than this one holding it
    DeviceHolder seen[MAX_HOLDERS];
    bool all_seen = true;  // every process could be looked at, in time
};

// Looks for other processes holding a device, as fuser does, through every
// /proc/PID/fd, for at most ms. A process whose descriptors cannot be read,
// processes hidden from this one, and time running out make it unknown
// whether anyone else holds it; with first_doubt the look ends there, or at
// the first holder. The device is known by its number, and by its path as
// /proc shows it (name; "" for none).
Holders find_holders(dev_t device, const char *name, int64_t ms, bool first_doubt);
