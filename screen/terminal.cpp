// The real terminal behind the console, through ncursesw: the alternate
// screen, code page 437 glyphs, PC key codes, and waits that cost nothing
// until a key, a signal or a resize comes.
//
// Only this file touches ncurses.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "cp437.h"
#include "halt.h"
#include "terminal.h"

namespace {

// The self-pipe that wakes a waiting key read when a signal comes.
int wakepipe[2] = {-1, -1};
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t suspendasked = 0;

void on_break(int) {
    BREAKPENDING = 1;
    int saved = errno;
    if (write(wakepipe[1], "b", 1) < 0) {
    }
    errno = saved;
}

void on_winch(int) {
    resized = 1;
    int saved = errno;
    if (write(wakepipe[1], "w", 1) < 0) {
    }
    errno = saved;
}

// A stop request is carried out at the next wait, with the terminal given
// back first: ncurses' own handler would drop one that lands mid-update.
void on_tstp(int) {
    suspendasked = 1;
    int saved = errno;
    if (write(wakepipe[1], "s", 1) < 0) {
    }
    errno = saved;
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a signal must end a wait at once
    sigaction(sig, &sa, nullptr);
}

// ncurses' function keys as PC scan codes, or plain codes for the keys that
// are plain on a PC keyboard.
struct KeyMap {
    int curses;
    int event;
};
const KeyMap KEYMAP[] = {
    {KEY_UP, KEY_EXT | SCAN_UP},       {KEY_DOWN, KEY_EXT | SCAN_DOWN},
    {KEY_LEFT, KEY_EXT | SCAN_LEFT},   {KEY_RIGHT, KEY_EXT | SCAN_RIGHT},
    {KEY_PPAGE, KEY_EXT | SCAN_PGUP},  {KEY_NPAGE, KEY_EXT | SCAN_PGDN},
    {KEY_HOME, KEY_EXT | SCAN_HOME},   {KEY_END, KEY_EXT | SCAN_END},
    {KEY_FIND, KEY_EXT | SCAN_HOME},   {KEY_SELECT, KEY_EXT | SCAN_END},
    {KEY_A1, KEY_EXT | SCAN_HOME},     {KEY_C1, KEY_EXT | SCAN_END},
    {KEY_A3, KEY_EXT | SCAN_PGUP},     {KEY_C3, KEY_EXT | SCAN_PGDN},
    {KEY_IC, KEY_EXT | SCAN_INS},      {KEY_DC, KEY_EXT | SCAN_DEL},
    {KEY_F(11), KEY_EXT | SCAN_F11},   {KEY_F(12), KEY_EXT | SCAN_F12},
    {KEY_BACKSPACE, 8},                {KEY_ENTER, 13},
};

int map_function_key(int k) {
    if (k >= KEY_F(1) && k <= KEY_F(10))
        return KEY_EXT | (SCAN_F1 + (k - KEY_F(1)));
    for (const KeyMap &m : KEYMAP)
        if (m.curses == k)
            return m.event;
    return -1;
}

// PC colours in ncurses' order.
const short PCCOLOR[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                          COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Readable stand-ins for code page 437 where the locale has no Unicode.
chtype fallback_glyph(uint8_t b) {
    if (b >= 0x20 && b < 0x7F)
        return b;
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
    // Accented letters as their plain letters.
    static const char plain[] = "CueaaaaceeeiiiAAEaAooouuyOUc$$Pfaiounn";
    if (b >= 0x80 && b < 0x80 + sizeof plain - 1)
        return static_cast<unsigned char>(plain[b - 0x80]);
    return '?';
}

class CursesTerminal final : public Terminal, public Clock {
  public:
    bool open(std::string &why);
    void present(const SCRN_LOC *cells, int x, int y) override;
    int waitkey() override;
    void bell() override;
    void tone(unsigned hz) override;
    void restore() override;
    void delay(unsigned ms) override;

  private:
    SCREEN *screen_ = nullptr;
    bool utf8_ = false;
    bool colours_ = false;
    bool toosmall_ = false;
    int spurious_ = 0;
    SCRN_LOC frame_[SCREEN_CELLS];  // what the terminal shows
    int curx_ = 0, cury_ = 0;
    int64_t beat_ = 0;  // when the last pause ended, while no key was read since
    bool resumed_ = false;

    void draw_run(int i, int n);
    void send_frame();
    attr_t attrs_for(uint8_t at, short &pair);
    void handle_wake();
    void suspend();
    void redraw_all();
    int next_key();
    int swallow_sequence();
};

bool CursesTerminal::open(std::string &why) {
    const char *codeset = nl_langinfo(CODESET);
    utf8_ = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
        const char *t = std::getenv("TERM");
        why = std::string("cannot drive the terminal type \"") + (t ? t : "") + "\"";
        return false;
    }
    set_term(screen_);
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

attr_t CursesTerminal::attrs_for(uint8_t at, short &pair) {
    pair = 0;
    if (at == 0x07)
        return A_NORMAL;
    if (!colours_ && has_colors()) {
        start_color();
        use_default_colors();
        colours_ = true;
    }
    attr_t a = A_NORMAL;
    int fg = at & 0x0F, bg = (at >> 4) & 0x07;
    if (colours_) {
        bool bright16 = COLORS >= 16;
        short cfg = static_cast<short>(PCCOLOR[fg & 7] + (bright16 && (fg & 8) ? 8 : 0));
        if (!bright16 && (fg & 8))
            a |= A_BOLD;
        pair = static_cast<short>(1 + bg * 16 + fg);
        if (pair < COLOR_PAIRS)
            init_pair(pair, cfg, PCCOLOR[bg]);
        else
            pair = 0;
    } else {
        if (fg & 8)
            a |= A_BOLD;
        if (bg != 0)
            a |= A_REVERSE;
    }
    return a;
}

// Puts the cells [i, i + n) of one row into ncurses' screen, as they stand
// in the frame.
void CursesTerminal::draw_run(int i, int n) {
    int y = i / SCREEN_COLS, x = i % SCREEN_COLS;
    if (utf8_) {
        cchar_t run[SCREEN_COLS];
        for (int k = 0; k < n; ++k) {
            short pair = 0;
            attr_t a = attrs_for(frame_[i + k].AT, pair);
            wchar_t wch[2] = {static_cast<wchar_t>(CP437_GLYPH[frame_[i + k].CH]), 0};
            setcchar(&run[k], wch, a, pair, nullptr);
        }
        mvadd_wchnstr(y, x, run, n);
    } else {
        chtype run[SCREEN_COLS];
        for (int k = 0; k < n; ++k) {
            short pair = 0;
            attr_t a = attrs_for(frame_[i + k].AT, pair);
            run[k] = fallback_glyph(frame_[i + k].CH) | a | COLOR_PAIR(pair);
        }
        mvaddchnstr(y, x, run, n);
    }
}

// Has ncurses send its screen. ncurses writes out after every cursor move
// until it has once been suspended and resumed; so it is suspended before
// the first frame, which resumes it, and every frame then leaves in one
// write (the first one in some fifty otherwise).
void CursesTerminal::send_frame() {
    if (!resumed_) {
        endwin();
        resumed_ = true;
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
        if (!toosmall_)
            draw_run(start, i - start);
    }
    curx_ = x;
    cury_ = y;
    if (!toosmall_) {
        move(y, x);
        send_frame();
    }
}

void CursesTerminal::redraw_all() {
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resizeterm(ws.ws_row, ws.ws_col);
    toosmall_ = LINES < SCREEN_ROWS || COLS < SCREEN_COLS;
    erase();
    if (toosmall_) {
        mvaddstr(0, 0, "Wrenlet needs a terminal of 80x25 or more.");
        send_frame();
        return;
    }
    for (int row = 0; row < SCREEN_ROWS; ++row)
        draw_run(row * SCREEN_COLS, SCREEN_COLS);
    move(cury_, curx_);
    clearok(curscr, TRUE);
    send_frame();
}

// The parent of a process, from /proc; 0 when it cannot be read.
static pid_t parent_of(pid_t pid) {
    char path[32], buf[512];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything but the last ")".
    const char *end = std::strrchr(buf, ')');
    int ppid = 0;
    char state = 0;
    if (end == nullptr || std::sscanf(end + 1, " %c %d", &state, &ppid) != 2)
        return 0;
    return ppid;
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
    endwin();
    std::fflush(stdout);
    signal(SIGTSTP, SIG_DFL);
    kill(getpid(), SIGTSTP);
    install(SIGTSTP, on_tstp);
    redraw_all();
}

void CursesTerminal::handle_wake() {
    char buf[64];
    while (read(wakepipe[0], buf, sizeof buf) > 0) {
    }
    if (suspendasked) {
        suspendasked = 0;
        // A stop nobody could resume is ignored, the terminal left as it is.
        if (!group_orphaned()) {
            resized = 0;  // the redraw after the stop takes the size anew
            suspend();
        }
    }
    if (resized) {
        resized = 0;
        redraw_all();
    }
}

// Drops the rest of an escape sequence ncurses did not know, so that none
// of its bytes turn into keys.
int CursesTerminal::swallow_sequence() {
    wint_t wc;
    int r = get_wch(&wc);
    if (r == ERR)
        return 27;  // a lone Esc
    if (r == OK && (wc == '[' || wc == 'O')) {
        bool csi = wc == '[';
        while (get_wch(&wc) != ERR) {
            if (!csi || (wc >= 0x40 && wc <= 0x7E))
                break;
        }
    }
    return -1;
}

// One key from ncurses' buffer, mapped; -1 for none or a dropped key, -2
// when nothing is buffered.
int CursesTerminal::next_key() {
    wint_t wc;
    int r = get_wch(&wc);
    if (r == ERR)
        return -2;
    if (r == KEY_CODE_YES)
        return map_function_key(static_cast<int>(wc));
    if (wc == 27)
        return swallow_sequence();
    if (wc == 127)
        return 8;
    return UNICODE_TO_CP437(static_cast<char32_t>(wc));
}

int CursesTerminal::waitkey() {
    beat_ = 0;
    for (;;) {
        if (BREAKPENDING)
            return KEY_WOKEN;
        int k = next_key();
        if (k >= 0) {
            spurious_ = 0;
            return k;
        }
        if (k == -1)
            continue;
        struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wakepipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            continue;
        if (fds[1].revents & POLLIN)
            handle_wake();
        // A terminal that has gone away reads as endless nothing: that is a
        // hang-up, not a reason to spin.
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) ||
            ((fds[0].revents & POLLIN) && ++spurious_ > 64)) {
            BREAKPENDING = 1;
            return KEY_WOKEN;
        }
    }
}

