// The real terminal behind the console, driven through terminfo alone: the
// alternate screen, code page 437 glyphs, PC key codes, and waits that cost
// nothing until a key, a signal or a resize comes.
//
// The updates are encoded by tty_update, from the capabilities of
// tty_caps, the one file on terminfo; this file takes the terminal, writes
// the updates, reads the keys and times the pauses.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <langinfo.h>
#include <string>
#include <vector>

#include "cp437.h"
#include "halt.h"
#include "keydecode.h"
#include "proc.h"
#include "terminal.h"
#include "tty_caps.h"
#include "tty_update.h"

namespace {

// The terminal's descriptors: standard input and output, or both one
// descriptor of a named device (standard input and output then left alone).
int tty_in = STDIN_FILENO;
int tty_out = STDOUT_FILENO;

// The self-pipe that wakes a waiting key read when a signal comes.
int wake_pipe[2] = {-1, -1};
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t suspend_asked = 0;
volatile sig_atomic_t continued = 0;

// SIGWINCH: the screen is drawn anew at the next wait.
void on_winch(int) {
    resized = 1;
    WAKEWAIT('w');
}

// A stop request is carried out at the next wait, with the terminal given
// back first; a stop in the middle of a frame would leave half of it.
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

// How long the give-back and the crash restore wait on a terminal that
// takes no output at all (stopped, or its link stalled) before they leave
// it as it stands.
constexpr int STALL_MS = 500;

// Nanoseconds on the monotonic clock; async-signal-safe.
int64_t monotonic_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Writes all the bytes to the terminal, waiting for room while it takes
// some: false, the rest unsent, once it took nothing for STALL_MS.
// Async-signal-safe.
bool write_bounded(const char *bytes, size_t n) {
    int64_t give_up = monotonic_ns() + STALL_MS * int64_t{1000000};
    while (n > 0) {
        int64_t left = (give_up - monotonic_ns()) / 1000000;
        struct pollfd fd = {tty_out, POLLOUT, 0};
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
        give_up = monotonic_ns() + STALL_MS * int64_t{1000000};
    }
    return true;
}

// Writes all the bytes to the terminal, waiting for room as long as it
// takes, unless the program is to end (a break or a fatal signal): false
// then, the rest unsent. The wait also ends on the self-pipe, whose bytes
// it takes; the flags they stand for are seen at the next wait.
bool write_frame(const char *bytes, size_t n) {
    while (n > 0) {
        if (BREAKPENDING)
            return false;
        struct pollfd fds[2] = {{tty_out, POLLOUT, 0}, {wake_pipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents & POLLIN) {
            char buf[64];
            while (read(wake_pipe[0], buf, sizeof buf) > 0) {}
        }
        if (fds[0].revents == 0)
            continue;
        ssize_t done = write(tty_out, bytes, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

// What the crash restore needs, ready before any crash: the caller's modes
// and the bytes that give the screen back.
struct termios caller_modes;
char emergency[512];
size_t emergency_len = 0;
volatile sig_atomic_t modes_taken = 0;     // the program's modes are set
volatile sig_atomic_t screen_entered = 0;  // the terminal shows the program's screen

// Keeps the give-back's pieces for the crash restore, within its room: the
// pieces that matter most first, each whole or left out, save the first
// rank's, which keeps the whole sequences of its start that fit (an entry
// may give the screen's exit more bytes than the room holds).
void keep_for_crash(const std::vector<Piece> &pieces) {
    size_t room = sizeof emergency;
    std::vector<size_t> kept(pieces.size(), 0);
    for (int rank = 0; rank <= 5; ++rank)
        for (size_t k = 0; k < pieces.size(); ++k) {
            const std::string &b = pieces[k].bytes;
            if (pieces[k].rank != rank)
                continue;
            size_t n = b.size();
            if (n > room && rank == 0)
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
// two system calls.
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

class TtyTerminal final : public Terminal, public Clock {
  public:
    explicit TtyTerminal(TtyCaps &caps) : caps_(caps), update_(caps) {}
    bool open(std::string &why);
    void present(const SCRN_LOC *cells, int x, int y) override;
    int waitkey() override;
    bool keywaiting() override;
    void bell() override;
    void tone(unsigned hz) override;
    void restore() override;
    bool ctrlc_typed() override;
    void delay(unsigned ms) override;

  private:
    bool utf8_ = false;
    TtyCaps &caps_;
    TtyUpdate update_;
    KeyDecoder keys_;
    bool keysready_ = false;
    int queued_ = 0;    // bytes known to wait in the terminal's input queue
    int64_t beat_ = 0;  // when the last pause ended, while no key was read since

    std::string leave_;  // attributes, cursor, keypad, the caller's screen back

    std::string prefix_;    // bytes owed ahead of the next update
    bool entered_ = false;  // enter_ went out: the program's screen is up
    bool taken_ = false;    // the program's modes are set
    const SCRN_LOC *cells_ = nullptr;
    int curx_ = 0, cury_ = 0;

    void prepare_sequences();
    void take_modes();
    bool give_back();
    void resume(bool given_back);
    void take_size();
    void send_update();
    void draw_notice();
    void handle_wake();
    void suspend();
    void redraw_all();
    void start_keys();
    bool read_key_byte();
    bool input_waiting();
};

// Whether the locale's character set is UTF-8, by its name alone where the
// environment names it so: loading the locale costs some 0.13 ms of the
// first frame. Otherwise the locale's character set is loaded and asked.
bool locale_is_utf8() {
    const char *name = nullptr;
    for (const char *var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *v = std::getenv(var);
        if (v != nullptr && *v != '\0') {
            name = v;
            break;
        }
    }
    if (name != nullptr) {
        std::string set = std::strchr(name, '.') ? std::strchr(name, '.') + 1 : "";
        set = set.substr(0, set.find('@'));
        for (char &c : set)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (set == "utf-8" || set == "utf8")
            return true;
    }
    std::setlocale(LC_CTYPE, "");
    const char *codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// Reads the terminal's description and sets its modes; false, with the
// reason, if it cannot be driven.
bool TtyTerminal::open(std::string &why) {
    utf8_ = locale_is_utf8();
    if (!caps_.load(nullptr, tty_out, utf8_, why))
        return false;
    prepare_sequences();
    take_size();
    // Pauses end on time (the banner's beat), not up to the default 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    tcgetattr(tty_out, &caller_modes);
    take_modes();
    prefix_ = caps_.enter;
    return true;
}

// The bytes that give the screen back, and the crash restore's share.
void TtyTerminal::prepare_sequences() {
    leave_.clear();
    for (const Piece &p : caps_.leave)
        leave_ += p.bytes;
    keep_for_crash(caps_.leave);
}

// Sets the program's modes on top of the caller's.
void TtyTerminal::take_modes() {
    struct termios mine = program_modes(caller_modes);
    tcsetattr(tty_out, TCSANOW, &mine);
    taken_ = true;
    modes_taken = 1;
}

// Takes the terminal's size, and the view and the notice from it.
void TtyTerminal::take_size() {
    struct winsize ws {};
    if (ioctl(tty_out, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        update_.resize(ws.ws_row, ws.ws_col);
}

// Sends the update of the cells and the cursor, after the bytes owed, in
// one write. An update cut short by the program's end leaves the terminal
// unknown.
void TtyTerminal::send_update() {
    std::string out = std::move(prefix_);
    prefix_.clear();
    update_.encode(out, cells_, curx_, cury_);
    bool sent = write_frame(out.data(), out.size());
    entered_ = true;
    screen_entered = 1;
    if (!sent)
        update_.forget();
}

// Notes the cells and the cursor (absolute, 0-based) and sends the frame,
// unless the terminal is too small or given back.
void TtyTerminal::present(const SCRN_LOC *cells, int x, int y) {
    cells_ = cells;
    curx_ = x;
    cury_ = y;
    if (taken_ && !update_.too_small())
        send_update();
}

// The notice on a terminal too small for the view.
void TtyTerminal::draw_notice() {
    std::string out = std::move(prefix_);
    prefix_.clear();
    update_.notice(out);
    write_frame(out.data(), out.size());
    entered_ = true;
    screen_entered = 1;
}

// Takes the terminal's size anew and draws the whole frame, or the notice
// when the terminal is now smaller than the view.
void TtyTerminal::redraw_all() {
    take_size();
    update_.forget();
    if (!taken_)
        return;
    if (update_.too_small())
        draw_notice();
    else if (cells_ != nullptr)
        send_update();
}

// Whether a stop would hand the terminal to a shell that can continue the
// program. Not when the process group is orphaned: no ancestor of its own
// has a parent in another group of this session (a shell's job control),
// and the kernel drops a stop request there. Nor when a process of the group
// on the way up to that shell ignores SIGTSTP (a wrapper's trap "" TSTP): it
// would run on, the shell waiting on it, the terminal nobody's. The program
// then passes the stop over, as the kernel does, the terminal left as it is.
bool stop_hands_back() {
    pid_t session = getsid(0), group = getpgrp();
    pid_t parent = getppid();
    for (int depth = 0; depth < 64 && parent > 1; ++depth) {
        if (getsid(parent) != session)
            return false;
        if (getpgid(parent) != group)
            return true;
        PROCSTAT st;
        if (!READPROCSTAT(parent, st) || (st.SIGIGNORE & (1UL << (SIGTSTP - 1))) != 0)
            return false;
        parent = st.PPID;
    }
    return false;
}

// Gives the terminal back and stops the whole process group, as a shell's
// own stop does, so that a wrapper shell without job control stops with
// the program and the caller's shell gets its prompt back; on continue,
// takes the terminal again.
void TtyTerminal::suspend() {
    give_back();
    signal(SIGTSTP, SIG_DFL);
    kill(0, SIGTSTP);
    CATCHSIGNAL(SIGTSTP, on_tstp);
    resume(true);
}

// After a stop. A break or a fatal signal that is pending ends the program
// without the terminal (kill %1 is SIGTERM, then SIGCONT); otherwise the
// terminal is taken once the program is the foreground job: setting the
// modes from the background has the kernel stop the group (SIGTTOU) until
// the shell continues it in the foreground, and nothing is sent before.
// After a give-back the caller's modes and cursor are taken anew.
void TtyTerminal::resume(bool given_back) {
    for (;;) {
        continued = 0;
        if (BREAKPENDING)
            return;
        if (given_back)
            tcgetattr(tty_out, &caller_modes);
        struct termios mine = program_modes(caller_modes);
        if (tcsetattr(tty_out, TCSANOW, &mine) == 0)
            break;
        if (errno != EINTR) {
            // A background group no shell will continue: as a hang-up.
            BREAKPENDING = 1;
            return;
        }
    }
    continued = 0;
    taken_ = true;
    modes_taken = 1;
    prefix_ = entered_ ? caps_.rekeypad : caps_.enter;
    redraw_all();
}

// Whether a stop request, a continue or a resize waits to be carried out
// (its byte in the self-pipe may have been taken by a frame's write).
bool wake_owed() { return (suspend_asked && STOPSHELD == 0) || continued || resized; }

// Empties the self-pipe and carries out a stop request, a continue or a
// resize.
void TtyTerminal::handle_wake() {
    char buf[64];
    while (read(wake_pipe[0], buf, sizeof buf) > 0) {}
    // A stop waits, still asked, while the stop path holds stops.
    if (suspend_asked && STOPSHELD == 0) {
        suspend_asked = 0;
        // A stop that would not hand the terminal back is passed over.
        if (stop_hands_back()) {
            resized = 0;  // the redraw after the stop takes the size anew
            suspend();
        }
    }
    if (continued) {
        resized = 0;
        resume(false);
    }
    if (resized) {
        resized = 0;
        redraw_all();
    }
}

// The key decoder on this terminal's character set and terminfo key strings,
// made the first time it is asked for.
void TtyTerminal::start_keys() {
    if (keysready_)
        return;
    keys_ = KeyDecoder(utf8_);
    if (!utf8_) {
        // An 8-bit character set: each byte as the locale reads it. The C
        // locale reads none above 127; Latin-1 then stands.
        char32_t high[128] = {};
        bool any = false;
        for (int i = 0; i < 128; ++i) {
            wint_t wc = btowc(0x80 + i);
            high[i] = wc == WEOF ? 0 : static_cast<char32_t>(wc);
            any = any || wc != WEOF;
        }
        if (any)
            keys_.eightbit(high);
    }
    keys_.define([](const char *name) { return TtyCaps::string(name); });
    keysready_ = true;
}

// Reads one byte of the terminal into the decoder, and no more, so that
// what the program never needs stays in the terminal's queue for whoever
// reads it next. False when the terminal has hung up.
bool TtyTerminal::read_key_byte() {
    char b;
    ssize_t n = read(tty_in, &b, 1);
    if (n == 1) {
        if (queued_ > 0)
            --queued_;
        keys_.feed(std::string_view(&b, 1), monotonic_ns() / 1000000);
        return true;
    }
    queued_ = 0;
    // End of file and EIO are what a hung-up terminal reads as; any other
    // failure but an interruption leaves nothing more to read either.
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Whether a byte of the terminal is there to read at once. The poll also
// has the kernel move what a pseudo-terminal still holds into the queue;
// the count it then reports spares a poll for every byte of a paste.
bool TtyTerminal::input_waiting() {
    if (queued_ > 0)
        return true;
    struct pollfd fd = {tty_in, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN))
        return false;
    int n = 0;
    queued_ = ioctl(tty_in, FIONREAD, &n) == 0 && n > 0 ? n : 0;
    return true;
}

// Reads what is already typed into the decoder until a key is whole: true
// when waitkey will give one without waiting (or report a hang-up at
// once), false when it would have to wait.
bool TtyTerminal::keywaiting() {
    start_keys();
    for (;;) {
        keys_.expire(monotonic_ns() / 1000000);
        bool waiting = input_waiting();
        if (!update_.too_small() && keys_.ready() && (keys_.deadline() < 0 || !waiting))
            return true;
        if (!waiting)
            return false;
        if (!read_key_byte())
            return true;
    }
}

// The bytes already there go into the decoder as a key wait reads them, so
// that their keys wait for it in order; a few kilobytes at a time, so that a
// flood of input cannot hold the caller up. A hang-up is a break, as it is
// in a key wait.
bool TtyTerminal::ctrlc_typed() {
    // Nothing typed yet: the decoder's start waits for the first pause.
    if (!keysready_ && !input_waiting())
        return false;
    start_keys();
    long before = keys_.ctrlcs();
    for (int n = 0; n < 4096 && input_waiting(); ++n)
        if (!read_key_byte())
            return true;
    keys_.expire(monotonic_ns() / 1000000);
    return keys_.ctrlcs() > before;
}

// The next key, read byte by byte through the decoder. A key is given once
// nothing read is left half decoded, or nothing more is there yet: bytes
// that came together (Esc, then Esc [ A) are decoded together, whatever the
// program does before it asks for the next key. While the terminal is too
// small the keys are held, to act once it is large enough again. Only a
// hang-up ends the wait as a break: end of file or EIO on a read, or the
// terminal's poll reporting it gone.
int TtyTerminal::waitkey() {
    beat_ = 0;
    start_keys();
    for (;;) {
        if (BREAKPENDING)
            return KEY_WOKEN;
        int64_t now = monotonic_ns() / 1000000;
        keys_.expire(now);
        int k;
        if (!update_.too_small() && keys_.ready() && (keys_.deadline() < 0 || !input_waiting()) &&
            keys_.next(k))
            return k;
        int64_t due = keys_.deadline();
        int timeout = due < 0 ? -1 : due > now ? static_cast<int>(due - now) : 0;
        if (queued_ > 0 || wake_owed())
            timeout = 0;
        struct pollfd fds[2] = {{tty_in, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0)
            continue;  // a signal: the wake pipe or the break says which
        if ((fds[1].revents & POLLIN) || wake_owed())
            handle_wake();
        bool gone = false;
        if (fds[0].revents & POLLIN)
            gone = !read_key_byte();
        else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
            gone = true;
        if (gone) {
            BREAKPENDING = 1;
            return KEY_WOKEN;
        }
    }
}

// The terminal's own bell.
void TtyTerminal::bell() {
    if (entered_)
        write_frame(caps_.bel.data(), caps_.bel.size());
}

// A terminal has no pitch: a tone is the bell once, its end nothing.
void TtyTerminal::tone(unsigned hz) {
    if (hz > 0)
        bell();
}

// A pause that follows the last one within this long, with no key read
// between, keeps to the last one's beat.
constexpr int64_t BEAT_NS = 5000000;

// The kernel's timer wakes a sleeper up to some 0.2 ms late (more on a
// virtual machine): a pause sleeps until this long before its end and
// watches the clock for the rest, so that the frame after it is not late.
constexpr int64_t SPIN_NS = 300000;

// Waits ms milliseconds, to the microsecond. Pauses in a row (the banner's
// sixteen steps) are timed from the end of the one before, so that the
// drawing between them and the timer's lateness do not add up.
void TtyTerminal::delay(unsigned ms) {
    static const struct timespec NO_WAIT = {0, 0};
    int64_t now = monotonic_ns();
    int64_t start = beat_ != 0 && now - beat_ < BEAT_NS ? beat_ : now;
    int64_t end = start + static_cast<int64_t>(ms) * 1000000;
    beat_ = end;
    // The key decoder and the moves are made ready in the first pause, where
    // they cost no time.
    start_keys();
    caps_.warm();
    for (; now < end - SPIN_NS; now = monotonic_ns()) {
        int64_t left = end - SPIN_NS - now;
        struct timespec span = {static_cast<time_t>(left / 1000000000),
                                static_cast<long>(left % 1000000000)};
        struct pollfd fd = {wake_pipe[0], POLLIN, 0};
        // A resize during a pause is drawn at once; a break waits for the
        // next write or key read, its wake-up taken so as not to spin.
        if (ppoll(&fd, 1, wake_owed() ? &NO_WAIT : &span, nullptr) > 0 || wake_owed())
            handle_wake();
    }
    while (monotonic_ns() < end) {}
}

// Whether another process group has the terminal: the program runs in the
// background. A terminal that is not the controlling one (tcgetpgrp fails
// with ENOTTY, as under setsid) has no foreground; it is the program's.
bool in_background() {
    pid_t foreground = tcgetpgrp(tty_out);
    return foreground >= 0 && foreground != getpgrp();
}

// Gives the screen and the modes back, each only if it was taken: the
// caller's screen and cursor (or, with no alternate screen, the program's
// screen cleared), then the caller's modes. A terminal that takes no output
// keeps what it shows; the modes are set all the same. False when bytes
// were left unsent.
bool TtyTerminal::give_back() {
    prefix_.clear();
    update_.forget();
    if (in_background()) {
        // In the background the terminal is another job's: nothing is sent
        // or set, and the shell in the foreground keeps its own modes.
        entered_ = taken_ = false;
        screen_entered = 0;
        modes_taken = 0;
        return true;
    }
    bool sent = true;
    if (entered_) {
        entered_ = false;
        screen_entered = 0;
        sent = write_bounded(leave_.data(), leave_.size());
    }
    if (taken_) {
        taken_ = false;
        modes_taken = 0;
        tcsetattr(tty_out, TCSANOW, &caller_modes);
    }
    return sent;
}

// Sends standard error nowhere when it is the terminal: the stop's own line
// must not wait on a terminal that takes nothing, nor land on another job's
// screen.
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

// Gives the terminal back at the end. Ended in the background (kill %1),
// the stop's own line would land on another job's screen; on a terminal
// that took nothing, it would wait for ever: standard error, when it is this
// terminal, goes nowhere (the shell reports the end).
void TtyTerminal::restore() {
    if (in_background())
        quiet_stderr();
    if (!give_back())
        quiet_stderr();
}

constinit MoveCache the_moves;
TtyCaps the_caps(the_moves);
TtyTerminal the_terminal(the_caps);

}  // namespace

// Checks the terminal, sets the self-pipe and the signal handlers, reads
// the terminal's description, takes it and starts the console on it.
void CRT_START(const char *device) {
    if (device != nullptr) {
        int fd = ::open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "wrenlet: cannot open the terminal %s: %s\n",
                         VISIBLE(device).c_str(), std::strerror(errno));
            std::exit(1);
        }
        if (!isatty(fd)) {
            std::fprintf(stderr, "wrenlet: %s is not a terminal\n", VISIBLE(device).c_str());
            std::exit(1);
        }
        tty_in = tty_out = fd;
    } else if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "wrenlet: standard input and output must be a terminal\n");
        std::exit(1);
    }
    struct winsize ws {};
    if (ioctl(tty_out, TIOCGWINSZ, &ws) == 0 && (ws.ws_col < SCREEN_COLS || ws.ws_row < MINROWS)) {
        // The way out, with the larger of each: xterm's resize, or the window's own menu.
        int rows = ws.ws_row > MINROWS ? ws.ws_row : MINROWS;
        int cols = ws.ws_col > SCREEN_COLS ? ws.ws_col : SCREEN_COLS;
        std::fprintf(stderr,
                     "wrenlet: the terminal is %dx%d; it must be at least %dx%d "
                     "(try resize -s %d %d, or the window's size menu)\n",
                     ws.ws_col, ws.ws_row, SCREEN_COLS, MINROWS, rows, cols);
        std::exit(1);
    }
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "wrenlet: %s\n", std::strerror(errno));
        std::exit(1);
    }
    STOPSIGNALS(wake_pipe[1]);
    CATCHSIGNAL(SIGWINCH, on_winch);
    CATCHSIGNAL(SIGTSTP, on_tstp);
    CATCHSIGNAL(SIGCONT, on_cont);
    std::string why;
    if (!the_terminal.open(why)) {
        std::fprintf(stderr, "wrenlet: %s\n", why.c_str());
        std::exit(1);
    }
    ADDCRASHPROC(emergency_restore);
    CRT_INIT(&the_terminal, &the_terminal);
}
