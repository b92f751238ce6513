// Whole-process terminal benchmark: Wrenlet beside dialog --menu and
// whiptail --menu, each under its own 80x25 pseudo-terminal
// (TERM=xterm-256color, UTF-8 locale), on the same 99 taglines.
//
// A run: the start; the first frame (complete at the last byte before 50 ms
// of quiet, timed from the fork: Wrenlet counts its banner's roll from the
// process's start, and the time floor does as it does); 2 s of waiting for a key, read from /proc; PgDn; Down; the peak
// resident memory; a paste of 20,000 Down/Up pairs and an End, typed as
// fast as the terminal takes it (done once all of it is read and the screen
// has settled); Esc and the time to exit. One warm-up round, then seven
// measured rounds in which the programs take turns.
//
// Every byte a program writes is kept with the time it arrived. The screens
// are rebuilt afterwards with libvterm, one update at a time (output apart
// by 15 ms or more is two updates), to find each update's byte floor: the
// fewest bytes that take the terminal from one screen to the next with what
// terminals do (the UTF-8 bytes of the changed cells; the cheapest cursor
// move to each, or the cells between written again where that is shorter;
// ESC [ K for blanks to a row's end; at most one scroll of a band of rows;
// the cursor put where it shows). No drawing that uses these can go below
// it.
//
// The first frame's time floor is a program of its own (timefloor, beside
// this one): started as Wrenlet is, in the same rounds, it writes the bytes
// of Wrenlet's first frame (captured in the warm-up round): those Wrenlet
// wrote before its last update at once, the rest in one write after the
// same beat. Both are read by the same reader, one that waits on
// the pseudo-terminal alone; the first frame's figure is the median of the
// rounds' ratios, each Wrenlet's time over the floor's in the same round.
//
// The bench keeps one processor to itself and polls without sleeping while
// it times the first frame and the exit; the programs get the others.
//
// Usage: termbench [--no-targets | --first-frame-target=RATIO] WRENLET [ROWSFILE]
//   --no-targets reports the figures without judging them (another build);
//   --first-frame-target judges only the first frame, against RATIO.
//   ROWSFILE holds more rows for the table (the loader benchmark's), one a
//   line, fields apart by tabs: figure, Wrenlet, floor, peer 1, peer 2,
//   ratio, target, met; a line starting with '#' heads a section.
// For looking into a figure: TERMBENCH_ROUNDS=N measures N rounds instead of
// seven; TERMBENCH_TRACE=1 prints every run's exec and output chunks on
// standard error as time-after-fork:bytes.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bytefloor.h"
#include "testfiles.h"

namespace {

constexpr int COLS = 80, ROWS = 25;
constexpr int ROUNDS = 7;
constexpr double QUIET_MS = 50;      // a frame is complete after this much silence
constexpr double BURST_GAP_MS = 15;  // output further apart is two updates
constexpr double IDLE_MS = 2000;
constexpr double ANIMATION_MS = 16 * 40;  // Wrenlet's banner roll, a fixed pause
constexpr double EXIT_PAUSE_MS = 1000;    // Wrenlet's pause before it ends
constexpr double LIMIT_MS = 10000;        // a program that takes longer has failed
constexpr int STEPS = 16;
constexpr int PASTE_PAIRS = 20000;  // Down/Up pairs in the paste

// ======================================================================
// Time
// ======================================================================

// Milliseconds on the monotonic clock.
double now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A span of milliseconds for ppoll.
timespec span(double ms) {
    if (ms < 0)
        ms = 0;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1e3);
    ts.tv_nsec = static_cast<long>((ms - static_cast<double>(ts.tv_sec) * 1e3) * 1e6);
    return ts;
}

// ======================================================================
// The program under test, on a pseudo-terminal
// ======================================================================

// Output as it arrived.
struct Chunk {
    double t;
    std::string bytes;
};

// The one program running: its terminal, its output, its end.
struct Child {
    pid_t pid = -1;
    int master = -1;
    int pidfd = -1;
    double fork_t = 0;   // when the bench forked it: the process's start
    double exec_t = 0;   // when the spawn returned, the program in place
    double last_t = 0;   // when its last byte arrived
    double exit_t = -1;  // when it ended
    std::vector<Chunk> out;
    VTerm *vt = nullptr;  // answers what the program asks the terminal
};
Child child;

// The bench keeps one processor of its own and the programs the others, so
// that the bench can poll without sleeping while it times (its own wake-up
// latency, a good part of a millisecond here, would be in every figure)
// without taking a processor a program wants.
cpu_set_t bench_cpus, program_cpus;
bool spinning = false;

// Takes the last processor allowed for the bench and leaves the rest to the
// programs; with a single processor nothing is split and nothing spins.
void split_processors() {
    cpu_set_t all;
    CPU_ZERO(&bench_cpus);
    if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) < 2) {
        program_cpus = all;
        return;
    }
    int last = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all))
            last = c;
    program_cpus = all;
    CPU_CLR(last, &program_cpus);
    CPU_SET(last, &bench_cpus);
    sched_setaffinity(0, sizeof bench_cpus, &bench_cpus);
}

