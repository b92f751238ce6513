// The fault soak: the real program run many times under a pseudo-terminal,
// with a pseudo-terminal pair as COM1, random keys, and one fault a run at a
// random moment: nothing, SIGINT, SIGTERM, SIGHUP, SIGTSTP then SIGCONT, a
// resize (smaller than 80x25 or larger, and back), or the tag file removed
// or replaced (by new lines, a directory, a FIFO or a link to /dev/zero).
//
// After every run: the program ended within a bound, with a status its fault
// explains (0 always; 255 with "^C" after a break signal; 2 or 5 with their
// error line after the tag file went away or turned into something that is
// no file); the terminal's modes are those it started with, the alternate
// screen is left and the cursor shows; the serial side got nothing or one
// whole line (banner, a tagline of the run's files in its 60-byte form, CR
// LF), and nothing when the program stopped on an error; the serial
// device's settings are as before, with HUPCL clear. After SIGTSTP and
// SIGCONT, and after a resize back to 80x25, the whole screen is drawn again.
//
// WRENLET_SOAK_RUNS sets the number of runs (default 40), WRENLET_SOAK_SEED
// the first run's seed (run k uses seed + k), WRENLET_SOAK_JOBS the runs
// that go at once. A failing run prints its seed; its replay is that seed
// with WRENLET_SOAK_RUNS=1. Failing seeds are also appended to
// soak-failures.log in the working directory, and each failing run's
// terminal output is kept there as soak-failure-SEED.out.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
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

#include "harness.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

const std::string FRAMETOP = "   ╒════╤══════";
const std::string CALLER = "caller$ wrenlet 2400 1";

enum Fault { NOFAULT, SIGINTED, SIGTERMED, SIGHUPPED, STOPCONT, RESIZED, REMOVED, REPLACED };
const char *const FAULTNAMES[] = {"nothing", "SIGINT", "SIGTERM", "SIGHUP",
                                  "SIGTSTP+SIGCONT", "resize", "removed", "replaced"};

// Starts of programs and openings of pseudo-terminals go one at a time, so
// that no child inherits another run's descriptors in the moment before
// they are marked close-on-exec.
std::mutex forklock;

// A number from the environment, or the fallback when it is not set.
unsigned envnumber(const char *name, unsigned fallback) {
    const char *v = std::getenv(name);
    return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : fallback;
}

// Paces the keys and the faults.
void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One run's random choices, all drawn from its seed.
struct Plan {
    uint64_t seed;
    Fault fault;
    std::vector<std::string> before, after;  // keys around the fault
    bool chooserfirst;                        // open the chooser, then the fault
    int moment_ms;                            // pause before the fault
    int resizecols, resizerows;
    int replacement;  // 0 new lines, 1 directory, 2 FIFO, 3 link to /dev/zero
};

// A key the user might press, weighted towards the picker's own keys.
std::string randomkey(std::mt19937_64 &rng) {
    static const char *const NAMED[] = {"Up", "Down", "PgUp", "PgDn", "Home", "End",
                                        "Left", "Right", "Ins", "Del", "Backspace",
                                        "Tab", "F1", "F5", "F12", "Enter"};
    static const std::string COMMANDS = "SsCcqQwW ";
    int kind = static_cast<int>(rng() % 100);
    if (kind < 35)
        return PtyRun::key(NAMED[rng() % 6]);
    if (kind < 50)
        return PtyRun::key(NAMED[6 + rng() % 10]);
    if (kind < 70)
        return std::string(1, static_cast<char>('0' + rng() % 10));
    if (kind < 80)
        return std::string(1, COMMANDS[rng() % COMMANDS.size()]);
    if (kind < 88)
        return std::string(1, static_cast<char>('a' + rng() % 26));
    if (kind < 91)
        return rng() % 2 ? "r" : "R";
    if (kind < 93)
        return PtyRun::key("Esc");
    if (kind < 96)
        return rng() % 2 ? "é" : "░";
    char raw = static_cast<char>(1 + rng() % 255);
    return raw == '\x1b' ? std::string("x") : std::string(1, raw);
}

