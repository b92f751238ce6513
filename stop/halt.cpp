// The stop path: one chain of exit procedures run on every way out.
#include "halt.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

volatile sig_atomic_t BREAKPENDING = 0;
volatile sig_atomic_t FATALSIGNAL = 0;
volatile sig_atomic_t STOPSHELD = 0;

static constexpr int MAX_EXIT_PROCS = 16;
static EXITPROC exit_procs[MAX_EXIT_PROCS];
static int num_exit_procs = 0;

// The chain holds 16 at most.
void ADDEXITPROC(EXITPROC proc) {
    for (int k = 0; k < num_exit_procs; ++k)
        if (exit_procs[k] == proc)
            return;
    if (num_exit_procs < MAX_EXIT_PROCS)
        exit_procs[num_exit_procs++] = proc;
}

void CLEAREXITPROCS() { num_exit_procs = 0; }

// Runs the chain newest first; each procedure leaves the chain before it
// runs, so a stop from inside one never runs it twice.
static void run_exit_procs() {
    while (num_exit_procs > 0)
        exit_procs[--num_exit_procs]();
}

// Dies of the signal by its default action, so that the parent sees it.
// Only async-signal-safe calls: the crash handler ends here too.
[[noreturn]] static void die_of(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);  // a signal whose default does not end the process
}

// Ends the process at once: saved screens the stop leaves behind are the
// program's to drop, and nothing after the chain may touch the terminal. A
// fatal signal that came meanwhile is what the process dies of.
[[noreturn]] static void end_process(int status) {
    std::fflush(nullptr);
    if (FATALSIGNAL)
        die_of(FATALSIGNAL);
    _exit(status & 0xFF);
}

void HALT(int status) {
    run_exit_procs();
    end_process(status);
}

// Writes the text whole; false, with errno, when a write failed.
static bool write_whole(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The message goes out after the chain, where the caller's screen is back.
void STOPWITH(int status, std::string_view message) {
    run_exit_procs();
    std::fflush(nullptr);
    write_whole(STDERR_FILENO, message);
    end_process(status);
}

void STOPPRINTING(int status, std::string_view text) {
    run_exit_procs();
    std::fflush(nullptr);
    if (!write_whole(STDOUT_FILENO, text)) {
        std::string why = std::string("wrenlet: the tagline could not be written: ") +
                          std::strerror(errno) + "\n";
        write_whole(STDERR_FILENO, why);
        status = 100;
    }
    end_process(status);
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
    if (!BREAKPENDING)
        return;
    BREAKPENDING = 0;
    if (FATALSIGNAL)
        HALT(0);  // the chain, then the signal raised again
    STOPWITH(255, "^C\r\n");
}

// ---------------------------------------------------------------- signals

namespace {

// Where the handlers write their byte, to wake a wait.
int wake_fd = -1;

constexpr int MAX_CRASH_PROCS = 8;
CRASHPROC crash_procs[MAX_CRASH_PROCS];
volatile sig_atomic_t num_crash_procs = 0;
volatile sig_atomic_t crashing = 0;

// The signals that end the process by default, besides Ctrl-Break's three
// and the crash signals (the real-time ones are added at install).
// clang-format off
const int FATALSIGNALS[] = {
    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
    SIGPWR,  SIGSYS,  SIGTRAP, SIGPIPE, SIGIO,     SIGSTKFLT,
};
// clang-format on
const int BREAKSIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
const int CRASHSIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The crash handler's own stack, so that a stack overflow still restores.
alignas(16) char crash_stack[64 * 1024];

// Ctrl-Break: noticed at the next console call.
void on_break(int) {
    BREAKPENDING = 1;
    WAKEWAIT('b');
}

// A signal that ends the process: the same stop as Ctrl-Break, then the
// signal again.
void on_fatal(int sig) {
    FATALSIGNAL = sig;
    BREAKPENDING = 1;
    WAKEWAIT('f');
}

// A crash: the program's state cannot be trusted, so only the emergency
// restores run, newest first, once; then the process dies of the signal.
void on_crash(int sig) {
    if (!crashing) {
        crashing = 1;
        for (int k = num_crash_procs - 1; k >= 0; --k)
            crash_procs[k]();
    }
    die_of(sig);
}

// One handler for a signal; no SA_RESTART, so that a signal ends a wait.
void catch_signal(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    if (flags & SA_ONSTACK)
        sigfillset(&sa.sa_mask);  // nothing interrupts an emergency restore
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

// A fatal signal's handler, unless the caller had it ignored. One call sets
// it and returns the old handling (some fifty signals at every start); one
// more puts back an ignore, which also drops such a signal if it came
// meanwhile, while STOPSIGNALS holds them blocked.
void catch_fatal(int sig) {
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = on_fatal;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN)
        sigaction(sig, &old, nullptr);
}

}  // namespace

// errno is kept for the code the signal interrupted.
void WAKEWAIT(char why) {
    int saved = errno;
    if (wake_fd >= 0 && write(wake_fd, &why, 1) < 0) {}
    errno = saved;
}

void CATCHSIGNAL(int sig, void (*handler)(int)) { catch_signal(sig, handler, 0); }

void STOPSIGNALS(int fd) {
    wake_fd = fd;
    for (int sig : BREAKSIGNALS)
        catch_signal(sig, on_break, 0);
    sigset_t fatal, before;
    sigemptyset(&fatal);
    for (int sig : FATALSIGNALS)
        sigaddset(&fatal, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(&fatal, sig);
    sigprocmask(SIG_BLOCK, &fatal, &before);
    for (int sig : FATALSIGNALS)
        catch_fatal(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        catch_fatal(sig);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    stack_t ss{};
    ss.ss_sp = crash_stack;
    ss.ss_size = sizeof crash_stack;
    sigaltstack(&ss, nullptr);
    for (int sig : CRASHSIGNALS)
        catch_signal(sig, on_crash, SA_RESETHAND | SA_NODEFER | SA_ONSTACK);
}

void ADDCRASHPROC(CRASHPROC proc) {
    for (int k = 0; k < num_crash_procs; ++k)
        if (crash_procs[k] == proc)
            return;
    if (num_crash_procs < MAX_CRASH_PROCS) {
        crash_procs[num_crash_procs] = proc;
        num_crash_procs = num_crash_procs + 1;  // visible only once in place
    }
}