// The emulator's replies to queries go back to the program.
void on_vterm_output(const char *bytes, size_t len, void *) { write_all(child.master, bytes, len); }

// The programs' environment: the bench's own with the terminal's settings,
// and without what would change a program's run.
std::vector<std::string> child_environment() {
    std::vector<std::string> env = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    const char *dropped[] = {"TERM",     "LANG",         "LC_ALL",       "COLUMNS",     "LINES",
                             "ESCDELAY", "WRENLET_BAUD", "WRENLET_PORT", "WRENLET_TAGS"};
    for (char **e = environ; *e != nullptr; ++e) {
        std::string_view var = *e;
        std::string_view name = var.substr(0, var.find('='));
        if (std::find(std::begin(dropped), std::end(dropped), name) == std::end(dropped))
            env.emplace_back(var);
    }
    return env;
}

// Starts the program on a new 80x25 terminal, its controlling one, in the
// directory, on the programs' processors. It is spawned as a shell's small
// fork would start it (posix_spawn: no copy of the bench's pages, so none
// to tear down at the exec), so that the time from the start to the exec
// is the program's and not the bench's size; the exec time is taken when
// the spawn returns, the new program in place.
bool child_start(const std::vector<std::string> &argv, const std::string &dir) {
    winsize ws{};
    ws.ws_row = ROWS;
    ws.ws_col = COLS;
    child = Child{};
    int slave = -1;
    if (openpty(&child.master, &slave, nullptr, nullptr, &ws) != 0)
        return false;
    fcntl(child.master, F_SETFD, FD_CLOEXEC);
    std::string slave_path = ttyname(slave) ? ttyname(slave) : "";
    close(slave);
    std::vector<std::string> env = child_environment();
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_init(&acts);
    // Opened by the new session's leader, the terminal becomes its own.
    posix_spawn_file_actions_addopen(&acts, 0, slave_path.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&acts, 0, 1);
    posix_spawn_file_actions_adddup2(&acts, 0, 2);
    posix_spawn_file_actions_addchdir_np(&acts, dir.c_str());
    sched_setaffinity(0, sizeof program_cpus, &program_cpus);
    child.fork_t = now_ms();
    int err = posix_spawnp(&child.pid, args[0], &acts, &attr, args.data(), envp.data());
    child.exec_t = now_ms();
    if (CPU_COUNT(&bench_cpus) > 0)
        sched_setaffinity(0, sizeof bench_cpus, &bench_cpus);
    posix_spawn_file_actions_destroy(&acts);
    posix_spawnattr_destroy(&attr);
    if (err != 0 || slave_path.empty()) {
        close(child.master);
        return false;
    }
    child.pidfd = static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));
    child.last_t = child.exec_t;
    child.vt = vterm_new(ROWS, COLS);
    vterm_set_utf8(child.vt, 1);
    vterm_output_set_callback(child.vt, on_vterm_output, nullptr);
    vterm_screen_reset(vterm_obtain_screen(child.vt), 1);
    return true;
}

