// The terminal session on termios and the self-pipe.
#include "tty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "halt.h"
#include "monotonic.h"
#include "proc.h"
#include "visible.h"

namespace {

// The terminal's descriptors: standard input and output, or both one
// descriptor of a named device (standard input and output then left alone).
int tty_in = STDIN_FILENO;
int tty_out = STDOUT_FILENO;

// The self-pipe that wakes a wait when a signal comes, and the requests.
int wake_pipe[2] = {-1, -1};
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t suspend_asked = 0;
volatile sig_atomic_t continued = 0;

// The session's state, read by the crash restore too: the caller's modes,
// the bytes that give the screen back and the crash restore's share of
// them, and what is taken.
struct termios caller_modes;
std::string leave_bytes;
char emergency[512];
size_t emergency_len = 0;
volatile sig_atomic_t modes_taken = 0;     // the program's modes are set
volatile sig_atomic_t screen_entered = 0;  // the terminal shows the program's screen

// How long the give-back and the crash restore wait on a terminal that
// takes no output at all (stopped, or its link stalled) before they leave
// it as it stands.
constexpr int64_t STALL_MS = 500;

// SIGWINCH: the screen is drawn anew at the next wait.
void on_winch(int) {
    resized = 1;
    WAKEWAIT('w');
}

// A stop request is carried out at the next wait, with the terminal given
// back first; a stop in the middle of an update would leave half of it.
void on_tstp(int) {
    suspend_asked = 1;
    WAKEWAIT('s');
}

// After any stop, SIGSTOP's too, the caller's shell has had the terminal:
// it is taken again at the next wait.
void on_cont(int) {
    continued = 1;
    WAKEWAIT('c');
}

// Writes all the bytes to the terminal, waiting for room while it takes
// some: false, the rest unsent, once it took nothing for STALL_MS.
// Async-signal-safe.
bool write_bounded(const char *bytes, size_t n) {
    int64_t give_up = deadline_after(STALL_MS);
    while (n > 0) {
        struct pollfd fd = {tty_out, POLLOUT, 0};
        int64_t left = ms_until(give_up);
        int ready = left > 0 ? poll(&fd, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        ssize_t done = write(tty_out, bytes, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        n -= static_cast<size_t>(done);
        give_up = deadline_after(STALL_MS);
    }
    return true;
}

// Keeps the give-back's pieces for the crash restore, within its room: the
// pieces that matter most first, each whole or left out, save the first
// rank's, which keeps the whole sequences of its start that fit (an entry
// may give the screen's exit more bytes than the room holds).
void keep_for_crash(const std::vector<Piece> &pieces) {
    size_t room = sizeof emergency;
    std::vector<size_t> kept(pieces.size(), 0);
    for (int rank = RANK_SCREEN; rank < RANK_COUNT; ++rank)
        for (size_t k = 0; k < pieces.size(); ++k) {
            const std::string &b = pieces[k].bytes;
            if (pieces[k].rank != rank)
                continue;
            size_t n = b.size();
            if (n > room && rank == RANK_SCREEN)
                for (n = room; n > 0 && b[n] != '\x1b';)
                    --n;
            kept[k] = n <= room ? n : 0;
            room -= kept[k];
        }
    emergency_len = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
        pieces[k].bytes.copy(emergency + emergency_len, kept[k]);
        emergency_len += kept[k];
    }
}

// The crash procedure: the caller's screen and modes back, with nothing but
// a bounded write and one more system call.
void emergency_restore() {
    if (screen_entered) {
        screen_entered = 0;
        write_bounded(emergency, emergency_len);
    }
    if (modes_taken) {
        modes_taken = 0;
        tcsetattr(tty_out, TCSANOW, &caller_modes);
    }
}

// The program's modes on top of the caller's: raw bytes, no echo, no
// signals from keys, no flow control, CR as typed, and output that moves
// the cursor only as told (a line feed goes straight down).
struct termios program_modes(const struct termios &caller) {
    struct termios t = caller;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
    t.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL | ONLRET);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

// Whether another process group has the terminal: the program runs in the
// background. A terminal that is not the controlling one (tcgetpgrp fails
// with ENOTTY, as under setsid) has no foreground; it is the program's.
bool in_background() {
    pid_t foreground = tcgetpgrp(tty_out);
    return foreground >= 0 && foreground != getpgrp();
}

// Sends standard error nowhere when it is the terminal.
void quiet_stderr() {
    struct stat out {
    }, err{};
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0 && fstat(tty_out, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
        out.st_rdev == err.st_rdev && isatty(STDERR_FILENO))
        dup2(null, STDERR_FILENO);
    if (null >= 0)
        close(null);
}

}  // namespace

// ---------------------------------------------------------------- start

bool session_open(const char *device, std::string &why) {
    if (device != nullptr) {
        int fd = ::open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            why = "cannot open the terminal " + VISIBLE(device) + ": " + std::strerror(errno);
            return false;
        }
        if (!isatty(fd)) {
            why = VISIBLE(device) + " is not a terminal";
            return false;
        }
        tty_in = tty_out = fd;
    } else if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        why = "standard input and output must be a terminal";
        return false;
    }
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

