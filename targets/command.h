// Another program run for an answer: tmux or GNU screen, asked by the send
// targets. It runs directly from its argument vector (never through a
// shell), found along PATH, with standard input on /dev/null (or a file
// opened anew for reading, for a program that only asks its name) and its
// standard output and error taken in pipes, so that it cannot touch the
// terminal this program runs on; every signal at its default and none
// blocked; for a bounded time.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What a run of another program gave.
struct CommandResult {
    bool RAN = false;  // it started and ended by itself in time
    int ERROR = 0;     // why it did not: errno of the start (ENOENT: not on PATH), or ETIMEDOUT
    int STATUS = -1;   // its exit status; 128 + N when signal N killed it
    std::string OUT;   // its standard output (the first 64 KiB)
    std::string ERR;   // its standard error (the first 64 KiB)
};

// How long a program run for an answer may take, in milliseconds; past it
// it is killed.
constexpr int64_t COMMAND_MS = 5000;

// COMMAND_MS in words, for the report of a program that did not answer.
constexpr char COMMAND_TIME_WORDS[] = "5 seconds";

// Runs argv[0] with the arguments and this program's environment, its
// standard input the file input opened anew for reading (no controlling
// terminal taken; /dev/null when it cannot be opened), waits for it within
// ms, and gives what it wrote and its status. A program that does not end
// in time is killed (SIGKILL) and collected.
CommandResult run_command(const std::vector<std::string> &argv, int64_t ms = COMMAND_MS,
                          const char *input = "/dev/null");