// Draws a run's keys, fault and moment from its seed.
Plan makeplan(uint64_t seed) {
    std::mt19937_64 rng(seed);
    Plan p{};
    p.seed = seed;
    p.fault = static_cast<Fault>(rng() % 8);
    for (int n = static_cast<int>(rng() % 10); n > 0; --n)
        p.before.push_back(randomkey(rng));
    for (int n = static_cast<int>(rng() % 10); n > 0; --n)
        p.after.push_back(randomkey(rng));
    p.chooserfirst = (p.fault == REMOVED || p.fault == REPLACED) && rng() % 2;
    p.moment_ms = static_cast<int>(rng() % 400);
    static const int SIZES[][2] = {{79, 25}, {80, 24}, {60, 20}, {20, 6}, {100, 30}, {132, 43}};
    const int *size = SIZES[rng() % 6];
    p.resizecols = size[0];
    p.resizerows = size[1];
    p.replacement = static_cast<int>(rng() % 4);
    return p;
}

// Random tag file lines, some longer than 60, some empty.
std::vector<std::string> randomlines(std::mt19937_64 &rng) {
    static const int COUNTS[] = {0, 1, 3, 19, 20, 21, 25, 37, 60, 99, 120};
    static const char *const WORDS[] = {"modem", "carrier", "lost", "baud", "tag", "line",
                                        "sysop", "echo", "BBS", "byte", "zmodem", "ANSI"};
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
    // Writes random lines into the file by a rename, so it is never half there.
    void write(const std::string &name) {
        std::string bytes;
        for (const std::string &l : randomlines(rng)) {
            bytes += l + "\r\n";
            sendable.insert(sent_line(l));
        }
        fs::path tmp = dir / "new.tmp";
        write_file(tmp, bytes);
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

// The serial device's settings, to hold against those after the run.
bool samesettings(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           (a.c_cflag & ~HUPCL) == (b.c_cflag & ~HUPCL) &&
           std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

struct Outcome {
    Plan plan;
    int status = -2;
    bool landed = false;  // the fault came while the program ran
    bool sent = false;    // a line went out
    bool suspended = false;  // SIGTSTP made it leave the screen
    std::vector<std::string> failures;
};

// Whether the whole picker screen stands there again: the frame's top and
// the port box.
bool pickerdrawn(PtyRun &run) {
    return run.altScreen() && run.row(1).rfind(FRAMETOP, 0) == 0 &&
           run.row(23).find("Com Port:") != std::string::npos;
}

enum Wait { HELD, GONE, TIMEDOUT };

// Pumps the output until pred() holds, or the program's side of the terminal
// has closed (it is ending), or the time is up; never kills the program.
Wait waituntil(PtyRun &run, const std::function<bool()> &pred, int ms) {
    auto start = std::chrono::steady_clock::now();
    if (run.waitFor(pred, ms))
        return HELD;
    // waitFor gives up early only when the terminal closed; at the end of its
    // time it may stop up to a millisecond short.
    auto spent = std::chrono::steady_clock::now() - start;
    return spent < std::chrono::milliseconds(ms - 50) || !run.running() ? GONE : TIMEDOUT;
}

// Waits for the program's end without killing it.
bool waitend(PtyRun &run, int ms) {
    return waituntil(run, [&] { return !run.running(); }, ms) != TIMEDOUT;
}

// Types the keys in order.
void sendkeys(PtyRun &run, const std::vector<std::string> &keys) {
    for (const std::string &k : keys) {
        run.send(k);
        if (k == "\x1b")
            pause_ms(40);  // a lone Esc, not the start of a sequence
    }
}

// Keys that end the program from any of its waits: Esc clears a typed line,
// Enter on an empty line leaves the search, 1 is a file in the chooser and a
// tagline in the picker, Esc leaves the picker. Sent apart, so no two of
// them read as one escape sequence.
void finish(PtyRun &run) {
    const char *const KEYS[] = {"\x1b", "\x1b", "\r", "1", "\r", "\x1b"};
    for (int round = 0; round < 4 && run.running(); ++round) {
        for (const char *k : KEYS) {
            run.send(k);
            pause_ms(50);
        }
        if (waitend(run, 4000))
            return;
    }
}

// Applies the fault and checks what it promises right away.
void applyfault(PtyRun &run, Fixture &fx, const Plan &p, Outcome &o) {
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
        if (!waitend(run, 6000))
            fail("still running 6 s after the break signal");
        break;
    case STOPCONT: {
        // ncurses ignores a SIGTSTP that comes while it updates the screen;
        // then the screen never went away. Otherwise it was left and must
        // come back whole.
        size_t mark = run.output().size();
        run.signal(SIGTSTP);
        pause_ms(150);
        run.signal(SIGCONT);
        run.waitQuiet(200, 3000);
        Wait back = waituntil(run, [&] {
            const std::string &out = run.output();
            size_t left = out.find("\x1b[?1049l", mark);
            o.suspended = left != std::string::npos;
            return !run.running() || ((!o.suspended || out.find("\x1b[?1049h", left) != std::string::npos) &&
                                      pickerdrawn(run));
        }, 5000);
        if (back == TIMEDOUT)
            fail(o.suspended ? "no full redraw after SIGTSTP and SIGCONT"
                             : "the screen spoilt by an ignored SIGTSTP");
        break;
    }
    case RESIZED: {
        run.resize(p.resizecols, p.resizerows);
        bool small = p.resizecols < 80 || p.resizerows < 25;
        if (small && waituntil(run, [&] {
                return !run.running() || run.screen().find("Wrenlet needs") != std::string::npos;
            }, 5000) == TIMEDOUT)
            fail("no word of the terminal being too small");
        if (!small)
            run.waitQuiet(100, 1000);
        run.resize(80, 25);
        if (waituntil(run, [&] { return !run.running() || pickerdrawn(run); }, 5000) == TIMEDOUT)
            fail("no full redraw after the resize back to 80x25");
        break;
    }
    case REMOVED: fs::remove(fx.dir / "WRENLET.TAG"); break;
    case REPLACED: fx.replace(p.replacement); break;
    }
}

// The checks after the end.
void checkend(PtyRun &run, const Plan &p, Outcome &o, const std::string &sent,
              const Fixture &fx, const termios &before, const termios &after) {
    auto fail = [&](const std::string &what) { o.failures.push_back(what); };
    std::string screen = run.screen();
    bool breaksignal = p.fault == SIGINTED || p.fault == SIGTERMED || p.fault == SIGHUPPED;
    switch (o.status) {
    case 0:
        // A terminal shrunk and grown again may have cut the caller's line.
        if (p.fault != RESIZED && screen.find(CALLER) == std::string::npos)
            fail("the caller's screen is not back");
        break;
    case 255:
        if (!breaksignal)
            fail("status 255 without a break signal");
        else if (screen.find("^C") == std::string::npos)
            fail("status 255 without ^C");
        break;
    case 2:
    case 5: {
        bool cause = p.fault == REMOVED || (p.fault == REPLACED && p.replacement != 0);
        std::string line = o.status == 2 ? "Runtime error 002 at 0000:0000." : "Runtime error 005 at 0000:0000.";
        if (!cause)
            fail("tag file error stop with the tag file in place");
        else if (screen.find(line) == std::string::npos)
            fail("status " + std::to_string(o.status) + " without its error line");
        break;
    }
    case -1: fail("hung: killed after the bound; the screen:\n" + screen); break;
    default: fail("status " + std::to_string(o.status) + " is no documented one");
    }
    if (!run.modesRestored())
        fail("terminal modes not restored");
    if (run.altScreen())
        fail("alternate screen not left");
    if (!run.cursorVisible())
        fail("cursor left hidden");
    if (!sent.empty() && (o.status != 0 || !fx.sendable.count(sent)))
        fail("serial side got " + std::to_string(sent.size()) + " bytes, not one whole line");
    if (!samesettings(before, after))
        fail("serial device settings changed");
    if (after.c_cflag & HUPCL)
        fail("HUPCL set on the serial device");
}

// One run from its seed.
Outcome soakrun(uint64_t seed) {
    Outcome o;
    o.plan = makeplan(seed);
    const Plan &p = o.plan;
    Fixture fx(seed);
    std::unique_ptr<SerialPair> pair;
    PtyRun run({WRENLET_BIN, "2400", "1"});
    {
        std::lock_guard<std::mutex> hold(forklock);
        pair = std::make_unique<SerialPair>();
        run.cwd(fx.dir.string()).env("WRENLET_COM1", pair->slavePath()).before(CALLER + "\n");
        run.start();
    }
    termios before{}, after{};
    tcgetattr(pair->master(), &before);
    if (!run.waitText("Enter #:", 10000)) {
        o.failures.push_back("the picker never showed");
    } else {
        sendkeys(run, p.before);
        if (p.chooserfirst) {
            run.send("C");
            run.waitText("Enter num:", 3000);
        }
        pause_ms(p.moment_ms);
        if (run.running()) {
            o.landed = true;
            applyfault(run, fx, p, o);
        }
        sendkeys(run, p.after);
        finish(run);
    }
    o.status = run.wait(10000);
    std::string sent = pair->readAll(100);
    o.sent = !sent.empty();
    tcgetattr(pair->master(), &after);
    checkend(run, p, o, sent, fx, before, after);
    if (!o.failures.empty())  // what the terminal got, for a look at the failure
        std::ofstream("soak-failure-" + std::to_string(seed) + ".out", std::ios::binary)
            << run.output();
    return o;
}

// A run in one line, keys escaped, then its failures.
std::string describe(const Outcome &o) {
    std::ostringstream s;
    s << "seed " << o.plan.seed << " fault " << FAULTNAMES[o.plan.fault] << " status "
      << o.status << " keys [";
    for (const auto *keys : {&o.plan.before, &o.plan.after}) {
        for (const std::string &k : *keys)
            for (unsigned char ch : k) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", ch);
                s << (ch > 32 && ch < 127 && ch != '\\' ? std::string(1, static_cast<char>(ch)) : hex);
            }
        s << (keys == &o.plan.before ? " | " : "]");
    }
    for (const std::string &f : o.failures)
        s << "\n    " << f;
    return s.str();
}

TEST(Soak, RandomKeysAndFaults) {
    unsigned runs = envnumber("WRENLET_SOAK_RUNS", 40);
    uint64_t base = std::getenv("WRENLET_SOAK_SEED") && *std::getenv("WRENLET_SOAK_SEED")
                        ? std::strtoull(std::getenv("WRENLET_SOAK_SEED"), nullptr, 10)
                        : std::random_device{}() * 1000003ull + std::random_device{}();
    unsigned jobs = envnumber("WRENLET_SOAK_JOBS", std::clamp((runs + 5) / 6, 1u, 24u));

    std::vector<Outcome> outcomes(runs);
    std::atomic<unsigned> next{0};
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < std::min(jobs, runs); ++j)
        workers.emplace_back([&] {
            for (unsigned k; (k = next++) < runs;)
                outcomes[k] = soakrun(base + k);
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
        ADD_FAILURE() << "soak run failed: " << describe(o) << "\n  replay: WRENLET_SOAK_SEED="
                      << o.plan.seed << " WRENLET_SOAK_RUNS=1";
        std::ofstream("soak-failures.log", std::ios::app) << describe(o) << "\n";
    }
    std::ostringstream line;
    line << "soak: " << runs << " runs from seed " << base << ", statuses";
    for (auto [status, n] : statuses)
        line << " " << status << "x" << n;
    line << ", faults";
    for (auto [name, n] : faults)
        line << " " << name << "x" << n;
    line << " (" << landed << " while it ran, " << suspended << " suspensions), " << sent
         << " lines sent, " << failed << " failed";
    std::printf("%s\n", line.str().c_str());
    RecordProperty("summary", line.str());
}

}  // namespace
