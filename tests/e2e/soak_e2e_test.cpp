// The fault soak: the real program run many times under a pseudo-terminal,
// as a shell's job, with a pseudo-terminal pair as COM1, random keys, and one
// fault a run: nothing, SIGINT, SIGTERM, SIGHUP, SIGTSTP then SIGCONT, a
// resize (smaller than 80x24, the 80x24 view, or larger, and back), or the tag file removed
// or replaced (by new lines, a directory, a FIFO or a link to /dev/zero).
//
// Every run's outcome is known before it starts: the same keys go through
// the picker in-process (a reference, on a copy of the run's directory, with
// the fault at the same point of the keys), which gives the exit status and
// the tagline the keys choose. Signals and stops land while the keys are
// still being taken, at a moment drawn from the seed; changes to the tag
// file and resizes land once the program has taken every key before them
// and rests, so that the keys after them meet the same state as in the
// reference. Keys whose random pick the program alone could know (R, or a
// digit then Ins, on more than two taglines) are drawn again.
//
// After every run: the status is the reference's (after a break signal 255
// with "^C", or 0 when the keys had ended the picker before it came); the
// serial side got exactly the line the keys chose (banner, the tagline's
// 60-byte form, CR LF), or nothing; the terminal's modes are those it
// started with, the alternate screen is left and the cursor shows; the
// serial device's settings are as before, with HUPCL clear. SIGTSTP must
// stop the program for real (state T, the caller's screen and modes back)
// and SIGCONT draw the whole screen again; so must a resize back to 80x25.
//
// The cases are the same on every run: WRENLET_SOAK_SEED sets the first
// run's seed (default 1; run k uses seed + k), WRENLET_SOAK_RUNS the number
// of runs (default 40), WRENLET_SOAK_JOBS the runs that go at once. A
// failing run prints its seed; its replay is that seed with
// WRENLET_SOAK_RUNS=1. Failing seeds are also appended to soak-failures.log
// in the working directory, and each failing run's terminal output is kept
// there as soak-failure-SEED.out.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cp437.h"
#include "expect.h"
#include "harness.h"
#include "picker.h"
#include "scripted.h"
#include "scrnstk.h"
#include "tagstore.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

const std::string FRAMETOP = "   ╒════╤══════";
const std::string CALLER = "caller$ wrenlet 2400 1";

enum Fault { NOFAULT, SIGINTED, SIGTERMED, SIGHUPPED, STOPCONT, RESIZED, REMOVED, REPLACED };
const char *const FAULTNAMES[] = {"nothing",         "SIGINT", "SIGTERM", "SIGHUP",
                                  "SIGTSTP+SIGCONT", "resize", "removed", "replaced"};

// Starts of programs and openings of pseudo-terminals go one at a time, so
// that no child inherits another run's descriptors in the moment before
// they are marked close-on-exec.
std::mutex forklock;

