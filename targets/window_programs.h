// The programs GNU screen's server started for its windows, read from
// /proc: a window's number is reused once it closes, its program's PID
// and start time never are, so a window is told by them.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// A window's program: the process the server started for it.
struct WindowProgram {
    pid_t pid = 0;
    unsigned long long started = 0;  // its start time, in clock ticks after boot
};

// The server's PID, from the session's PID.NAME.
pid_t server_of(const char *session);

// Whether a process runs (its /proc entry can be read).
bool process_runs(pid_t pid);

// The server's children whose environment says WINDOW=number (screen sets
// it for each window's program) and that have not ended; none when /proc
// does not show them to this user.
std::vector<WindowProgram> window_programs(pid_t server, const std::string &number);
