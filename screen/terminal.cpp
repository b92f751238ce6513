// The real terminal behind the console, through ncursesw: the alternate
// screen, code page 437 glyphs, PC key codes, and waits that cost nothing
// until a key, a signal or a resize comes.
//
// Only this file touches ncurses.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <langinfo.h>
#include <string>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "cp437.h"
#include "halt.h"
#include "keydecode.h"
#include "proc.h"
#include "terminal.h"

namespace {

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
// back first: ncurses' own handler would drop one that lands mid-update.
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

// Readable stand-ins for code page 437 where the locale has no Unicode.
chtype fallback_glyph(uint8_t b) {
    if (b >= 0x20 && b < 0x7F)
        return b;
    // clang-format off
    switch (CP437_GLYPH[b]) {
    case 0x2502: case 0x2551: return ACS_VLINE;
    case 0x2500: case 0x2550: return ACS_HLINE;
    case 0x2552: case 0x2553: case 0x2554: case 0x250C: return ACS_ULCORNER;
    case 0x2555: case 0x2556: case 0x2557: case 0x2510: return ACS_URCORNER;
    case 0x2558: case 0x2559: case 0x255A: case 0x2514: return ACS_LLCORNER;
    case 0x255B: case 0x255C: case 0x255D: case 0x2518: return ACS_LRCORNER;
    case 0x2564: case 0x2565: case 0x2566: case 0x252C: return ACS_TTEE;
    case 0x2567: case 0x2568: case 0x2569: case 0x2534: return ACS_BTEE;
    case 0x255E: case 0x255F: case 0x2560: case 0x251C: return ACS_LTEE;
    case 0x2561: case 0x2562: case 0x2563: case 0x2524: return ACS_RTEE;
    case 0x256A: case 0x256B: case 0x256C: case 0x253C: return ACS_PLUS;
    case 0x2591: case 0x2592: case 0x2593: return ACS_CKBOARD;
    case 0x2588: case 0x25A0: return ACS_BLOCK;
    case 0x2190: return '<';
    case 0x2192: return '>';
    case 0x2191: return '^';
    case 0x2193: return 'v';
    case 0x0020: case 0x00A0: return ' ';
    default: break;
    }
    // clang-format on
    // Accented letters as their plain letters.
    static const char plain[] = "CueaaaaceeeiiiAAEaAooouuyOUc$$Pfaiounn";
    if (b >= 0x80 && b < 0x80 + sizeof plain - 1)
        return static_cast<unsigned char>(plain[b - 0x80]);
    return '?';
}

// A terminfo string of the terminal in use, or null when it has none.
char *cap(const char *name) {
    char *s = tigetstr(name);
    return s == reinterpret_cast<char *>(-1) ? nullptr : s;
}

// A terminfo string as the bytes to send: its padding ($<5>, $<50/>...)
// dropped, which terminals of today do without; nothing when the terminal
// has no such string.
std::string render(const char *name) {
    std::string out;
    const char *s = cap(name);
    for (; s != nullptr && *s != '\0'; ++s) {
        const char *end = s[0] == '$' && s[1] == '<' ? std::strchr(s, '>') : nullptr;
        if (end != nullptr)
            s = end;
        else
            out += *s;
    }
    return out;
}

// Writes all the bytes to the terminal, past ncurses; async-signal-safe.
void write_direct(const char *bytes, size_t n) {
    while (n > 0) {
        ssize_t done = write(STDOUT_FILENO, bytes, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        bytes += done;
        n -= static_cast<size_t>(done);
    }
}

// A terminfo string blanked for a while, so that ncurses sends nothing for
// it; ncurses reads its strings where tigetstr shows them.
class HiddenCap {
  public:
    explicit HiddenCap(const char *name) : s_(cap(name)) {
        if (s_ != nullptr) {
            first_ = *s_;
            *s_ = '\0';
        }
    }
    ~HiddenCap() {
        if (s_ != nullptr)
            *s_ = first_;
    }
    HiddenCap(const HiddenCap &) = delete;
    HiddenCap &operator=(const HiddenCap &) = delete;

  private:
    char *s_;
    char first_ = '\0';
};

// What the crash restore needs, ready before any crash: the caller's modes
// and the bytes that give the screen back.
struct termios caller_modes;
char emergency[512];
size_t emergency_len = 0;
volatile sig_atomic_t term_taken = 0;

// The crash procedure: the caller's modes and screen back, with nothing but
// two system calls.
void emergency_restore() {
    if (!term_taken)
        return;
    term_taken = 0;
    write_direct(emergency, emergency_len);
    tcsetattr(STDOUT_FILENO, TCSANOW, &caller_modes);
}

class CursesTerminal final : public Terminal, public Clock {
  public:
    bool open(std::string &why);
    void present(const SCRN_LOC *cells, int x, int y) override;
    int waitkey() override;
    void bell() override;
    void tone(unsigned hz) override;
    void restore() override;
    bool ctrlc_typed() override;
    void delay(unsigned ms) override;

  private:
    SCREEN *screen_ = nullptr;
    bool utf8_ = false;
    bool too_small_ = false;
    KeyDecoder keys_;
    bool keysready_ = false;
    SCRN_LOC frame_[SCREEN_CELLS];  // what the terminal shows
    int curx_ = 0, cury_ = 0;
    int64_t beat_ = 0;  // when the last pause ended, while no key was read since
    bool resumed_ = false;
    bool altscreen_ = false;     // the terminal has an alternate screen
    std::string restorecursor_;  // rc: the caller's cursor, saved at start
    std::string clearscreen_;

    bool check_caps(std::string &why);
    void prepare_emergency();
    void give_back();
    void retake();
    void draw_run(int i, int n);
    void send_frame();
    void handle_wake();
    void suspend();
    void redraw_all();
    void start_keys();
    bool read_key_byte();
};

// Starts ncurses on standard input and output, in raw mode with keypad
// codes and reads that never block; false, with the reason, if it cannot.
bool CursesTerminal::open(std::string &why) {
    const char *codeset = nl_langinfo(CODESET);
    utf8_ = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    tcgetattr(STDOUT_FILENO, &caller_modes);
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
        const char *t = std::getenv("TERM");
        why = std::string("cannot drive the terminal type \"") + (t ? t : "") + "\"";
        return false;
    }
    set_term(screen_);
    if (!check_caps(why)) {
        // ncurses has changed the modes already; nothing has been sent.
        delscreen(screen_);
        screen_ = nullptr;
        tcsetattr(STDOUT_FILENO, TCSANOW, &caller_modes);
        return false;
    }
    // The caller's cursor is saved ahead of ncurses' start, which is still
    // in its buffer: the alternate screen's entry must not be what is saved.
    std::string save = render("sc");
    if (altscreen_)
        write_direct(save.data(), save.size());
    prepare_emergency();
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    meta(stdscr, TRUE);
    set_escdelay(25);
    leaveok(stdscr, FALSE);
    idlok(stdscr, TRUE);
    // Updates run to the end even with keys waiting: the next key is read
    // only once the frame is out anyway, and no poll per line is spent.
    typeahead(-1);
    // The first update clears the screen: the frame starts blank, as the
    // console does.
    for (SCRN_LOC &cell : frame_)
        cell = {' ', 0x07};
    return true;
}

// Refuses a terminal that cannot place the cursor, and notes what the start
// and the end can do: the alternate screen, the caller's cursor, a clear.
bool CursesTerminal::check_caps(std::string &why) {
    if (cap("cup") == nullptr) {
        const char *t = std::getenv("TERM");
        why = std::string("the terminal type \"") + (t ? t : "") +
              "\" cannot place the cursor; the picker needs one that can";
        return false;
    }
    const char *smcup = cap("smcup"), *rmcup = cap("rmcup");
    altscreen_ = smcup != nullptr && *smcup != '\0' && rmcup != nullptr && *rmcup != '\0';
    restorecursor_ = cap("sc") != nullptr ? render("rc") : "";
    clearscreen_ = render("clear");
    return true;
}

// The bytes a crash sends: attributes off, the cursor shown, the keypad
// left, then the alternate screen left and the caller's cursor back, or the
// program's screen cleared where there is no alternate screen.
void CursesTerminal::prepare_emergency() {
    std::string bytes = render("sgr0") + render("cnorm") + render("rmkx");
    bytes += altscreen_ ? render("rmcup") + restorecursor_ : clearscreen_;
    emergency_len = bytes.size() < sizeof emergency ? bytes.size() : 0;
    bytes.copy(emergency, emergency_len);
    term_taken = 1;
}

// Puts the cells [i, i + n) of one row into ncurses' screen, as they stand
// in the frame. Every cell has attribute 7 (TEXTATTR is taken from the blank
// screen and never changes), so all are drawn in the plain attribute.
void CursesTerminal::draw_run(int i, int n) {
    int y = i / SCREEN_COLS, x = i % SCREEN_COLS;
    if (utf8_) {
        cchar_t run[SCREEN_COLS];
        for (int k = 0; k < n; ++k) {
            wchar_t wch[2] = {static_cast<wchar_t>(CP437_GLYPH[frame_[i + k].CH]), 0};
            setcchar(&run[k], wch, A_NORMAL, 0, nullptr);
        }
        mvadd_wchnstr(y, x, run, n);
    } else {
        chtype run[SCREEN_COLS];
        for (int k = 0; k < n; ++k)
            run[k] = fallback_glyph(frame_[i + k].CH);
        mvaddchnstr(y, x, run, n);
    }
}

// Has ncurses send its screen. ncurses writes out after every cursor move
// until it has once been suspended and resumed; so it is suspended before
// the first frame, which resumes it, and every frame then leaves in one
// write (the first one in some fifty otherwise). The alternate screen's
// strings are blanked meanwhile: the screen entered at start stays on.
void CursesTerminal::send_frame() {
    if (!resumed_) {
        resumed_ = true;
        if (!isendwin()) {
            HiddenCap enter("smcup"), leave("rmcup");
            endwin();
            refresh();
            return;
        }
    }
    refresh();
}

// Takes the cells that changed into the frame, a run of a row at a time,
// and has ncurses send the difference.
void CursesTerminal::present(const SCRN_LOC *cells, int x, int y) {
    for (int i = 0; i < SCREEN_CELLS;) {
        if (cells[i].CH == frame_[i].CH && cells[i].AT == frame_[i].AT) {
            ++i;
            continue;
        }
        int start = i, rowend = (i / SCREEN_COLS + 1) * SCREEN_COLS;
        for (; i < rowend && (cells[i].CH != frame_[i].CH || cells[i].AT != frame_[i].AT); ++i)
            frame_[i] = cells[i];
        if (!too_small_)
            draw_run(start, i - start);
    }
    curx_ = x;
    cury_ = y;
    if (!too_small_) {
        move(y, x);
        send_frame();
    }
}

// Takes the terminal's size anew and draws the whole frame, or a notice
// when the terminal is now smaller than the screen.
void CursesTerminal::redraw_all() {
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resizeterm(ws.ws_row, ws.ws_col);
    too_small_ = LINES < SCREEN_ROWS || COLS < SCREEN_COLS;
    erase();
    if (too_small_) {
        mvaddstr(0, 0, "Wrenlet needs a terminal of 80x25 or more.\n");
        addstr("Keys typed now wait until it is that large.");
        send_frame();
        return;
    }
    for (int row = 0; row < SCREEN_ROWS; ++row)
        draw_run(row * SCREEN_COLS, SCREEN_COLS);
    move(cury_, curx_);
    clearok(curscr, TRUE);
    send_frame();
}

// The parent of a process; 0 when it cannot be read.
static pid_t parent_of(pid_t pid) {
    PROCSTAT st;
    return READPROCSTAT(pid, st) ? st.PPID : 0;
}

// Whether no process could continue a stop: the process group is orphaned
// when no ancestor of its own has a parent in another group of this session
// (a shell's job control). The kernel drops a stop request there, and so
// must the program, or it would leave the screen for nothing.
static bool group_orphaned() {
    pid_t session = getsid(0), group = getpgrp();
    pid_t parent = getppid();
    for (int depth = 0; depth < 64 && parent > 1; ++depth) {
        if (getsid(parent) != session)
            return true;
        if (getpgid(parent) != group)
            return false;
        parent = parent_of(parent);
    }
    return true;
}

// Gives the terminal back, stops the process as SIGTSTP would, and on
// SIGCONT takes the terminal again and draws the whole screen.
void CursesTerminal::suspend() {
    give_back();
    signal(SIGTSTP, SIG_DFL);
    kill(getpid(), SIGTSTP);
    CATCHSIGNAL(SIGTSTP, on_tstp);
    redraw_all();
}

// Empties the self-pipe and carries out a stop request or a resize.
void CursesTerminal::handle_wake() {
    char buf[64];
    while (read(wake_pipe[0], buf, sizeof buf) > 0) {}
    // A stop waits, still asked, while the stop path holds stops.
    if (suspend_asked && STOPSHELD == 0) {
        suspend_asked = 0;
        // A stop nobody could resume is ignored, the terminal left as it is.
        if (!group_orphaned()) {
            resized = 0;  // the redraw after the stop takes the size anew
            suspend();
            continued = 0;  // the suspend took the terminal again itself
        }
    }
    if (continued) {
        continued = 0;
        resized = 0;
        retake();
    }
    if (resized) {
        resized = 0;
        redraw_all();
    }
}

static int64_t monotonic_ns();

// The key decoder on this terminal's character set and terminfo key strings.
void CursesTerminal::start_keys() {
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
    keys_.define([](const char *name) -> const char * { return cap(name); });
    keysready_ = true;
}

// Reads one byte of the terminal into the decoder, and no more, so that
// what the program never needs stays in the terminal's queue for whoever
// reads it next. False when the terminal has hung up.
bool CursesTerminal::read_key_byte() {
    char b;
    ssize_t n = read(STDIN_FILENO, &b, 1);
    if (n == 1) {
        keys_.feed(std::string_view(&b, 1), monotonic_ns() / 1000000);
        return true;
    }
    // End of file and EIO are what a hung-up terminal reads as; any other
    // failure but an interruption leaves nothing more to read either.
    return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Whether a byte of the terminal is there to read at once.
static bool input_waiting() {
    struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
    return poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
}

// The bytes already there go into the decoder as a key wait reads them, so
// that their keys wait for it in order; a few kilobytes at a time, so that a
// flood of input cannot hold the caller up. A hang-up is a break, as it is
// in a key wait.
bool CursesTerminal::ctrlc_typed() {
    if (!keysready_)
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
int CursesTerminal::waitkey() {
    beat_ = 0;
    if (!keysready_)
        start_keys();
    for (;;) {
        if (BREAKPENDING)
            return KEY_WOKEN;
        int64_t now = monotonic_ns() / 1000000;
        keys_.expire(now);
        int k;
        if (!too_small_ && keys_.ready() && (keys_.deadline() < 0 || !input_waiting()) &&
            keys_.next(k))
            return k;
        int64_t due = keys_.deadline();
        int timeout = due < 0 ? -1 : due > now ? static_cast<int>(due - now) : 0;
        struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0)
            continue;  // a signal: the wake pipe or the break says which
        if (fds[1].revents & POLLIN)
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
void CursesTerminal::bell() { beep(); }

// A terminal has no pitch: a tone is the bell once, its end nothing.
void CursesTerminal::tone(unsigned hz) {
    if (hz > 0)
        beep();
}

// Nanoseconds on the monotonic clock.
static int64_t monotonic_ns() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A pause that follows the last one within this long, with no key read
// between, keeps to the last one's beat.
constexpr int64_t BEAT_NS = 5000000;

// Waits ms milliseconds, to the microsecond. Pauses in a row (the banner's
// sixteen steps) are timed from the end of the one before, so that the
// drawing between them and the timer's lateness do not add up.
void CursesTerminal::delay(unsigned ms) {
    int64_t now = monotonic_ns();
    int64_t start = beat_ != 0 && now - beat_ < BEAT_NS ? beat_ : now;
    int64_t end = start + static_cast<int64_t>(ms) * 1000000;
    beat_ = end;
    for (; now < end; now = monotonic_ns()) {
        int64_t left = end - now;
        struct timespec span = {static_cast<time_t>(left / 1000000000),
                                static_cast<long>(left % 1000000000)};
        struct pollfd fd = {wake_pipe[0], POLLIN, 0};
        // A resize during a pause is drawn at once; a break waits for the
        // next write or key read, its wake-up taken so as not to spin.
        if (ppoll(&fd, 1, &span, nullptr) > 0)
            handle_wake();
    }
}

// Leaves ncurses, and puts the caller's cursor back where the alternate
// screen was left: ncurses ends its exit with a CR, which loses the column.
void CursesTerminal::give_back() {
    endwin();
    std::fflush(stdout);
    if (altscreen_)
        write_direct(restorecursor_.data(), restorecursor_.size());
}

// After a stop: the program's modes, the keypad and the alternate screen
// again (ncurses sends them all when it resumes), and the whole screen.
void CursesTerminal::retake() {
    give_back();
    redraw_all();
}

// Gives the terminal back. Without an alternate screen the caller's screen
// cannot come back, so the program's is cleared rather than left standing.
void CursesTerminal::restore() {
    if (screen_ == nullptr)
        return;
    curs_set(1);
    give_back();
    if (!altscreen_)
        write_direct(clearscreen_.data(), clearscreen_.size());
    term_taken = 0;
    delscreen(screen_);
    screen_ = nullptr;
}

CursesTerminal the_terminal;

}  // namespace

// Checks the terminal, takes the locale's character set, sets the self-pipe
// and the signal handlers, starts ncurses and the console on it.
void CRT_START() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "wrenlet: standard input and output must be a terminal\n");
        std::exit(1);
    }
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 &&
        (ws.ws_col < SCREEN_COLS || ws.ws_row < SCREEN_ROWS)) {
        // The way out, with the larger of each: xterm's resize, or the window's own menu.
        int rows = ws.ws_row > SCREEN_ROWS ? ws.ws_row : SCREEN_ROWS;
        int cols = ws.ws_col > SCREEN_COLS ? ws.ws_col : SCREEN_COLS;
        std::fprintf(stderr,
                     "wrenlet: the terminal is %dx%d; it must be at least %dx%d "
                     "(try resize -s %d %d, or the window's size menu)\n",
                     ws.ws_col, ws.ws_row, SCREEN_COLS, SCREEN_ROWS, rows, cols);
        std::exit(1);
    }
    // Only the character set matters to the screen; loading every other
    // category of the locale would cost some forty system calls at start.
    std::setlocale(LC_CTYPE, "");
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "wrenlet: %s\n", std::strerror(errno));
        std::exit(1);
    }
    // Installed before ncurses starts, so that ncurses leaves these signals
    // to the program: its own handlers would end it without closing the port.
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