void CursesTerminal::bell() { beep(); }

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
        struct timespec span = {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        struct pollfd fd = {wakepipe[0], POLLIN, 0};
        // A resize during a pause is drawn at once; a break waits for the
        // next write or key read, its wake-up taken so as not to spin.
        if (ppoll(&fd, 1, &span, nullptr) > 0)
            handle_wake();
    }
}

void CursesTerminal::restore() {
    if (screen_ == nullptr)
        return;
    curs_set(1);
    endwin();
    std::fflush(stdout);
    delscreen(screen_);
    screen_ = nullptr;
}

CursesTerminal theterminal;

}  // namespace

void CRT_START() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "wrenlet: standard input and output must be a terminal\n");
        std::exit(1);
    }
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && (ws.ws_col < SCREEN_COLS || ws.ws_row < SCREEN_ROWS)) {
        std::fprintf(stderr, "wrenlet: the terminal is %dx%d; it must be at least %dx%d\n",
                     ws.ws_col, ws.ws_row, SCREEN_COLS, SCREEN_ROWS);
        std::exit(1);
    }
    // Only the character set matters to the screen; loading every other
    // category of the locale would cost some forty system calls at start.
    std::setlocale(LC_CTYPE, "");
    if (pipe2(wakepipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "wrenlet: %s\n", std::strerror(errno));
        std::exit(1);
    }
    // Installed before ncurses starts, so that ncurses leaves these signals
    // to the program: its own handlers would end it without closing the port.
    install(SIGINT, on_break);
    install(SIGTERM, on_break);
    install(SIGHUP, on_break);
    install(SIGWINCH, on_winch);
    install(SIGTSTP, on_tstp);
    std::string why;
    if (!theterminal.open(why)) {
        std::fprintf(stderr, "wrenlet: %s\n", why.c_str());
        std::exit(1);
    }
    CRT_INIT(&theterminal, &theterminal);
}