// A number from the environment, or the fallback when it is not set.
unsigned env_number(const char *name, unsigned fallback) {
    const char *v = std::getenv(name);
    return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

// The moment of a signal or a stop: a pause drawn from the seed, so that it
// lands at different points of the program's work. Not a wait for anything.
void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A key as the terminal sends it, and as the console reads it.
struct Key {
    std::string bytes;
    int event;  // a code page 437 code, or KEY_EXT and a scan code
};

// One run's random choices, all drawn from its seed.
struct Plan {
    uint64_t seed;
    Fault fault;
    std::vector<Key> before, after;  // keys around the fault
    bool chooserfirst;               // open the chooser, then the fault
    int moment_ms;                   // pause before a signal or a stop
    int resizecols, resizerows;
    int replacement;  // 0 new lines, 1 directory, 2 FIFO, 3 link to /dev/zero
};

// A key the user might press, weighted towards the picker's own keys. A raw
// byte above 127 goes as the code page 437 character it stands for, so
// that the key it makes is known (broken UTF-8 has tests of its own).
Key random_key(std::mt19937_64 &rng) {
    struct Named {
        const char *name;
        int event;
    };
    // clang-format off
    static const Named NAMED[] = {
        {"Up", KEY_EXT | SCAN_UP},        {"Down", KEY_EXT | SCAN_DOWN},
        {"PgUp", KEY_EXT | SCAN_PGUP},    {"PgDn", KEY_EXT | SCAN_PGDN},
        {"Home", KEY_EXT | SCAN_HOME},    {"End", KEY_EXT | SCAN_END},
        {"Left", KEY_EXT | SCAN_LEFT},    {"Right", KEY_EXT | SCAN_RIGHT},
        {"Ins", KEY_EXT | SCAN_INS},      {"Del", KEY_EXT | SCAN_DEL},
        {"Backspace", 8},                 {"Tab", 9},
        {"F1", KEY_EXT | SCAN_F1},        {"F5", KEY_EXT | (SCAN_F1 + 4)},
        {"F12", KEY_EXT | SCAN_F12},      {"Enter", 13},
    };
    // clang-format on
    static const std::string COMMANDS = "SsCcqQwW ";
    auto named = [](const Named &n) { return Key{PtyRun::key(n.name), n.event}; };
    auto plain = [](char c) { return Key{std::string(1, c), static_cast<unsigned char>(c)}; };
    int kind = static_cast<int>(rng() % 100);
    if (kind < 35)
        return named(NAMED[rng() % 6]);
    if (kind < 50)
        return named(NAMED[6 + rng() % 10]);
    if (kind < 70)
        return plain(static_cast<char>('0' + rng() % 10));
    if (kind < 80)
        return plain(COMMANDS[rng() % COMMANDS.size()]);
    if (kind < 88)
        return plain(static_cast<char>('a' + rng() % 26));
    if (kind < 91)
        return plain(rng() % 2 ? 'r' : 'R');
    if (kind < 93)
        return Key{"\x1b", 27};
    if (kind < 96)
        return rng() % 2 ? Key{"é", 130} : Key{"░", 176};
    int raw = static_cast<int>(1 + rng() % 255);
    if (raw == 27)
        return plain('x');
    if (raw == 127)
        return Key{"\x7f", 8};  // the terminal's Backspace
    if (raw >= 128)
        return Key{FROMCP437(std::string(1, static_cast<char>(raw))), raw};
    return plain(static_cast<char>(raw));
}

// Draws a run's keys, fault and moment from the generator.
Plan makeplan(uint64_t seed, std::mt19937_64 &rng) {
    Plan p{};
    p.seed = seed;
    p.fault = static_cast<Fault>(rng() % 8);
    for (int n = static_cast<int>(rng() % 10); n > 0; --n)
        p.before.push_back(random_key(rng));
    for (int n = static_cast<int>(rng() % 10); n > 0; --n)
        p.after.push_back(random_key(rng));
    p.chooserfirst = (p.fault == REMOVED || p.fault == REPLACED) && rng() % 2;
    p.moment_ms = static_cast<int>(rng() % 400);
    static const int SIZES[][2] = {{79, 25}, {80, 24}, {60, 20}, {20, 6}, {100, 30}, {132, 43}};
    const int *size = SIZES[rng() % 6];
    p.resizecols = size[0];
    p.resizerows = size[1];
    p.replacement = static_cast<int>(rng() % 4);
    return p;
}

// A change of the tag file or a resize meets the program at rest, once it
// has taken every key before it; signals and stops come while it works.
bool atrest(Fault f) { return f == RESIZED || f == REMOVED || f == REPLACED; }

// Keys that end the program from any of its waits: Esc clears a typed line,
// Enter on an empty line leaves the search, 1 is a file in the chooser and a
// tagline in the picker, Esc leaves the picker. Sent in rounds while it runs.
const Key FINISH[] = {{"\x1b", 27}, {"\x1b", 27}, {"\r", 13}, {"1", '1'}, {"\r", 13}, {"\x1b", 27}};
constexpr int FINISHROUNDS = 4;

// Random tag file lines, some longer than 60, some empty.
std::vector<std::string> random_lines(std::mt19937_64 &rng) {
    static const int COUNTS[] = {0, 1, 3, 19, 20, 21, 25, 37, 60, 99, 120};
    static const char *const WORDS[] = {"modem", "carrier", "lost", "baud", "tag",    "line",
                                        "sysop", "echo",    "BBS",  "byte", "zmodem", "ANSI"};
    std::vector<std::string> lines(static_cast<size_t>(COUNTS[rng() % 11]));
    for (std::string &l : lines) {
        size_t want = rng() % 76;
        while (l.size() < want)
            l += std::string(WORDS[rng() % 12]) + " ";
    }
    return lines;
}

// A run's directory: WRENLET.TAG and up to two more tag files.
struct Fixture {
    TempDir tmp{"soak"};
    const fs::path dir = tmp.path;
    std::set<std::string> sendable;  // every line the run could send
    std::mt19937_64 rng;

    explicit Fixture(uint64_t seed) : rng(seed ^ 0x5eed) {
        write("WRENLET.TAG");
        for (int n = static_cast<int>(rng() % 3); n > 0; --n)
            write(n == 1 ? "OTHER.TAG" : "more.tag");
    }
    // The names in the order the directory yields them (the chooser's order).
    std::string listing() const {
        std::string names;
        if (DIR *d = opendir(dir.c_str())) {
            while (const dirent *e = readdir(d))
                names += std::string(e->d_name) + " ";
            closedir(d);
        }
        return names;
    }
    // Writes random lines into the file by a rename, so it is never half there.
    void write(const std::string &name) {
        std::vector<std::string> lines = random_lines(rng);
        for (const std::string &l : lines)
            sendable.insert(sent_line(l));
        fs::path tmp = dir / "new.tmp";
        write_tagfile(tmp, lines);
        fs::rename(tmp, dir / name);
    }
    // Puts new lines, a directory, a FIFO or a link to /dev/zero in the
    // place of WRENLET.TAG.
    void replace(int how) {
        fs::path tag = dir / "WRENLET.TAG";
        std::error_code ec;
        if (how == 0)
            return write("WRENLET.TAG");
        fs::remove_all(tag, ec);
        if (how == 1)
            fs::create_directory(tag, ec);
        else if (how == 2)
            mkfifo(tag.c_str(), 0644);
        else
            fs::create_symlink("/dev/zero", tag, ec);
    }
};

// ---------------------------------------------------------------- reference

// What the keys make of a run, from the picker in-process.
struct Expected {
    bool knowable = false;    // no random pick only the program could know
    int status = -1;          // 0, or the error stop's number
    std::string line;         // what goes out on the serial line, or ""
    size_t ended = SIZE_MAX;  // keys taken when the picker returned
    std::string listing;      // the reference directory's order of names
};

// The scripted terminal of the reference: applies the run's change of the
// tag file when the program asks for the key after it, and notes a random
// pick after which the picker went on (its value only the program knows).
struct RefTerm : ScriptTerm {
    size_t taken = 0, faultat = SIZE_MAX;
    std::function<void()> fault;
    bool drawnon = false;
    int waitkey() override {
        if (RANDSTATE != 0)
            drawnon = true;
        if (taken == faultat && fault)
            fault();
        ++taken;
        return ScriptTerm::waitkey();
    }
};

// The record the reference's child sends back.
struct RefRecord {
    int drawnon, drawn, count, num;
    size_t ended;
    char line[SIGLEN + 1];
};

// Runs the program's flow from the tag file's load through the picker on
// the keys, in a child (an error stop ends a process), on a directory made
// as the run's own is, with the run's change of the tag file at its point.
Expected reference(const Plan &p) {
    Expected e;
    Fixture fx(p.seed);
    e.listing = fx.listing();
    std::vector<int> events;
    for (const Key &k : p.before)
        events.push_back(k.event);
    if (p.chooserfirst)
        events.push_back('C');
    size_t faultat = events.size();
    for (const Key &k : p.after)
        events.push_back(k.event);
    for (int round = 0; round < FINISHROUNDS; ++round)
        for (const Key &k : FINISH)
            events.push_back(k.event);

    int pipefd[2];
    if (pipe(pipefd) != 0)
        return e;
    pid_t child = fork();
    if (child == 0) {
        close(pipefd[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (chdir(fx.dir.c_str()) != 0)
            _exit(120);
        ScriptedConsole con;
        RefTerm term;
        term.keys.assign(events.begin(), events.end());
        term.faultat = faultat;
        if (p.fault == REMOVED)
            term.fault = [&] { fs::remove(fx.dir / "WRENLET.TAG"); };
        else if (p.fault == REPLACED)
            term.fault = [&] { fx.replace(p.replacement); };
        CRT_INIT(&term, &con.clock);
        RANDSTATE = 0;
        PUSHSCREEN();
        SIGARRAY sigs;
        int16_t count = 0, num = 0;
        LOADSIGS(sigs, count, "WRENLET.TAG");
        RefRecord r{};
        try {
            PICKSIG(1, 2400, sigs, count, num);
            r.ended = term.taken;
        } catch (const ScriptExhausted &) {
            r.ended = SIZE_MAX;
        }
        r.drawnon = term.drawnon;
        r.drawn = RANDSTATE != 0;
        for (int k = 1; k <= MAXSIGS; ++k)
            r.count += sigs[k].LEN > 0;
        r.num = num;
        if (num > 0) {
            std::string_view text = sigs[num].str();
            text.copy(r.line, SIGLEN);
        }
        if (write(pipefd[1], &r, sizeof r) != sizeof r)
            _exit(121);
        _exit(0);
    }
    close(pipefd[1]);
    RefRecord r{};
    bool got = child > 0 && read(pipefd[0], &r, sizeof r) == sizeof r;
    close(pipefd[0]);
    int st = 0;
    if (child > 0)
        waitpid(child, &st, 0);
    if (!WIFEXITED(st))
        return e;
    if (!got) {  // the error stop of a load
        e.knowable = WEXITSTATUS(st) != 0 && WEXITSTATUS(st) < 120;
        e.status = WEXITSTATUS(st);
        return e;
    }
    // A pick after which the picker went on, or one among more than two
    // taglines, has a value only the program knows.
    e.knowable = r.ended != SIZE_MAX && !r.drawnon && (!r.drawn || r.count <= 2);
    e.status = 0;
    e.ended = r.ended;
    if (r.num > 0)
        e.line = sent_line(std::string_view(r.line, SIGLEN));
    return e;
}

// A run's plan and its outcome by the reference: plans whose outcome only
// the program could know are drawn again from the same generator.
std::pair<Plan, Expected> known_plan(uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (;;) {
        Plan p = makeplan(seed, rng);
        Expected e = reference(p);
        if (e.knowable)
            return {p, e};
    }
}

// ---------------------------------------------------------------- runs

struct Outcome {
    Plan plan;
    Expected expected;
    int status = -2;
    bool landed = false;     // the fault came while the program ran
    bool sent = false;       // a line went out
    bool suspended = false;  // SIGTSTP stopped it
    std::vector<std::string> failures;
};

// Whether the whole picker screen stands there again: the frame's top and
// the port box.
bool picker_drawn(PtyRun &run) {
    return run.altScreen() && run.row(1).rfind(FRAMETOP, 0) == 0 &&
           run.row(23).find("Com Port:") != std::string::npos;
}

enum Wait { HELD, GONE, TIMEDOUT };

// Pumps the output until pred() holds, or the program's side of the terminal
// has closed (it is ending), or the time is up; never kills the program.
Wait wait_until(PtyRun &run, const std::function<bool()> &pred, int ms) {
    if (run.waitFor(pred, ms))
        return HELD;
    return run.running() ? TIMEDOUT : GONE;
}

// Waits for the program's end without killing it.
bool waitend(PtyRun &run, int ms) {
    return wait_until(
               run, [&] { return !run.running(); }, ms) != TIMEDOUT;
}

// Types the keys in order. After a lone Esc the next key waits until the
// program has taken the Esc and rests, so that the two never read as one
// escape sequence.
void sendkeys(PtyRun &run, const std::vector<Key> &keys) {
    for (const Key &k : keys) {
        run.send(k.bytes);
        if (k.bytes == "\x1b")
            run.waitIdle(10000);
    }
}

// Types the finishing keys, each taken before the next, until the end.
void finish(PtyRun &run) {
    for (int round = 0; round < FINISHROUNDS && run.running(); ++round) {
        for (const Key &k : FINISH) {
            run.send(k.bytes);
            run.waitIdle(10000);
        }
        if (waitend(run, 4000))
            return;
    }
}

// Whether the picker had ended on the keys before the fault.
bool ended_before(const Plan &p, const Expected &e) {
    return e.ended <= p.before.size() + (p.chooserfirst ? 1 : 0);
}

// Applies the fault and checks what it promises right away.
void apply_fault(PtyRun &run, Fixture &fx, const Plan &p, Outcome &o) {
    // What the screen showed goes with a failure here, to tell where it stood.
    auto fail = [&](const std::string &what) {
        o.failures.push_back(what + "; the screen:\n" + run.screen());
    };
    switch (p.fault) {
    case NOFAULT: break;
    case SIGINTED:
    case SIGTERMED:
    case SIGHUPPED:
        run.signal(p.fault == SIGINTED ? SIGINT : p.fault == SIGTERMED ? SIGTERM : SIGHUP);
        if (!waitend(run, 10000))
            fail("still running 10 s after the break signal");
        break;
    case STOPCONT: {
        // The stop is carried out at the program's next wait, with the
        // terminal given back first; only an end that comes first spares it.
        size_t mark = run.output().size();
        run.signal(SIGTSTP);
        if (!run.waitStopped(10000)) {
            if (run.running())
                fail(std::string("SIGTSTP did not stop the program; state ") + run.state());
            else if (!ended_before(p, o.expected))
                fail("the program ended at SIGTSTP");
            break;
        }
        o.suspended = true;
        size_t left = run.output().find("\x1b[?1049l", mark);
        if (left == std::string::npos || run.altScreen())
            fail("stopped without leaving the alternate screen");
        if (!run.modesRestored())
            fail("stopped with the terminal's modes not restored");
        run.signal(SIGCONT);
        if (wait_until(
                run,
                [&] {
                    return !run.running() ||
                           (run.output().find("\x1b[?1049h", left) != std::string::npos &&
                            picker_drawn(run));
                },
                10000) == TIMEDOUT)
            fail("no full redraw after SIGTSTP and SIGCONT");
        break;
    }
    case RESIZED: {
        run.resize(p.resizecols, p.resizerows);
        bool small = p.resizecols < 80 || p.resizerows < 24;
        if (small && wait_until(
                         run,
                         [&] {
                             return !run.running() ||
                                    run.screen().find("Wrenlet needs") != std::string::npos;
                         },
                         10000) == TIMEDOUT)
            fail("no word of the terminal being too small");
        if (!small)
            run.waitIdle(10000);  // drawn at the new size
        run.resize(80, 25);
        if (wait_until(
                run, [&] { return !run.running() || picker_drawn(run); }, 10000) == TIMEDOUT)
            fail("no full redraw after the resize back to 80x25");
        break;
    }
    case REMOVED: fs::remove(fx.dir / "WRENLET.TAG"); break;
    case REPLACED: fx.replace(p.replacement); break;
    }
}

// The checks after the end.
void checkend(PtyRun &run, const Plan &p, Outcome &o, const std::string &sent,
              const termios &before, const termios &after) {
    auto fail = [&](const std::string &what) { o.failures.push_back(what); };
    const Expected &e = o.expected;
    std::string screen = run.screen();
    bool breaksignal =
        o.landed && (p.fault == SIGINTED || p.fault == SIGTERMED || p.fault == SIGHUPPED);
    auto quoted = [](const std::string &line) {
        if (line.empty())
            return std::string("nothing");
        std::string q(1, '"');
        q.append(line, 0, line.find('\r'));
        q += '"';
        return q;
    };
    if (breaksignal && ended_before(p, e)) {
        // The keys had chosen before the signal: it may still stop the end.
        if (!((o.status == 0 && sent == e.line) ||
              (o.status == 255 && (sent.empty() || sent == e.line))))
            fail("status " + std::to_string(o.status) + " and " + quoted(sent) +
                 " sent, where the keys chose " + quoted(e.line) + " before the break signal");
    } else if (breaksignal) {
        if (o.status != 255 || !sent.empty())
            fail("status " + std::to_string(o.status) + " and " + quoted(sent) +
                 " sent after a break signal, not 255 and nothing");
    } else {
        if (o.status != e.status)
            fail("status " + std::to_string(o.status) + ", the keys give " +
                 std::to_string(e.status));
        if (sent != e.line)
            fail("the line got " + quoted(sent) + ", the keys chose " + quoted(e.line));
    }
    switch (o.status) {
    case 0:
        // A terminal shrunk and grown again may have cut the caller's line.
        if (p.fault != RESIZED && screen.find(CALLER) == std::string::npos)
            fail("the caller's screen is not back");
        break;
    case 255:
        if (screen.find("^C") == std::string::npos)
            fail("status 255 without ^C");
        break;
    case 2:
    case 5: {
        std::string line =
            o.status == 2 ? "Runtime error 002 at 0000:0000." : "Runtime error 005 at 0000:0000.";
        if (screen.find(line) == std::string::npos)
            fail("status " + std::to_string(o.status) + " without its error line");
        break;
    }
    case -1: fail("hung: killed after the bound; the screen:\n" + screen); break;
    default: break;
    }
    if (!run.modesRestored())
        fail("terminal modes not restored");
    if (run.altScreen())
        fail("alternate screen not left");
    if (!run.cursorVisible())
        fail("cursor left hidden");
    std::string changed = port_changes(
        before, after, {.hupcl = PORTCHECK::HUPCLEAR, .ospeed = true, .ispeed = true, .cc = true});
    if (!changed.empty())
        fail("serial device settings changed:" + changed);
}

// One run of its plan.
Outcome soakrun(const Plan &plan, const Expected &expected) {
    Outcome o;
    o.plan = plan;
    o.expected = expected;
    const Plan &p = o.plan;
    Fixture fx(p.seed);
    if (fx.listing() != expected.listing)
        o.failures.push_back("the run's directory lists its files unlike the reference's: " +
                             fx.listing() + "| " + expected.listing);
    std::unique_ptr<SerialPair> pair;
    PtyRun run({WRENLET_BIN, "2400", "1"});
    termios before{}, after{};
    {
        std::lock_guard<std::mutex> hold(forklock);
        pair = std::make_unique<SerialPair>();
        before = settings(*pair);  // before the program can touch them
        run.cwd(fx.dir.string()).env("WRENLET_COM1", pair->slavePath()).before(CALLER + "\n");
        run.jobControl().start();
    }
    if (!run.waitText("Enter #:", 10000)) {
        o.failures.push_back("the picker never showed");
    } else {
        sendkeys(run, p.before);
        if (p.chooserfirst)
            sendkeys(run, {{"C", 'C'}});
        if (atrest(p.fault))
            run.waitIdle(10000);
        else if (p.fault != NOFAULT)
            pause_ms(p.moment_ms);
        if (run.running()) {
            o.landed = true;
            apply_fault(run, fx, p, o);
        }
        sendkeys(run, p.after);
        finish(run);
    }
    o.status = run.wait(10000);
    std::string sent = pair->readAll(0);  // the program has ended: all it wrote is there
    o.sent = !sent.empty();
    after = settings(*pair);
    checkend(run, p, o, sent, before, after);
    if (!o.failures.empty())  // what the terminal got, for a look at the failure
        std::ofstream("soak-failure-" + std::to_string(p.seed) + ".out", std::ios::binary)
            << run.output();
    return o;
}

// A run in one line, keys escaped, then its failures.
std::string describe(const Outcome &o) {
    std::ostringstream s;
    s << "seed " << o.plan.seed << " fault " << FAULTNAMES[o.plan.fault] << " status " << o.status
      << " (the keys give " << o.expected.status << ") keys [";
    for (const auto *keys : {&o.plan.before, &o.plan.after}) {
        for (const Key &k : *keys)
            for (unsigned char ch : k.bytes) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", ch);
                s << (ch > 32 && ch < 127 && ch != '\\' ? std::string(1, static_cast<char>(ch))
                                                        : hex);
            }
        s << (keys == &o.plan.before ? (o.plan.chooserfirst ? " C | " : " | ") : "]");
    }
    for (const std::string &f : o.failures)
        s << "\n    " << f;
    return s.str();
}

TEST(Soak, RandomKeysAndFaults) {
    unsigned runs = env_number("WRENLET_SOAK_RUNS", 40);
    const char *seedvar = std::getenv("WRENLET_SOAK_SEED");
    uint64_t base = seedvar && *seedvar ? std::strtoull(seedvar, nullptr, 10) : 1;
    unsigned jobs = env_number("WRENLET_SOAK_JOBS", std::clamp((runs + 5) / 6, 1u, 24u));

    // The outcomes first, one at a time, before any thread runs.
    std::vector<std::pair<Plan, Expected>> plans;
    for (unsigned k = 0; k < runs; ++k)
        plans.push_back(known_plan(base + k));

    std::vector<Outcome> outcomes(runs);
    std::atomic<unsigned> next{0};
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < std::min(jobs, runs); ++j)
        workers.emplace_back([&] {
            for (unsigned k; (k = next++) < runs;)
                outcomes[k] = soakrun(plans[k].first, plans[k].second);
        });
    for (std::thread &w : workers)
        w.join();

    std::map<int, int> statuses;
    std::map<std::string, int> faults;
    int failed = 0, landed = 0, sent = 0, suspended = 0;
    for (const Outcome &o : outcomes) {
        landed += o.landed;
        suspended += o.suspended;
        sent += o.sent;
        ++statuses[o.status];
        ++faults[FAULTNAMES[o.plan.fault]];
        if (o.failures.empty())
            continue;
        ++failed;
        ADD_FAILURE() << "soak run failed: " << describe(o)
                      << "\n  replay: WRENLET_SOAK_SEED=" << o.plan.seed << " WRENLET_SOAK_RUNS=1";
        std::ofstream("soak-failures.log", std::ios::app) << describe(o) << "\n";
    }
    std::ostringstream line;
    line << "soak: " << runs << " runs from seed " << base << ", statuses";
    for (auto [status, n] : statuses)
        line << " " << status << "x" << n;
    line << ", faults";
    for (auto [name, n] : faults)
        line << " " << name << "x" << n;
    line << " (" << landed << " while it ran, " << suspended << " stops), " << sent
         << " lines sent, " << failed << " failed";
    std::printf("%s\n", line.str().c_str());
    RecordProperty("summary", line.str());
}

}  // namespace
