// The stop path: one chain of exit procedures run on every way out.
#include "halt.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

volatile sig_atomic_t BREAKPENDING = 0;

static constexpr int MAXEXITPROCS = 16;
static EXITPROC exitprocs[MAXEXITPROCS];
static int numexitprocs = 0;

void ADDEXITPROC(EXITPROC proc) {
    if (numexitprocs < MAXEXITPROCS)
        exitprocs[numexitprocs++] = proc;
}

void CLEAREXITPROCS() { numexitprocs = 0; }

// Runs the chain newest first; each procedure leaves the chain before it
// runs, so a stop from inside one never runs it twice.
static void run_exitprocs() {
    while (numexitprocs > 0)
        exitprocs[--numexitprocs]();
}

// Ends the process at once: saved screens the stop leaves behind are the
// program's to drop, and nothing after the chain may touch the terminal.
[[noreturn]] static void end_process(int status) {
    std::fflush(nullptr);
    _exit(status & 0xFF);
}

void HALT(int status) {
    run_exitprocs();
    end_process(status);
}

void STOPWITH(int status, std::string_view message) {
    run_exitprocs();
    std::fflush(nullptr);
    size_t done = 0;
    while (done < message.size()) {
        ssize_t n = write(STDERR_FILENO, message.data() + done, message.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    end_process(status);
}

// Maps a system error to the error stop's numbering.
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

// The error stop's own line for a number.
static std::string runerror_line(int code) {
    char line[48];
    std::snprintf(line, sizeof line, "Runtime error %03d at 0000:0000.\r\n", code & 0xFF);
    return line;
}

void RUNERROR(int code) { STOPWITH(code, runerror_line(code)); }

void RUNERRORWITH(int code, std::string_view why) {
    std::string text(why);
    text += '\n';
    STOPWITH(code, text + runerror_line(code));
}

void CHECKBREAK() {
    if (BREAKPENDING) {
        BREAKPENDING = 0;
        STOPWITH(255, "^C\r\n");
    }
}
