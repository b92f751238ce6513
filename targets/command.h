// Another program run for an answer: tmux or GNU screen, asked by the send
// targets. It runs directly from its argument vector (never through a
// shell), found along PATH, with standard input on /dev/null (or a file
// opened anew for reading, for a program that only asks its name) and its
// standard output and error taken in pipes, so that it cannot touch the
// terminal this program runs on; every signal at its default and none
// blocked; in a process group of its own, so that a Ctrl-C, a hang-up or a
// Ctrl-Z meant for this program reaches it only as this program decides;
// for a bounded time, which a stop request (SIGINT, SIGTERM, SIGHUP, or a
// signal that ends this program) cuts short.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What a run of another program gave.
struct CommandResult {
    bool RAN = false;  // it started and ended by itself in time
    int ERROR = 0;     // why it did not: errno of the start (ENOENT: not on PATH), ETIMEDOUT,
                       // or EINTR when a stop request ended the wait
    int STATUS = -1;   // its exit status; 128 + N when signal N killed it
    std::string OUT;   // its standard output (the first 64 KiB)
    std::string ERR;   // its standard error (the first 64 KiB)
};

// How long a program run for an answer may take, in milliseconds; past it
// it is killed.
constexpr int64_t COMMAND_MS = 5000;

// COMMAND_MS in words, for the report of a program that did not answer.
constexpr char COMMAND_TIME_WORDS[] = "5 seconds";

// Runs argv[0] with the arguments and this program's environment less the
// variables named in unset, its standard input the file input opened anew
// for reading (no controlling terminal taken; /dev/null when it cannot be
// opened), waits for it within ms, and gives what it wrote and its status.
// A program that does not end in time, or whose wait a stop request (see
// BREAKPENDING) ends, is killed (SIGKILL, its whole group) and collected.
CommandResult run_command(const std::vector<std::string> &argv, int64_t ms = COMMAND_MS,
                          const char *input = "/dev/null",
                          const std::vector<std::string> &unset = {});