// Takes what the program wrote; false when its side has closed.
bool read_output() {
    char buf[65536];
    ssize_t n = read(child.master, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return false;
    child.last_t = now_ms();
    child.out.push_back({child.last_t, std::string(buf, static_cast<size_t>(n))});
    vterm_input_write(child.vt, buf, static_cast<size_t>(n));
    return true;
}

// Notes the end of the program and reaps it.
void note_exit() {
    child.exit_t = now_ms();
    int status;
    waitpid(child.pid, &status, 0);
}

// Reads the program's output until the deadline, or until it has ended and
// its terminal is drained.
void child_pump(double deadline) {
    bool open = true;
    while (open || child.exit_t < 0) {
        double left = deadline - now_ms();
        if (left <= 0)
            return;
        pollfd fds[2] = {{child.master, POLLIN, 0}, {child.pidfd, POLLIN, 0}};
        bool running = child.exit_t < 0;
        timespec ts = span(spinning ? 0 : left);
        int r = ppoll(open ? fds : fds + 1, open ? (running ? 2 : 1) : 1, &ts, nullptr);
        if (r < 0 && errno != EINTR)
            return;
        if (r <= 0)
            continue;
        if (open && fds[0].revents)
            open = read_output();
        if (running && fds[1].revents & POLLIN)
            note_exit();
    }
}

// Waits until no output came for QUIET_MS after since; the time of the last
// byte, or since when none came. Gives up after LIMIT_MS.
double child_quiet(double since) {
    double end = since + LIMIT_MS;
    for (;;) {
        double mark = std::max(since, child.last_t);
        if (now_ms() >= mark + QUIET_MS || now_ms() >= end || child.exit_t >= 0)
            return mark;
        child_pump(std::min(mark + QUIET_MS, end));
    }
}

// The first frame as a reader of the terminal alone sees it: waits on the
// pseudo-terminal directly (polled without sleeping where the bench spins)
// for the first byte, then until QUIET_MS pass without one after a byte at
// held or later (the time floor is quiet for the beat between its two
// writes); the time of the last byte. Gives up LIMIT_MS after the start, or
// when the program's side closes.
double child_first_frame(double held) {
    double end = child.fork_t + LIMIT_MS;
    for (;;) {
        double now = now_ms();
        bool begun = !child.out.empty() && child.last_t >= held;
        if (now >= end || (begun && now >= child.last_t + QUIET_MS))
            return child.last_t;
        double wait = begun ? child.last_t + QUIET_MS - now : end - now;
        pollfd fd = {child.master, POLLIN, 0};
        int r = poll(&fd, 1, spinning ? 0 : static_cast<int>(wait) + 1);
        if (r > 0 && !read_output())
            return child.last_t;
    }
}

// Types bytes; the time they went.
double child_send(const std::string &bytes) {
    write_all(child.master, bytes.data(), bytes.size());
    return now_ms();
}

// Ends a program still running and lets go of its terminal.
void child_finish() {
    if (child.exit_t < 0) {
        kill(child.pid, SIGKILL);
        note_exit();
    }
    if (child.pidfd >= 0)
        close(child.pidfd);
    close(child.master);
    vterm_free(child.vt);
    child.vt = nullptr;
}

// ======================================================================
// /proc
// ======================================================================

// The number after "NAME:" in /proc/PID/status, or -1.
long proc_status(const char *name) {
    std::ifstream f("/proc/" + std::to_string(child.pid) + "/status");
    std::string line, want = std::string(name) + ":";
    while (std::getline(f, line))
        if (line.compare(0, want.size(), want) == 0)
            return std::strtol(line.c_str() + want.size(), nullptr, 10);
    return -1;
}

// User plus system clock ticks from /proc/PID/stat, or -1.
long proc_ticks() {
    std::ifstream f("/proc/" + std::to_string(child.pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t paren = all.rfind(')');
    if (paren == std::string::npos)
        return -1;
    std::istringstream fields(all.substr(paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::atol(field.c_str());
        if (i == 15)
            stime = std::atol(field.c_str());
    }
    return utime + stime;
}

// ======================================================================
// Screens and the byte floor
// ======================================================================

// What one cell shows.
struct Cell {
    std::string utf8;
    uint32_t attrs = 0;
    VTermColor fg{}, bg{};
};
using Screen = std::vector<Cell>;

// A cell's characters as UTF-8 (a blank for an empty cell).
std::string cell_utf8(const VTermScreenCell &c) {
    std::string s;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i)
        put_utf8(s, c.chars[i]);
    return s.empty() ? " " : s;
}

// The screen the emulator shows.
Screen snapshot(VTermScreen *vs) {
    Screen s(ROWS * COLS);
    for (int y = 0; y < ROWS; ++y)
        for (int x = 0; x < COLS; ++x) {
            VTermScreenCell c;
            vterm_screen_get_cell(vs, VTermPos{y, x}, &c);
            Cell &d = s[y * COLS + x];
            d.utf8 = cell_utf8(c);
            const VTermScreenCellAttrs &a = c.attrs;
            d.attrs = a.bold | a.underline << 1 | a.italic << 3 | a.blink << 4 | a.reverse << 5 |
                      a.strike << 6 | a.font << 7;
            d.fg = c.fg;
            d.bg = c.bg;
        }
    return s;
}

bool same_cell(const Cell &a, const Cell &b) {
    return a.utf8 == b.utf8 && a.attrs == b.attrs && vterm_color_is_equal(&a.fg, &b.fg) &&
           vterm_color_is_equal(&a.bg, &b.bg);
}

// The screen the emulator shows, and its cursor (0-based).
struct Shown {
    Screen cells;
    int x = 0, y = 0;
};

// The emulator's screen and cursor.
Shown shown_now(VTerm *vt, VTermScreen *vs) {
    Shown s{snapshot(vs)};
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    s.x = pos.col;
    s.y = pos.row;
    return s;
}

// The floor of redrawing one row (bytefloor.h), the cursor carried.
long row_floor(const Screen &before, const Screen &after, int y, int &cx, int &cy) {
    const Cell *was = &before[y * COLS], *now = &after[y * COLS];
    return static_cast<long>(ROW_FLOOR(
        y, COLS, [&](int x) { return !same_cell(was[x], now[x]); },
        [&](int x) { return now[x].utf8.size(); }, [&](int x) { return now[x].utf8 == " "; }, cx,
        cy));
}

// The floor of going from one screen to the next without a scroll: the
// rows' floors, then the cursor put where it shows.
long plain_floor(const Screen &before, const Shown &after, int cx, int cy) {
    long bytes = 0;
    for (int y = 0; y < ROWS; ++y)
        bytes += row_floor(before, after.cells, y, cx, cy);
    return bytes + static_cast<long>(MOVE_FLOOR(cx, cy, after.x, after.y));
}

// The cells of a row that are alike in two screens.
int alike(const Screen &a, int ya, const Screen &b, int yb) {
    int n = 0;
    for (int x = 0; x < COLS; ++x)
        n += same_cell(a[ya * COLS + x], b[yb * COLS + x]);
    return n;
}

// The floor of an update: the cheaper of a plain redraw and, for each
// distance, the band of rows whose scroll leaves the most cells in place
// (a scroll region set and reset, the cursor to its edge, one line feed or
// reverse index a row) followed by the redraw from the scrolled screen.
long byte_floor(const Shown &before, const Shown &after) {
    long best = plain_floor(before.cells, after, before.x, before.y);
    int now[ROWS];
    for (int y = 0; y < ROWS; ++y)
        now[y] = alike(after.cells, y, before.cells, y);
    for (int d = 1 - ROWS; d < ROWS; ++d) {
        if (d == 0)
            continue;
        int lo = std::max(0, -d), hi = std::min(ROWS, ROWS - d);
        int sum = 0, start = lo, gain = 0, top = 0, bot = 0;
        for (int y = lo; y < hi; ++y) {
            if (sum <= 0) {
                sum = 0;
                start = y;
            }
            sum += alike(after.cells, y, before.cells, y + d) - now[y];
            if (sum > gain) {
                gain = sum;
                top = d > 0 ? start : start + d;
                bot = d > 0 ? y + d : y;
            }
        }
        if (gain <= 0)
            continue;
        Cell blank{" ", 0, {}, {}};
        for (const Cell &c : after.cells)
            if (c.utf8 == " " && c.attrs == 0) {
                blank = c;  // in the emulator's default colours
                break;
            }
        Screen moved = before.cells;
        for (int y = top; y <= bot; ++y)
            for (int x = 0; x < COLS; ++x) {
                int from = y + d;
                moved[y * COLS + x] =
                    from >= top && from <= bot ? before.cells[from * COLS + x] : blank;
            }
        int n = d > 0 ? d : -d;
        long scroll = static_cast<long>(4 + FLOOR_DIGITS(top + 1) + FLOOR_DIGITS(bot + 1) +
                                        MOVE_FLOOR(-1, -1, 0, d > 0 ? bot : top) +
                                        std::min(static_cast<size_t>(n), 3 + FLOOR_DIGITS(n)) + 3);
        best = std::min(best, scroll + plain_floor(moved, after, -1, -1));
    }
    return best;
}

// One update: its bytes and its floor.
struct Update {
    long bytes = 0, floor = 0;
};

// Replays a stretch of the output into the emulator, cut into updates; the
// screen is carried from one stretch to the next.
struct Replay {
    VTerm *vt;
    VTermScreen *vs;
    Shown shown;
};

// A fresh emulator on a blank screen.
void replay_open(Replay &r) {
    r.vt = vterm_new(ROWS, COLS);
    vterm_set_utf8(r.vt, 1);
    r.vs = vterm_obtain_screen(r.vt);
    vterm_screen_enable_altscreen(r.vs, 1);
    vterm_screen_reset(r.vs, 1);
    r.shown = shown_now(r.vt, r.vs);
}

// The updates in chunks [from, to).
std::vector<Update> replay(Replay &r, size_t from, size_t to) {
    std::vector<Update> updates;
    for (size_t i = from; i < to; ++i) {
        const Chunk &c = child.out[i];
        if (updates.empty() || c.t - child.out[i - 1].t >= BURST_GAP_MS)
            updates.push_back({});
        vterm_input_write(r.vt, c.bytes.data(), c.bytes.size());
        updates.back().bytes += static_cast<long>(c.bytes.size());
        if (i + 1 == to || child.out[i + 1].t - c.t >= BURST_GAP_MS) {
            Shown now = shown_now(r.vt, r.vs);
            updates.back().floor = byte_floor(r.shown, now);
            r.shown = std::move(now);
        }
    }
    return updates;
}

// The sum of the updates' bytes and floors.
Update total(const std::vector<Update> &updates) {
    Update sum;
    for (const Update &u : updates) {
        sum.bytes += u.bytes;
        sum.floor += u.floor;
    }
    return sum;
}

// ======================================================================
// One run of one program
// ======================================================================

// The figures of one run; -1 where none could be taken.
struct Figures {
    double first_ms = -1, esc_ms = -1, paste_ms = -1;
    Update first, pgdn, down;
    long paste_bytes = -1;
    std::vector<long> steps;  // Wrenlet's animation updates of their own
    long idle_ticks = -1, idle_wakeups = -1, hwm_kb = -1;
};

// A program to measure.
struct Program {
    std::string name;
    std::vector<std::string> argv;
    bool wrenlet = false;
    bool installed = true;
    std::vector<Figures> runs;
    bool floor = false;  // the time floor: only its first frame is taken
};

// Wrenlet's first frame as it wrote it, for the time floor to write, and
// how many of its bytes came before its last update (the banner's roll):
// what the floor writes at its start, the rest after the beat.
std::string first_frame;
size_t first_frame_ahead = 0;

const std::string KEY_PGDN = "\x1b[6~", KEY_DOWN = "\x1bOB", KEY_UP = "\x1bOA", KEY_END = "\x1bOF",
                  KEY_ESC = "\x1b";

// Wrenlet's first frame goes out in 17 updates: the frame with the first
// banner step, the other fifteen steps one update each, then the boxes, the
// legend and the list. The steps of their own are the middle ones.
void take_steps(Figures &f, const std::vector<Update> &updates) {
    if (updates.size() != STEPS + 1)
        return;
    for (size_t i = 1; i < STEPS; ++i)
        f.steps.push_back(updates[i].bytes);
}

// The key's update: sends it and waits for the screen to settle.
Update press(Replay &r, const std::string &key) {
    size_t from = child.out.size();
    double sent = child_send(key);
    child_quiet(sent);
    return total(replay(r, from, child.out.size()));
}

// The idle figures over IDLE_MS of waiting for a key.
void measure_idle(Figures &f) {
    long ticks = proc_ticks(), wakeups = proc_status("voluntary_ctxt_switches");
    child_pump(now_ms() + IDLE_MS);
    f.idle_ticks = proc_ticks() - ticks;
    f.idle_wakeups = proc_status("voluntary_ctxt_switches") - wakeups;
}

// The paste: PASTE_PAIRS Down/Up pairs and an End, typed as fast as the
// terminal takes them while the output is read; done once the program has
// read it all and its screen has settled. Its time from the first byte
// typed to the last byte drawn, and every byte drawn meanwhile.
void measure_paste(Figures &f) {
    std::string keys;
    for (int k = 0; k < PASTE_PAIRS; ++k)
        keys += KEY_DOWN + KEY_UP;
    keys += KEY_END;
    std::string slave = ptsname(child.master);
    size_t from = child.out.size();
    double start = now_ms(), limit = start + 6 * LIMIT_MS;
    int flags = fcntl(child.master, F_GETFL);
    fcntl(child.master, F_SETFL, flags | O_NONBLOCK);
    size_t sent = 0;
    while (sent < keys.size() && now_ms() < limit) {
        pollfd p = {child.master, POLLIN | POLLOUT, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        if (p.revents & POLLIN && !read_output())
            break;
        if (p.revents & POLLOUT) {
            ssize_t n = write(child.master, keys.data() + sent, keys.size() - sent);
            if (n > 0)
                sent += static_cast<size_t>(n);
        }
    }
    fcntl(child.master, F_SETFL, flags);
    while (!input_taken(slave) && now_ms() < limit)
        child_pump(now_ms() + 5);
    double last = child_quiet(start);
    if (sent < keys.size() || now_ms() >= limit)
        return;
    f.paste_ms = last - start;
    f.paste_bytes = 0;
    for (size_t i = from; i < child.out.size(); ++i)
        f.paste_bytes += static_cast<long>(child.out[i].bytes.size());
}

// With TERMBENCH_TRACE set: the arrival time and size of every chunk.
void trace(const Program &p) {
    std::fprintf(stderr, "%s: exec %.2f", p.name.c_str(), child.exec_t - child.fork_t);
    for (const Chunk &c : child.out)
        std::fprintf(stderr, " %.2f:%zu", c.t - child.fork_t, c.bytes.size());
    std::fprintf(stderr, " exit %.2f\n", child.exit_t - child.fork_t);
}

// After the first frame: the idle wait, PgDn, Down, the peak memory, the
// paste, and Esc to the end.
void measure_keys(const Program &p, Replay &r, Figures &f) {
    measure_idle(f);
    f.pgdn = press(r, KEY_PGDN);
    f.down = press(r, KEY_DOWN);
    f.hwm_kb = proc_status("VmHWM");
    measure_paste(f);
    spinning = CPU_COUNT(&bench_cpus) > 0;
    double sent = child_send(KEY_ESC);
    child_pump(sent + LIMIT_MS);
    spinning = false;
    if (child.exit_t >= 0)
        f.esc_ms = child.exit_t - sent - (p.wrenlet ? EXIT_PAUSE_MS : 0);
}

// One whole run of a program in the directory.
Figures run_once(const Program &p, const std::string &dir) {
    Figures f;
    if (!child_start(p.argv, dir))
        return f;
    Replay r;
    replay_open(r);
    spinning = CPU_COUNT(&bench_cpus) > 0;
    double last = child_first_frame(p.floor ? child.fork_t + ANIMATION_MS : 0);
    spinning = false;
    f.first_ms = last - child.fork_t - (p.wrenlet || p.floor ? ANIMATION_MS : 0);
    std::vector<Update> opening = replay(r, 0, child.out.size());
    f.first = total(opening);
    if (p.wrenlet)
        take_steps(f, opening);
    if (p.wrenlet && first_frame.empty()) {
        for (size_t i = 0; i < child.out.size(); ++i) {
            if (i > 0 && child.out[i].t - child.out[i - 1].t >= BURST_GAP_MS)
                first_frame_ahead = first_frame.size();
            first_frame += child.out[i].bytes;
        }
    }
    if (!p.floor)
        measure_keys(p, r, f);
    vterm_free(r.vt);
    child_finish();
    if (std::getenv("TERMBENCH_TRACE"))
        trace(p);
    return f;
}

// ======================================================================
// The taglines and the programs
// ======================================================================

// Words for the generated taglines.
// clang-format off
const char *const WORDS[] = {
    "modem", "carrier", "sysop", "message", "reply",  "baud",    "parity", "buffer",
    "dial",  "echo",    "board", "line",    "noise",  "packet",  "tone",   "busy",
    "night", "caller",  "upload", "file",   "handle", "netmail", "quote",  "thread",
    "never", "always",  "slowly", "again",  "only",   "before",  "after",  "every",
    "lost",  "found",   "typed", "sent",    "saved",  "waits",   "hangs",  "drops",
};
// clang-format on

// The 99 taglines, 30 to 60 characters of words, the same on every run.
std::vector<std::string> make_taglines() {
    std::vector<std::string> lines;
    uint32_t state = 12345;
    auto next = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    const uint32_t nwords = sizeof WORDS / sizeof WORDS[0];
    for (int i = 0; i < 99; ++i) {
        std::string line;
        size_t want = 30 + next(31);
        for (;;) {
            std::string w = WORDS[next(nwords)];
            if (line.size() + 1 + w.size() + 1 > want)
                break;
            line += (line.empty() ? "" : " ") + w;
        }
        line[0] = static_cast<char>(line[0] - 'a' + 'A');
        lines.push_back(line + ".");
    }
    return lines;
}

// Whether a program can be found on PATH.
bool on_path(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string d;
    while (std::getline(dirs, d, ':'))
        if (access((d + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// A menu program's command line: tags 1 to 99 with the taglines as items.
std::vector<std::string> menu_argv(const char *prog, const std::vector<std::string> &lines) {
    std::vector<std::string> argv = {prog, "--menu", "Taglines", "25", "80", "17"};
    for (size_t i = 0; i < lines.size(); ++i) {
        argv.push_back(std::to_string(i + 1));
        argv.push_back(lines[i]);
    }
    return argv;
}

// ======================================================================
// Statistics and the table
// ======================================================================

struct Stat {
    bool ok = false;
    double med = 0, min = 0, max = 0;
};

// Median, min and max of the taken values (negative ones were not taken).
Stat stat_of(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    Stat s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    s.ok = true;
    s.med = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.min = v.front();
    s.max = v.back();
    return s;
}

// One figure over all runs of a program.
Stat gather(const Program &p, const std::function<double(const Figures &)> &get) {
    std::vector<double> v;
    for (const Figures &f : p.runs)
        v.push_back(get(f));
    return stat_of(v);
}

// A number with the given decimals.
std::string num(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// "median [min-max]", or a dash.
std::string shown(const Stat &s, int decimals) {
    if (!s.ok)
        return "-";
    if (s.min == s.max)
        return num(s.med, decimals);
    return num(s.med, decimals) + " [" + num(s.min, decimals) + "-" + num(s.max, decimals) + "]";
}

// One row of the table.
struct Row {
    std::string figure, wrenlet, floor, peer1, peer2, ratio, target, met;
};
std::vector<Row> table;

const int WIDTHS[] = {36, 22, 16, 22, 22, 6, 10, 3};

// Prints a row in the table's columns.
void print_row(const Row &r) {
    const std::string *cells[] = {&r.figure, &r.wrenlet, &r.floor,  &r.peer1,
                                  &r.peer2,  &r.ratio,   &r.target, &r.met};
    std::string line;
    for (int i = 0; i < 8; ++i) {
        std::string c = *cells[i];
        if (static_cast<int>(c.size()) < WIDTHS[i])
            c += std::string(static_cast<size_t>(WIDTHS[i]) - c.size(), ' ');
        line += c + (i < 7 ? " " : "");
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    std::puts(line.c_str());
}

// A section's heading: its name in the first column, its peers' names.
Row heading(const std::string &name, const std::string &peer1, const std::string &peer2) {
    return {"# " + name, "Wrenlet", "floor", peer1, peer2, "ratio", "target", "met"};
}

// Reads the rows another benchmark left in the file.
void read_rows(const char *path) {
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t'))
            fields.push_back(field);
        fields.resize(8);
        table.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5],
                         fields[6], fields[7]});
    }
}

// A peer's figure for the table, or "not installed".
std::string peer_cell(const Program &p, const std::function<double(const Figures &)> &get,
                      int decimals) {
    if (!p.installed)
        return "not installed";
    return shown(gather(p, get), decimals);
}

// The faster peer's median of a figure, or -1 when no peer has it.
double best_peer(const std::vector<Program> &progs,
                 const std::function<double(const Figures &)> &get) {
    double best = -1;
    for (size_t i = 1; i < progs.size(); ++i) {
        Stat s = gather(progs[i], get);
        if (progs[i].installed && s.ok && (best < 0 || s.med < best))
            best = s.med;
    }
    return best;
}

// "yes" or "no".
std::string met(bool ok) { return ok ? "yes" : "no"; }

// A row of a figure, with the peers beside Wrenlet.
Row figure_row(const std::vector<Program> &progs, const std::string &name,
               const std::function<double(const Figures &)> &get, int decimals) {
    Row r;
    r.figure = name;
    r.wrenlet = shown(gather(progs[0], get), decimals);
    r.floor = "-";
    r.peer1 = peer_cell(progs[1], get, decimals);
    r.peer2 = peer_cell(progs[2], get, decimals);
    return r;
}

// A bytes row with Wrenlet's floor and the ratio to it.
Row bytes_row(const std::vector<Program> &progs, const std::string &name, Update Figures::*which,
              double limit) {
    Row r = figure_row(
        progs, name, [which](const Figures &f) { return static_cast<double>((f.*which).bytes); },
        0);
    Stat b = gather(progs[0], [which](const Figures &f) { return double((f.*which).bytes); });
    Stat fl = gather(progs[0], [which](const Figures &f) { return double((f.*which).floor); });
    r.floor = shown(fl, 0);
    if (b.ok && fl.ok && fl.med > 0) {
        double ratio = b.med / fl.med;
        r.ratio = num(ratio, 2);
        r.target = limit > 0 ? "<= " + num(limit, 2) : "-";
        r.met = limit > 0 ? met(ratio <= limit) : "";
    }
    return r;
}

// A row with a fixed limit on Wrenlet's median.
Row limit_row(const std::vector<Program> &progs, const std::string &name,
              const std::function<double(const Figures &)> &get, int decimals, double limit) {
    Row r = figure_row(progs, name, get, decimals);
    Stat s = gather(progs[0], get);
    r.target = "<= " + num(limit, decimals);
    r.met = s.ok ? met(s.med <= limit) : "no";
    return r;
}

// The animation steps' bytes: every step's own update, all runs together.
Row steps_row(const std::vector<Program> &progs) {
    Row r;
    r.figure = "each banner step 2-16, bytes";
    std::vector<double> all;
    for (const Figures &f : progs[0].runs)
        for (long b : f.steps)
            all.push_back(static_cast<double>(b));
    Stat s = stat_of(all);
    r.wrenlet = shown(s, 0);
    r.floor = "-";
    r.peer1 = r.peer2 = "-";
    r.target = "<= 40";
    r.met = s.ok ? met(s.max <= 40) : "no";
    return r;
}

// A row of a time or size held against the best peer's (or dialog's alone)
// as a ratio with a limit.
Row ratio_row(const std::vector<Program> &progs, const std::string &name,
              const std::function<double(const Figures &)> &get, int decimals, double limit,
              bool dialog_only) {
    Row r = figure_row(progs, name, get, decimals);
    Stat w = gather(progs[0], get);
    double best = -1;
    if (dialog_only) {
        Stat d = gather(progs[1], get);
        best = progs[1].installed && d.ok ? d.med : -1;
    } else {
        best = best_peer(progs, get);
    }
    r.target = "<= " + num(limit, 2);
    r.met = "no peer";
    if (w.ok && best > 0) {
        r.ratio = num(w.med / best, 2);
        r.met = met(w.med / best <= limit);
    }
    return r;
}

// Each round's ratio of Wrenlet's first frame to the floor's, from the runs
// both had in that round.
Stat round_ratios(const Program &w, const Program &floor) {
    std::vector<double> ratios;
    for (size_t i = 0; i < w.runs.size() && i < floor.runs.size(); ++i)
        if (w.runs[i].first_ms >= 0 && floor.runs[i].first_ms > 0)
            ratios.push_back(w.runs[i].first_ms / floor.runs[i].first_ms);
    return stat_of(ratios);
}

// The first frame's time beside the time floor's (the floor column, its
// runs' median [min-max]), the median of the rounds' ratios held to a
// limit, the ratios' range on a row of their own; and beside the faster
// peer's, unjudged.
void first_frame_rows(const std::vector<Program> &progs, const Program &floor, double limit) {
    auto get = [](const Figures &f) { return f.first_ms; };
    Row r = figure_row(progs, "first frame, ms from fork (W. less 640)", get, 2);
    Stat fl = gather(floor, get), ratios = round_ratios(progs[0], floor);
    r.floor = floor.installed ? shown(fl, 2) : "not built";
    r.target = "<= " + num(limit, 2);
    r.met = "no floor";
    if (ratios.ok) {
        r.ratio = num(ratios.med, 2);
        r.met = met(ratios.med <= limit);
    }
    table.push_back(r);
    Row each;
    each.figure = "  each round's ratio to the floor";
    each.wrenlet = shown(ratios, 2);
    table.push_back(each);
    Row peer = ratio_row(progs, "  the same beside the faster peer", get, 2, 0, false);
    peer.wrenlet = peer.floor = peer.peer1 = peer.peer2 = "";
    peer.target = "-";
    peer.met = "";
    table.push_back(peer);
}

// The terminal rows of the table.
void terminal_rows(const std::vector<Program> &progs, const Program &floor, double first_limit) {
    table.push_back(
        heading("terminal, " + std::to_string(progs[0].runs.size()) + " runs: median [min-max]",
                progs[1].name, progs[2].name));
    first_frame_rows(progs, floor, first_limit);
    table.push_back(bytes_row(progs, "first frame, bytes", &Figures::first, 1.05));
    table.push_back(steps_row(progs));
    table.push_back(bytes_row(progs, "one PgDn from the top, bytes", &Figures::pgdn, 1.05));
    table.push_back(bytes_row(progs, "one Down, bytes", &Figures::down, 1.05));
    table.push_back(ratio_row(
        progs, "paste of 20,000 Down/Up + End, ms", [](const Figures &f) { return f.paste_ms; }, 0,
        0.05, false));
    Row pasted = figure_row(
        progs, "  drawn meanwhile, bytes", [](const Figures &f) { return double(f.paste_bytes); },
        0);
    Stat pb = gather(progs[0], [](const Figures &f) { return double(f.paste_bytes); });
    Stat fb = gather(progs[0], [](const Figures &f) { return double(f.first.bytes); });
    pasted.target = "<= 3 first";
    pasted.met = "no";
    if (pb.ok && fb.ok && fb.med > 0) {
        pasted.ratio = num(pb.med / fb.med, 2);
        pasted.met = met(pb.med <= 3 * fb.med);
    }
    table.push_back(pasted);
    table.push_back(limit_row(
        progs, "idle 2 s, CPU ticks", [](const Figures &f) { return double(f.idle_ticks); }, 0, 0));
    table.push_back(limit_row(
        progs, "idle 2 s, wake-ups", [](const Figures &f) { return double(f.idle_wakeups); }, 0,
        0));
    table.push_back(ratio_row(
        progs, "peak resident (VmHWM), KB", [](const Figures &f) { return double(f.hwm_kb); }, 0,
        0.45, true));
    table.push_back(limit_row(
        progs, "Esc to exit, ms (Wrenlet less 1000)", [](const Figures &f) { return f.esc_ms; }, 1,
        40));
}

// Each banner step's median bytes, on one line under the table.
void print_steps(const Program &w) {
    std::string line = "banner steps 2-16, median bytes each:";
    for (size_t i = 0; i + 1 < STEPS; ++i) {
        std::vector<double> v;
        for (const Figures &f : w.runs)
            if (f.steps.size() == STEPS - 1)
                v.push_back(static_cast<double>(f.steps[i]));
        Stat s = stat_of(v);
        line += ' ';
        line += s.ok ? num(s.med, 0) : std::string("-");
    }
    std::puts(line.c_str());
    std::puts(
        "(the first step leaves in the same write as the frame; its two cells count in"
        " the first frame)");
}

}  // namespace

// Figures alone: the targets and whether they are met left out, but for
// the first frame's where it is judged alone.
void drop_targets(bool keep_first_frame) {
    for (size_t i = 0; i < table.size(); ++i)
        if (!(keep_first_frame && i == 1))
            table[i].target = table[i].met = "";
}

// The time floor's program, beside this one.
Program floor_program(const std::string &frame_file) {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string path = (self.parent_path() / "timefloor").string();
    return {"time floor", {path, frame_file}, false, !ec && access(path.c_str(), X_OK) == 0, {},
            true};
}

int main(int argc, char **argv) {
    // The default build's first frame is held to 1.5 times the floor; the
    // distribution build's, which the dynamic loader's work before main
    // weighs on, to 2.5 times (bench/run asks it so).
    bool judged = true;
    double first_limit = 1.5;
    const char *target_opt = "--first-frame-target=";
    if (argc > 1 && std::strcmp(argv[1], "--no-targets") == 0) {
        judged = false;
        first_limit = 0;
    } else if (argc > 1 && std::strncmp(argv[1], target_opt, std::strlen(target_opt)) == 0) {
        judged = false;
        first_limit = std::atof(argv[1] + std::strlen(target_opt));
    }
    if (argc > 1 && argv[1][0] == '-') {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: termbench [--no-targets | --first-frame-target=RATIO] WRENLET "
                     "[ROWSFILE]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    split_processors();
    std::vector<std::string> lines = make_taglines();
    TempDir tagdir{"wrenlet-bench"};  // WRENLET.TAG with the taglines
    write_tagfile(tagdir.path / "WRENLET.TAG", lines);
    const std::string dir = tagdir.path.string();
    char *wrenlet = realpath(argv[1], nullptr);  // the runs start elsewhere
    std::vector<Program> progs = {
        {"Wrenlet", {wrenlet ? wrenlet : argv[1]}, true, wrenlet && access(wrenlet, X_OK) == 0, {}},
        {"dialog --menu", menu_argv("dialog", lines), false, on_path("dialog"), {}},
        {"whiptail --menu", menu_argv("whiptail", lines), false, on_path("whiptail"), {}},
    };
    TempDir floordir{"wrenlet-floor"};  // the first frame's bytes, for the floor
    const std::string frame_file = (floordir.path / "first-frame").string();
    Program floor = floor_program(frame_file);
    const char *rounds_env = std::getenv("TERMBENCH_ROUNDS");
    int rounds = rounds_env ? std::max(1, std::atoi(rounds_env)) : ROUNDS;
    for (int round = 0; round <= rounds; ++round) {
        for (Program &p : progs) {
            if (!p.installed)
                continue;
            Figures f = run_once(p, dir);
            if (round > 0)
                p.runs.push_back(f);
            if (!p.wrenlet || !floor.installed || first_frame.empty())
                continue;
            if (round == 0) {
                write_file(frame_file, first_frame);
                floor.argv.push_back(std::to_string(first_frame_ahead));
            }
            Figures ff = run_once(floor, dir);
            if (round > 0)
                floor.runs.push_back(ff);
        }
        if (!std::getenv("TERMBENCH_TRACE"))
            std::fprintf(stderr, round == 0 ? "warm-up done" : " %d", round);
    }
    std::fputc('\n', stderr);
    terminal_rows(progs, floor, first_limit);
    if (argc > 2)
        read_rows(argv[2]);
    if (!judged)
        drop_targets(first_limit > 0);
    for (const Row &r : table)
        print_row(r);
    print_steps(progs[0]);
    return 0;
}