int session_in() { return tty_in; }
int session_out() { return tty_out; }
int session_wake_fd() { return wake_pipe[0]; }

void session_drain_wake() {
    char buf[64];
    while (read(wake_pipe[0], buf, sizeof buf) > 0) {}
}

void session_signals() {
    STOPSIGNALS(wake_pipe[1]);
    CATCHSIGNAL(SIGWINCH, on_winch);
    CATCHSIGNAL(SIGTSTP, on_tstp);
    CATCHSIGNAL(SIGCONT, on_cont);
}

bool session_take_stop() {
    if (!suspend_asked || STOPSHELD != 0)
        return false;
    suspend_asked = 0;
    return true;
}

bool session_take_continue() {
    if (!continued)
        return false;
    continued = 0;
    return true;
}

bool session_take_resize() {
    if (!resized)
        return false;
    resized = 0;
    return true;
}

bool session_wake_owed() { return (suspend_asked && STOPSHELD == 0) || continued || resized; }

bool session_size(int &rows, int &cols) {
    struct winsize ws {};
    if (ioctl(tty_out, TIOCGWINSZ, &ws) != 0)
        return false;
    rows = ws.ws_row;
    cols = ws.ws_col;
    return true;
}

// ---------------------------------------------------------------- taken

void session_take(const std::vector<Piece> &leave) {
    leave_bytes.clear();
    for (const Piece &p : leave)
        leave_bytes += p.bytes;
    keep_for_crash(leave);
    tcgetattr(tty_out, &caller_modes);
    struct termios mine = program_modes(caller_modes);
    tcsetattr(tty_out, TCSANOW, &mine);
    modes_taken = 1;
    ADDCRASHPROC(emergency_restore);
}

bool session_taken() { return modes_taken; }
bool session_entered() { return screen_entered; }
void session_note_entered() { screen_entered = 1; }

// The wait also ends on the self-pipe, whose bytes it takes; the requests
// they stand for are seen at the next wait.
bool session_write(std::string_view bytes) {
    const char *at = bytes.data();
    size_t n = bytes.size();
    while (n > 0) {
        if (BREAKPENDING)
            return false;
        struct pollfd fds[2] = {{tty_out, POLLOUT, 0}, {wake_pipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents & POLLIN)
            session_drain_wake();
        if (fds[0].revents == 0)
            continue;
        ssize_t done = write(tty_out, at, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        at += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

bool session_give_back() {
    if (in_background()) {
        // The shell in the foreground keeps its own modes.
        screen_entered = 0;
        modes_taken = 0;
        return true;
    }
    bool sent = true;
    if (screen_entered) {
        screen_entered = 0;
        sent = write_bounded(leave_bytes.data(), leave_bytes.size());
    }
    if (modes_taken) {
        modes_taken = 0;
        tcsetattr(tty_out, TCSANOW, &caller_modes);
    }
    return sent;
}

// ---------------------------------------------------------------- stops

// The process group is orphaned when no ancestor of its own has a parent in
// another group of this session (a shell's job control): the kernel drops a
// stop request there. A process of the group that ignores SIGTSTP on the
// way up to that shell (a wrapper's trap "" TSTP) would run on through the
// group's stop, the shell waiting on it, the terminal nobody's.
bool session_stop_hands_back() {
    pid_t session = getsid(0), group = getpgrp();
    pid_t parent = getppid();
    for (int depth = 0; depth < 64 && parent > 1; ++depth) {
        if (getsid(parent) != session)
            return false;
        if (getpgid(parent) != group)
            return true;
        ProcStat st;
        if (!read_proc_stat(parent, st) || (st.SIGIGNORE & (1UL << (SIGTSTP - 1))) != 0)
            return false;
        parent = st.PPID;
    }
    return false;
}

void session_stop_group() {
    signal(SIGTSTP, SIG_DFL);
    kill(0, SIGTSTP);
    CATCHSIGNAL(SIGTSTP, on_tstp);
}

// A break or a fatal signal that is pending ends the program without the
// terminal (kill %1 is SIGTERM, then SIGCONT). Setting the modes from the
// background has the kernel stop the group (SIGTTOU) until the shell
// continues it in the foreground, and nothing is sent before.
bool session_retake(bool given_back) {
    for (;;) {
        continued = 0;
        if (BREAKPENDING)
            return false;
        if (given_back)
            tcgetattr(tty_out, &caller_modes);
        struct termios mine = program_modes(caller_modes);
        if (tcsetattr(tty_out, TCSANOW, &mine) == 0)
            break;
        if (errno != EINTR) {
            // A background group no shell will continue: as a hang-up.
            BREAKPENDING = 1;
            return false;
        }
    }
    continued = 0;
    modes_taken = 1;
    return true;
}

void session_end() {
    if (in_background())
        quiet_stderr();
    if (!session_give_back())
        quiet_stderr();
}
