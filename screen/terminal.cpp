// The real terminal behind the console, driven through terminfo alone: the
// alternate screen, code page 437 glyphs, PC key codes, and waits that cost
// nothing until a key, a signal or a resize comes.
//
// The output layer. shown_ holds what the terminal shows of the program's
// 80x25 screen, in the screen's own cells; a frame is the difference between
// the console's cells and shown_, built as one string (cursor moves chosen
// by their length, short gaps rewritten rather than moved over, erase to
// the end of a line, one scroll of a band of rows where that costs less)
// and written in one write. The terminal's own cursor is tracked while the
// frame is built and forgotten wherever the terminal may not agree: after a
// write into its last column, after a scroll region is set.
//
// The view. A terminal of 25 rows or more shows the screen's rows 1 to 25
// at its top; one of 24 rows shows rows 2 to 25 (the list frame's top
// border is the one row not seen). The program's screen stays 80x25.
//
// Only this file touches terminfo (the tinfo part of ncurses: setupterm,
// tigetstr, tigetflag, tiparm).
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

// Last: term.h names every capability, and more, as a macro.
#include <term.h>
#undef bell
#undef lines
#undef columns
#undef tone

namespace {

// The terminal's descriptors: standard input and output, or both one
// descriptor of a named device (standard input and output then left alone).
int tty_in = STDIN_FILENO;
int tty_out = STDOUT_FILENO;

// The smallest terminal the picker runs on: 80x24 shows the screen's rows
// 2 to 25.
constexpr int MINROWS = SCREEN_ROWS - 1;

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

// ---------------------------------------------------------------- terminfo

// A terminfo string of the terminal in use, or null when it has none.
char *cap(const char *name) {
    char *s = tigetstr(name);
    return s == reinterpret_cast<char *>(-1) ? nullptr : s;
}

// A terminfo flag of the terminal in use.
bool flag(const char *name) { return tigetflag(name) > 0; }

// A terminfo string as the bytes to send: its padding ($<5>, $<50/>...)
// dropped, which terminals of today do without.
std::string unpadded(const char *s) {
    std::string out;
    for (; s != nullptr && *s != '\0'; ++s) {
        const char *end = s[0] == '$' && s[1] == '<' ? std::strchr(s, '>') : nullptr;
        if (end != nullptr)
            s = end;
        else
            out += *s;
    }
    return out;
}

// Whether a parameterised string takes only numbers: none of its
// conversions prints a text (%s, or %s behind flags and a width) or takes a
// text's length (%l), which tiparm would read the numbers as pointers for.
bool takes_numbers(const char *s) {
    for (; s != nullptr && *s != '\0'; ++s) {
        if (*s != '%' || s[1] == '\0')
            continue;
        char c = *++s;
        if (c == 's' || c == 'l')
            return false;
        if (c == ':' || c == '.' || c == '#' || c == ' ' || (c >= '0' && c <= '9')) {
            while (*s != '\0' && std::strchr(":-+# .0123456789", *s) != nullptr)
                ++s;
            if (*s == 's')
                return false;
            if (*s == '\0')
                return true;
        } else if ((c == 'p' || c == 'P' || c == 'g') && s[1] != '\0') {
            ++s;  // the parameter or variable
        } else if (c == '\'' && s[1] != '\0' && s[2] != '\0') {
            s += 2;  // a character constant
        } else if (c == '{') {
            while (s[1] != '\0' && *s != '}')
                ++s;
        }
    }
    return true;
}

// A capability's bytes; nothing when the terminal has no such string.
std::string render(const char *name) { return unpadded(cap(name)); }

// A parameterised string with its parameters in place; "" when the
// terminal has none.
std::string param(const char *s, int a, int b = 0) {
    return s == nullptr ? std::string() : unpadded(tiparm(s, a, b));
}

// The vt100 line-drawing letter (as acsc names them) that stands for a
// code page 437 box or block glyph; 0 for any other glyph.
char acs_letter(char32_t u) {
    // clang-format off
    switch (u) {
    case 0x2502: case 0x2551: return 'x';
    case 0x2500: case 0x2550: return 'q';
    case 0x2552: case 0x2553: case 0x2554: case 0x250C: return 'l';
    case 0x2555: case 0x2556: case 0x2557: case 0x2510: return 'k';
    case 0x2558: case 0x2559: case 0x255A: case 0x2514: return 'm';
    case 0x255B: case 0x255C: case 0x255D: case 0x2518: return 'j';
    case 0x2564: case 0x2565: case 0x2566: case 0x252C: return 'w';
    case 0x2567: case 0x2568: case 0x2569: case 0x2534: return 'v';
    case 0x255E: case 0x255F: case 0x2560: case 0x251C: return 't';
    case 0x2561: case 0x2562: case 0x2563: case 0x2524: return 'u';
    case 0x256A: case 0x256B: case 0x256C: case 0x253C: return 'n';
    case 0x2591: case 0x2592: case 0x2593: return 'a';
    case 0x2588: case 0x25A0: return '0';
    default: return 0;
    }
    // clang-format on
}

// The plain ASCII a line-drawing letter falls back to.
char acs_ascii(char letter) {
    switch (letter) {
    case 'x': return '|';
    case 'q': return '-';
    case 'a': return ':';
    case '0': return '#';
    default: return '+';
    }
}

// Readable ASCII for a glyph that is neither ASCII nor line drawing.
char plain_glyph(uint8_t b) {
    switch (CP437_GLYPH[b]) {
    case 0x2190: return '<';
    case 0x2192: return '>';
    case 0x2191: return '^';
    case 0x2193: return 'v';
    case 0x0020:
    case 0x00A0: return ' ';
    default: break;
    }
    // Accented letters as their plain letters.
    static const char plain[] = "CueaaaaceeeiiiAAEaAooouuyOUc$$Pfaiounn";
    if (b >= 0x80 && b < 0x80 + sizeof plain - 1)
        return plain[b - 0x80];
    return '?';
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

// A piece of the give-back's bytes, and its rank for the crash restore's
// room: 0 first.
struct Piece {
    std::string bytes;
    int rank;
};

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

// How one code page 437 character is drawn: its bytes, and whether they
// are sent in the terminal's alternate character set.
struct Glyph {
    char bytes[4];
    uint8_t len;
    bool acs;
};

// tiparm's results for one string, kept by their parameter: tiparm reads
// its string anew at every call, and a frame asks for hundreds of moves.
// Parameters from 0 up to A and B are kept. All zero until used, so that
// it costs no file space and no page until then.
template <int A, int B>
class ParamCache {
  public:
    // The string with the parameters in place, as bytes; "" for none. A
    // result out of the kept range lasts until the next such one.
    std::string_view get(const char *s, int a, int b = 0) {
        if (s == nullptr)
            return "";
        if (a < 0 || b < 0 || a > A || b > B)
            return spare(unpadded(tiparm(s, a, b)));
        Entry &e = kept_[a][b];
        if (e.len == 0) {
            std::string r = unpadded(tiparm(s, a, b));
            if (r.size() >= sizeof e.bytes)
                return spare(std::move(r));
            e.len = static_cast<uint8_t>(r.size() + 1);
            r.copy(e.bytes, r.size());
        }
        return std::string_view(e.bytes, e.len - 1u);
    }

  private:
    struct Entry {
        uint8_t len;  // the length plus one; 0 until asked for
        char bytes[15];
    };
    Entry kept_[A + 1][B + 1] = {};
    std::string *spare_ = nullptr;  // made on first use: nothing to set at start
    std::string_view spare(std::string r) {
        if (spare_ == nullptr)
            spare_ = new std::string;
        *spare_ = std::move(r);
        return *spare_;
    }
};

// The moves' strings, kept. Constant-initialised, so that they cost
// nothing at start and their pages only once used. Each has its own spare
// string: a move compares the three's results side by side.
constinit ParamCache<SCREEN_ROWS, SCREEN_COLS> cup_strings;
constinit ParamCache<SCREEN_COLS, 0> cuf_strings, hpa_strings;

// The frame being built: its bytes, and where the terminal's cursor and
// character set will stand after them (-1: the cursor is not known).
struct Pen {
    std::string out;
    int x = -1, y = -1;
    bool acs = false;
};

// Room for a move made of two strings.
struct Scratch {
    char bytes[32];
};

class TtyTerminal final : public Terminal, public Clock {
  public:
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
    bool too_small_ = false;
    KeyDecoder keys_;
    bool keysready_ = false;
    bool moves_warm_ = false;  // every cursor move's string is kept already
    int queued_ = 0;           // bytes known to wait in the terminal's input queue
    int64_t beat_ = 0;         // when the last pause ended, while no key was read since

    // The terminal's capabilities, as bytes or as the strings tiparm takes.
    const char *cup_ = nullptr, *csr_ = nullptr, *cuf_ = nullptr, *hpa_ = nullptr;
    const char *indn_ = nullptr, *rin_ = nullptr;
    std::string cuf1_, cub1_, cud1_, cr_, el_, clear_, ind_, ri_, bel_;
    std::string smacs_, rmacs_, rmam_, smam_, ich1_, smir_, rmir_;
    bool am_ = false, xenl_ = false;
    bool altscreen_ = false;        // the terminal has an alternate screen
    bool maybe_altscreen_ = false;  // one that may pass it over (GNU screen)
    std::string enter_;             // the caller's cursor saved, alternate screen, keypad
    std::string leave_;             // attributes, cursor, keypad, the caller's screen back
    std::string rekeypad_;          // the keypad and character set again, after a stop
    Glyph glyph_[256];

    // The terminal's size and the view of the screen on it.
    int rows_ = SCREEN_ROWS, cols_ = SCREEN_COLS;
    int top_ = 0;             // the screen row on the terminal's first row
    int view_ = SCREEN_ROWS;  // screen rows shown
    SCRN_LOC shown_[SCREEN_CELLS];
    bool shown_known_ = false;  // false: the next frame clears the terminal first
    int tx_ = -1, ty_ = -1;     // the terminal's cursor after the last frame
    std::string prefix_;        // bytes owed ahead of the next frame
    bool entered_ = false;      // enter_ went out: the program's screen is up
    bool taken_ = false;        // the program's modes are set
    const SCRN_LOC *cells_ = nullptr;
    int curx_ = 0, cury_ = 0;

    bool check_caps(std::string &why);
    void build_glyphs();
    void prepare_sequences();
    void take_modes();
    bool give_back();
    void resume(bool given_back);
    void take_size();
    std::string_view move_bytes(const Pen &p, int y, int x, Scratch &scratch) const;
    void move(Pen &p, int y, int x) const;
    void set_acs(Pen &p, bool acs) const;
    void put(Pen &p, int y, int x, uint8_t ch) const;
    void put_corner(Pen &p, int y, int x, const SCRN_LOC *row) const;
    void draw_row(Pen &p, int y, const SCRN_LOC *want, const SCRN_LOC *have) const;
    void draw_rows(Pen &p, const SCRN_LOC *cells, const SCRN_LOC *have) const;
    bool scroll(Pen &p, int top, int bot, int d) const;
    void best_scroll(const SCRN_LOC *cells, int &top, int &bot, int &d) const;
    void send_frame();
    void draw_notice();
    void handle_wake();
    void suspend();
    void redraw_all();
    void start_keys();
    void warm_moves();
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
    const char *t = std::getenv("TERM");
    std::string type = VISIBLE(t ? t : "");
    int err = 0;
    if (setupterm(nullptr, tty_out, &err) != 0) {
        why = "cannot drive the terminal type \"" + type + "\"";
        return false;
    }
    if (!check_caps(why)) {
        why = "the terminal type \"" + type + "\"" + why;
        return false;
    }
    build_glyphs();
    prepare_sequences();
    take_size();
    // Pauses end on time (the banner's beat), not up to the default 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    tcgetattr(tty_out, &caller_modes);
    take_modes();
    prefix_ = enter_;
    return true;
}

// Refuses a terminal that cannot place the cursor, and notes what the
// frames and the start and end can use.
bool TtyTerminal::check_caps(std::string &why) {
    cup_ = cap("cup");
    if (cup_ == nullptr) {
        why = " cannot place the cursor; the picker needs one that can";
        return false;
    }
    csr_ = cap("csr");
    cuf_ = cap("cuf");
    hpa_ = cap("hpa");
    indn_ = cap("indn");
    rin_ = cap("rin");
    cuf1_ = render("cuf1");
    cub1_ = render("cub1");
    cud1_ = render("cud1");
    cr_ = render("cr");
    el_ = render("el");
    clear_ = render("clear");
    ind_ = render("ind");
    ri_ = render("ri");
    bel_ = render("bel");
    rmam_ = render("rmam");
    smam_ = render("smam");
    ich1_ = render("ich1");
    if (ich1_.empty())
        ich1_ = param(cap("ich"), 1);
    smir_ = render("smir");
    rmir_ = render("rmir");
    // A move that takes text, not numbers, would have tiparm read the
    // numbers as pointers.
    for (const char *name : {"cup", "csr", "cuf", "hpa", "indn", "rin", "ich"})
        if (!takes_numbers(cap(name))) {
            why = std::string(" has a ") + name +
                  " that takes text where the picker gives it numbers; the picker cannot use it";
            return false;
        }
    am_ = flag("am");
    xenl_ = flag("xenl");
    const char *smcup = cap("smcup"), *rmcup = cap("rmcup");
    altscreen_ = smcup != nullptr && *smcup != '\0' && rmcup != nullptr && *rmcup != '\0';
    // GNU screen passes the alternate screen over unless told to (altscreen
    // on), and nothing says which.
    maybe_altscreen_ = std::getenv("STY") != nullptr;
    return true;
}

// Each code page 437 byte's bytes on this terminal: UTF-8 under a UTF-8
// locale; otherwise ASCII as it is, the box and block glyphs through the
// alternate character set where the terminal has one (else ASCII lines and
// corners), and the rest as readable ASCII.
void TtyTerminal::build_glyphs() {
    char acsmap[128] = {};
    const char *acsc = cap("acsc");
    bool acs = !utf8_ && acsc != nullptr && cap("smacs") != nullptr && cap("rmacs") != nullptr;
    for (const char *s = acs ? acsc : ""; s[0] != '\0' && s[1] != '\0'; s += 2)
        if (static_cast<unsigned char>(s[0]) < 128)
            acsmap[static_cast<unsigned char>(s[0])] = s[1];
    if (acs) {
        smacs_ = render("smacs");
        rmacs_ = render("rmacs");
    }
    for (int b = 0; b < 256; ++b) {
        Glyph &g = glyph_[b];
        g = {{0, 0, 0, 0}, 1, false};
        char32_t u = CP437_GLYPH[b];
        if (utf8_) {
            std::string s = UTF8(u);
            g.len = static_cast<uint8_t>(s.size());
            s.copy(g.bytes, s.size());
        } else if (b >= 0x20 && b < 0x7F) {
            g.bytes[0] = static_cast<char>(b);
        } else if (char letter = acs_letter(u); letter != 0) {
            g.acs = acsmap[static_cast<unsigned char>(letter)] != 0;
            g.bytes[0] = g.acs ? acsmap[static_cast<unsigned char>(letter)] : acs_ascii(letter);
        } else {
            g.bytes[0] = plain_glyph(static_cast<uint8_t>(b));
        }
    }
}

// The bytes that take and give back the screen. Taking it: the caller's
// cursor saved, the alternate screen, the keypad's transmit mode, the
// alternate character set made ready. Giving it back: attributes off, the
// cursor shown, the keypad left, then the alternate screen left and the
// caller's cursor back, or, with no alternate screen, the program's screen
// cleared so that no picker is left behind. Where the alternate screen may
// be passed over, the program's screen is cleared and the cursor homed
// before it is left: on the caller's screen if it was passed over, on the
// alternate screen, which then gives the caller's back, if not. The crash
// restore sends the same bytes.
void TtyTerminal::prepare_sequences() {
    std::string keypad = render("smkx") + (smacs_.empty() ? "" : render("enacs"));
    enter_ = (altscreen_ ? render("sc") + render("smcup") : "") + keypad;
    rekeypad_ = keypad;
    // The give-back's pieces in their order, each with its rank for the
    // crash restore's room.
    std::string screen = altscreen_ ? render("rmcup") : "";
    std::vector<Piece> pieces = {{render("sgr0"), 2}, {render("cnorm"), 1}, {render("rmkx"), 4}};
    if (altscreen_ && maybe_altscreen_)
        pieces.insert(pieces.end(), {{clear_, 5}, {screen, 0}});
    else if (altscreen_)
        pieces.insert(pieces.end(), {{screen, 0}, {cap("sc") != nullptr ? render("rc") : "", 3}});
    else
        pieces.push_back({clear_, 0});
    leave_.clear();
    for (const Piece &p : pieces)
        leave_ += p.bytes;
    keep_for_crash(pieces);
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
    if (ioctl(tty_out, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows_ = ws.ws_row;
        cols_ = ws.ws_col;
    }
    too_small_ = cols_ < SCREEN_COLS || rows_ < MINROWS;
    top_ = rows_ >= SCREEN_ROWS ? 0 : SCREEN_ROWS - rows_;
    view_ = SCREEN_ROWS - top_;
}

// ---------------------------------------------------------------- frames

bool same(const SCRN_LOC &a, const SCRN_LOC &b) { return a.CH == b.CH && a.AT == b.AT; }
bool blank(const SCRN_LOC &c) { return c.CH == ' ' || c.CH == 0; }

// The shortest bytes that move the cursor from where the pen stands to the
// terminal cell (x, y): an absolute move, or a move along the row, or CR
// and a line down, whichever is shortest.
std::string_view TtyTerminal::move_bytes(const Pen &p, int y, int x, Scratch &scratch) const {
    if (p.y == y && p.x == x)
        return "";
    std::string_view best = cup_strings.get(cup_, y, x);
    auto consider = [&](std::string_view s) {
        if (!s.empty() && s.size() < best.size())
            best = s;
    };
    // A string some times over, then another, in the scratch space.
    auto joined = [&](std::string_view a, int times, std::string_view b) -> std::string_view {
        size_t n = 0;
        for (int k = 0; k < times; ++k, n += a.size())
            if (n + a.size() > sizeof scratch.bytes)
                return "";
            else
                a.copy(scratch.bytes + n, a.size());
        if (n + b.size() > sizeof scratch.bytes)
            return "";
        b.copy(scratch.bytes + n, b.size());
        return std::string_view(scratch.bytes, n + b.size());
    };
    if (p.y == y && p.x >= 0) {
        if (x > p.x)
            consider(x - p.x == 1 && !cuf1_.empty() ? std::string_view(cuf1_)
                                                    : cuf_strings.get(cuf_, x - p.x));
        else if (p.x - x <= 4 && !cub1_.empty())
            consider(joined(cub1_, p.x - x, ""));
        if (x == 0)
            consider(cr_);
        consider(hpa_strings.get(hpa_, x));
    } else if (p.y >= 0 && p.x >= 0 && y == p.y + 1 && !cud1_.empty()) {
        if (x == p.x)
            consider(cud1_);
        else if (x == 0 && !cr_.empty())
            consider(joined(cr_, 1, cud1_));
    }
    return best;
}

// Moves the pen's cursor to (x, y).
void TtyTerminal::move(Pen &p, int y, int x) const {
    Scratch scratch;
    p.out += move_bytes(p, y, x, scratch);
    p.x = x;
    p.y = y;
}

// Switches the pen to the alternate character set or back to the plain one,
// if it is not there already.
void TtyTerminal::set_acs(Pen &p, bool acs) const {
    if (acs == p.acs)
        return;
    p.out += acs ? smacs_ : rmacs_;
    p.acs = acs;
}

// Writes one glyph at (x, y). A glyph in the terminal's last column leaves
// the cursor where terminals disagree (held at the margin, or wrapped), so
// it is forgotten there.
void TtyTerminal::put(Pen &p, int y, int x, uint8_t ch) const {
    if (p.x != x || p.y != y)
        move(p, y, x);
    const Glyph &g = glyph_[ch];
    set_acs(p, g.acs);
    p.out.append(g.bytes, g.len);
    p.x = x + 1;
    if (p.x >= cols_)
        p.x = p.y = -1;
}

// The terminal's bottom-right cell, where a terminal that wraps at once
// (auto margins without the xenl glitch) would scroll the whole screen:
// written with the margins off, or before its left neighbour that is then
// inserted ahead of it; left as it is on a terminal that can do neither.
void TtyTerminal::put_corner(Pen &p, int y, int x, const SCRN_LOC *row) const {
    if (!am_ || xenl_) {
        put(p, y, x, row[x].CH);
        return;
    }
    if (!rmam_.empty() && !smam_.empty()) {
        move(p, y, x);
        p.out += rmam_;
        put(p, y, x, row[x].CH);
        p.out += smam_;
        p.x = p.y = -1;
        return;
    }
    bool insert = !ich1_.empty() || (!smir_.empty() && !rmir_.empty());
    if (!insert || x == 0)
        return;
    put(p, y, x - 1, row[x].CH);
    move(p, y, x - 1);
    if (!ich1_.empty()) {
        p.out += ich1_;
        put(p, y, x - 1, row[x - 1].CH);
    } else {
        p.out += smir_;
        put(p, y, x - 1, row[x - 1].CH);
        p.out += rmir_;
    }
    p.x = p.y = -1;
}

// Draws one row of the view: the cells of want that differ from have. A
// short gap between two changes is written over again when that is
// shorter than the move across it; blanks to the row's end are erased
// when that is shorter than writing them.
void TtyTerminal::draw_row(Pen &p, int y, const SCRN_LOC *want, const SCRN_LOC *have) const {
    int last = SCREEN_COLS - 1;  // the last cell that is not blank
    while (last >= 0 && blank(want[last]))
        --last;
    int lastchange = SCREEN_COLS - 1;
    while (lastchange >= 0 && same(want[lastchange], have[lastchange]))
        --lastchange;
    for (int x = 0; x <= lastchange; ++x) {
        if (same(want[x], have[x]))
            continue;
        if (x > last && !el_.empty() && lastchange - x + 1 > static_cast<int>(el_.size())) {
            move(p, y, x);
            set_acs(p, false);
            p.out += el_;
            return;
        }
        if (p.y == y && p.x >= 0 && p.x < x && x - p.x <= 8) {
            Scratch scratch;
            size_t moving = move_bytes(p, y, x, scratch).size(), over = 0;
            bool acs = p.acs;
            for (int k = p.x; k < x && over <= moving; ++k) {
                const Glyph &g = glyph_[want[k].CH];
                if (g.acs != acs)
                    over += (g.acs ? smacs_ : rmacs_).size();
                acs = g.acs;
                over += g.len;
            }
            for (int k = p.x; over <= moving && k < x; ++k)
                put(p, y, k, want[k].CH);
        }
        if (y == rows_ - 1 && x == cols_ - 1)
            put_corner(p, y, x, want);
        else
            put(p, y, x, want[x].CH);
    }
}

// Draws every row of the view from have to the cells.
void TtyTerminal::draw_rows(Pen &p, const SCRN_LOC *cells, const SCRN_LOC *have) const {
    for (int y = 0; y < view_; ++y) {
        int at = (y + top_) * SCREEN_COLS;
        draw_row(p, y, cells + at, have + at);
    }
}

// Scrolls the view's rows top..bot by d (up when d > 0) through a scroll
// region; false when the terminal cannot.
bool TtyTerminal::scroll(Pen &p, int top, int bot, int d) const {
    if (csr_ == nullptr ||
        (d > 0 ? ind_.empty() && indn_ == nullptr : ri_.empty() && rin_ == nullptr))
        return false;
    int n = d > 0 ? d : -d;
    set_acs(p, false);
    p.out += param(csr_, top, bot);
    p.x = p.y = -1;
    move(p, d > 0 ? bot : top, 0);
    const std::string &one = d > 0 ? ind_ : ri_;
    std::string many = param(d > 0 ? indn_ : rin_, n);
    std::string each;
    for (int k = 0; k < n && !one.empty(); ++k)
        each += one;
    p.out += !many.empty() && (each.empty() || many.size() < each.size()) ? many : each;
    p.out += param(csr_, 0, rows_ - 1);
    p.x = p.y = -1;
    return true;
}

// A row's cells on every fourth column, hashed; 0 when they are all blank.
uint32_t sample(const SCRN_LOC *row) {
    uint32_t h = 0;
    bool any = false;
    for (int x = 2; x < SCREEN_COLS; x += 4) {
        any = any || !blank(row[x]);
        h = (h ^ (row[x].CH | row[x].AT << 8)) * 16777619u;
    }
    return any ? h | 1 : 0;
}

// The band of view rows and the distance whose scroll leaves the most
// cells in place, from the cells that would match after it against those
// that match now; d is 0 when no scroll gains.
void TtyTerminal::best_scroll(const SCRN_LOC *cells, int &top, int &bot, int &d) const {
    // The cells that match, counted on every fourth column: the count only
    // picks the scroll to try, the frames' lengths decide.
    auto matches = [&](int y, int from) {
        const SCRN_LOC *a = cells + (y + top_) * SCREEN_COLS;
        const SCRN_LOC *b = shown_ + (from + top_) * SCREEN_COLS;
        int n = 0;
        for (int x = 2; x < SCREEN_COLS; x += 4)
            n += same(a[x], b[x]);
        return n * 4;
    };
    int now[SCREEN_ROWS], changed = 0;
    uint32_t want[SCREEN_ROWS], have[SCREEN_ROWS];  // a row's sampled cells, hashed; 0: blank
    for (int y = 0; y < view_; ++y) {
        now[y] = matches(y, y);
        changed += SCREEN_COLS - now[y];
        want[y] = sample(cells + (y + top_) * SCREEN_COLS);
        have[y] = sample(shown_ + (y + top_) * SCREEN_COLS);
    }
    int best = SCREEN_COLS;  // a scroll costs a few rows' worth of moves; it must gain more
    d = 0;
    if (changed <= best)
        return;  // no scroll can gain more cells than have changed
    for (int shift = 1 - view_; shift < view_; ++shift) {
        // Only a distance at which two rows that are not blank come back
        // whole is looked into.
        int back = 0;
        for (int y = std::max(0, -shift); y < std::min(view_, view_ - shift) && back < 2; ++y)
            back += want[y] != 0 && want[y] == have[y + shift];
        if (shift == 0 || back < 2)
            continue;
        // The rows y whose old row y + shift is on the view; the best band
        // of them by gain (Kadane).
        int lo = std::max(0, -shift), hi = std::min(view_, view_ - shift);
        int sum = 0, start = lo;
        for (int y = lo; y < hi; ++y) {
            if (sum <= 0) {
                sum = 0;
                start = y;
            }
            sum += matches(y, y + shift) - now[y];
            if (sum > best) {
                best = sum;
                d = shift;
                top = shift > 0 ? start : start + shift;
                bot = shift > 0 ? y + shift : y;
            }
        }
    }
}

// Sends the difference between the cells and what the terminal shows, then
// the cursor, in one write.
void TtyTerminal::send_frame() {
    Pen p;
    p.out = std::move(prefix_);
    prefix_.clear();
    p.x = tx_;
    p.y = ty_;
    bool cleared = !shown_known_;
    if (cleared) {
        if (!clear_.empty()) {
            p.out += clear_;
            for (SCRN_LOC &c : shown_)
                c = {' ', 0x07};
            p.x = p.y = 0;
        } else {
            for (SCRN_LOC &c : shown_)
                c = {0, 0};  // no cell is known: every one is drawn
            p.x = p.y = -1;
        }
    }
    Pen plain = p;
    plain.out.reserve(4 * SCREEN_CELLS);  // a whole screen of box glyphs, grown no more
    draw_rows(plain, cells_, shown_);
    if (!cleared) {
        int top = 0, bot = 0, d = 0;
        best_scroll(cells_, top, bot, d);
        Pen scrolled = p;
        if (d != 0 && scroll(scrolled, top, bot, d)) {
            scrolled.out.reserve(4 * SCREEN_CELLS);
            SCRN_LOC moved[SCREEN_CELLS];
            std::copy(shown_, shown_ + SCREEN_CELLS, moved);
            for (int y = top; y <= bot; ++y) {
                int from = y + d;
                SCRN_LOC *row = moved + (y + top_) * SCREEN_COLS;
                for (int x = 0; x < SCREEN_COLS; ++x)
                    row[x] = from >= top && from <= bot ? shown_[(from + top_) * SCREEN_COLS + x]
                                                        : SCRN_LOC{' ', 0x07};
            }
            draw_rows(scrolled, cells_, moved);
            if (scrolled.out.size() < plain.out.size())
                plain = std::move(scrolled);
        }
    }
    set_acs(plain, false);
    int y = cury_ - top_;
    move(plain, y < 0 ? 0 : y, curx_);
    bool sent = write_frame(plain.out.data(), plain.out.size());
    entered_ = true;
    screen_entered = 1;
    std::copy(cells_, cells_ + SCREEN_CELLS, shown_);
    // A frame cut short by the program's end leaves the terminal unknown.
    shown_known_ = sent;
    tx_ = sent ? plain.x : -1;
    ty_ = sent ? plain.y : -1;
}

// Notes the cells and the cursor (absolute, 0-based) and sends the frame,
// unless the terminal is too small or given back.
void TtyTerminal::present(const SCRN_LOC *cells, int x, int y) {
    cells_ = cells;
    curx_ = x;
    cury_ = y;
    if (taken_ && !too_small_)
        send_frame();
}

// The notice on a terminal too small for the view, each line cut to its
// width.
void TtyTerminal::draw_notice() {
    static const char *const LINES[] = {
        "Wrenlet needs a terminal of 80x24 or more.",
        "Keys typed now wait until it is that large.",
    };
    std::string out = std::move(prefix_);
    prefix_.clear();
    out += clear_;
    for (int k = 0; k < 2 && k < rows_; ++k) {
        out += param(cup_, k, 0);
        out.append(LINES[k],
                   std::min<size_t>(std::strlen(LINES[k]), static_cast<size_t>(cols_ - 1)));
    }
    write_frame(out.data(), out.size());
    entered_ = true;
    screen_entered = 1;
    shown_known_ = false;
    tx_ = ty_ = -1;
}

// Takes the terminal's size anew and draws the whole frame, or the notice
// when the terminal is now smaller than the view.
void TtyTerminal::redraw_all() {
    take_size();
    shown_known_ = false;
    tx_ = ty_ = -1;
    if (!taken_)
        return;
    if (too_small_)
        draw_notice();
    else if (cells_ != nullptr)
        send_frame();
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
    prefix_ = entered_ ? rekeypad_ : enter_;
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

// Formats every cursor move the frames can ask for, once: a move's string
// comes from tiparm, which costs a few microseconds a call, and a frame that
// finds them kept leaves that much sooner.
void TtyTerminal::warm_moves() {
    if (moves_warm_)
        return;
    moves_warm_ = true;
    for (int y = 0; y < SCREEN_ROWS; ++y)
        for (int x = 0; x < SCREEN_COLS; ++x)
            cup_strings.get(cup_, y, x);
    for (int x = 0; x < SCREEN_COLS; ++x) {
        cuf_strings.get(cuf_, x);
        hpa_strings.get(hpa_, x);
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
    keys_.define([](const char *name) -> const char * { return cap(name); });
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
        if (!too_small_ && keys_.ready() && (keys_.deadline() < 0 || !waiting))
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
        if (!too_small_ && keys_.ready() && (keys_.deadline() < 0 || !input_waiting()) &&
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
        write_frame(bel_.data(), bel_.size());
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
    warm_moves();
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
    shown_known_ = false;
    tx_ = ty_ = -1;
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

TtyTerminal the_terminal;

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
