// What the program reads of a process from /proc: the fields of
// /proc/PID/stat it needs, parsed in this one place. The console asks for
// the ancestors of a stop request (whether anyone could continue it), the
// serial unit for its own controlling terminal.
#pragma once
#include <sys/types.h>

// The fields of /proc/PID/stat after the command name.
struct ProcStat {
    char STATE = 0;     // R, S, T, Z...
    pid_t PPID = 0;     // the parent
    pid_t PGRP = 0;     // the process group
    pid_t SESSION = 0;  // the session
    dev_t TTY = 0;      // the controlling terminal's device number; 0 for none
    // When it started, in clock ticks after boot: with the PID, a process
    // that is never another.
    unsigned long long STARTED = 0;
    // The ignored signals 1 to 32, signal n as bit n - 1.
    unsigned long SIGIGNORE = 0;
};

// A device number as the kernel packs it in /proc and for TIOCGDEV.
dev_t kernel_device(unsigned long nr);

// Reads the fields of process pid (0: this process); false when its entry
// cannot be read (the process is gone, or hidden from this user).
bool read_proc_stat(pid_t pid, ProcStat &st);

// This process's controlling terminal's device number; 0 for none.
dev_t controlling_terminal();
