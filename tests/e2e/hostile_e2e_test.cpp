// Hostile and broken input against the real program, each case a test of its
// own: a tagline full of terminal escape sequences, a WRENLET.TAG that is no
// readable file (or vanishes under the chooser), a serial device that is gone
// or goes away during the send, and command lines at their extremes.
//
// Whatever happens, the program must end on its own with the documented
// status, and leave the terminal as it found it: its modes, the alternate
// screen left, the cursor shown.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

// Waits until the picker's screen is drawn whole and it waits for a key.
bool wait_picker(PtyRun &run) { return run.waitText("-> __ <--") && run.waitIdle(); }

// ---------------------------------------------------------------- escapes

TEST(HostileE2E, EscapeSequencesInATaglineAreGlyphsAndSentAsBytes) {
    // clang-format off
    const std::string lines[] = {
        "\x1b]0;PWNED-TITLE\x1b\\ and a title",  // OSC: window title
        "\x1b[2J\x1b[H\x1b[99;99Hmoved",         // clear, home, cursor move
        "\x1bP1$r0m\x1b\\\x1b[201~pasted",       // DCS, bracketed paste end
        "\xff\xfe\xc3(\xe2\x82",                 // invalid UTF-8: bytes are glyphs
    };
    // clang-format on
    // clang-format off
    const std::string glyphs[] = {
        "←]0;PWNED-TITLE←\\ and a title",
        "←[2J←[H←[99;99Hmoved",
        "←P1$r0m←\\←[201~pasted",
        "\u00a0■├(Γé",
    };
    // clang-format on
    TempDir dir{"hostile"};
    write_tagfile(dir.path / "WRENLET.TAG", lines);

    SerialPair pair;
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).start();
    ASSERT_TRUE(wait_picker(run));
    for (int k = 0; k < 4; ++k) {
        std::string want = glyphs[k];
        want.resize(want.size() + 60 - (lines[k].size()), ' ');
        EXPECT_EQ(run.text(11, k + 2, 60), want) << "list row " << k + 1;
    }
    EXPECT_EQ(run.row(1).rfind("   ╒════╤", 0), 0u) << "the frame survived the clear";
    // None of the sequences reached the terminal as such.
    for (const char *raw : {"\x1b]", "\x1bP", "\x1b[201~", "\x1b[99;99H", "PWNED-TITLE\x1b"})
        EXPECT_EQ(run.output().find(raw), std::string::npos) << "sent to the terminal: " << raw + 1;

    run.send("3");
    run.send(PtyRun::key("Enter"));
    EXPECT_EQ(pair.read(80), sent_line(lines[2]));
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
}

// ---------------------------------------------------------------- tag files

// A WRENLET.TAG that is no file to read. The program must stop at once with
// the error line and status, terminal restored, port closed. unprivileged:
// the program runs as a user who is not root (root reads any file whatever
// its mode).
struct TagStopCase {
    const char *name;
    void (*make)(const fs::path &tag);
    int code;
    bool unprivileged;
};

const TagStopCase TAG_STOPS[] = {
    {"IsADirectory", [](const fs::path &tag) { fs::create_directory(tag); }, 5, false},
    {"IsAFifo", [](const fs::path &tag) { ASSERT_EQ(mkfifo(tag.c_str(), 0644), 0); }, 5, false},
    {"LinksToDevZero", [](const fs::path &tag) { fs::create_symlink("/dev/zero", tag); }, 5, false},
    {"IsUnreadable",
     [](const fs::path &tag) {
         write_tagfile(tag, {"secret"});
         fs::permissions(tag, fs::perms::none);
     },
     5, true},
};

class HostileTagFileE2E : public ::testing::TestWithParam<TagStopCase> {};

TEST_P(HostileTagFileE2E, StopsAtOnce) {
    const TagStopCase &c = GetParam();
    TempDir dir{"hostile"};
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::others_read |
                                  fs::perms::others_exec | fs::perms::group_read |
                                  fs::perms::group_exec);
    c.make(dir.path / "WRENLET.TAG");
    SerialPair pair;
    chmod(pair.slavePath().c_str(), 0666);
    termios before = settings(pair);
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.unprivileged(c.unprivileged);
    run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).start();
    EXPECT_EQ(run.wait(), c.code);
    char line[48];
    std::snprintf(line, sizeof line, "Runtime error %03d at 0000:0000.", c.code);
    EXPECT_NE(run.screen().find(line), std::string::npos) << run.screen();
    expect_restored(run);
    expect_port_as_found(pair, before, {.hupcl = PORTCHECK::HUPCLEAR});
    EXPECT_EQ(pair.readAll(0), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileTagFileE2E, ::testing::ValuesIn(TAG_STOPS),
                         [](const auto &info) { return std::string(info.param.name); });

// The chooser lists WRENLET.TAG, which is removed before its number is typed.
TEST(HostileTagFileChooserE2E, VanishesBetweenListingAndLoading) {
    TempDir dir{"hostile"};
    dir.put("WRENLET.TAG", "first file\r\n");
    dir.put("OTHER.TAG", "second file\r\n");
    SerialPair pair;
    termios before = settings(pair);
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).start();
    ASSERT_TRUE(wait_picker(run));
    run.send("C");
    ASSERT_TRUE(run.waitText("Enter num:"));
    int number = 0;
    for (int y = 1; y <= 25; ++y)
        if (run.row(y).find(" WRENLET │") != std::string::npos)
            number = std::stoi(run.text(33, y, 2));
    ASSERT_GT(number, 0) << run.screen();
    fs::remove(dir.path / "WRENLET.TAG");
    run.send(std::to_string(number) + "\r");
    EXPECT_EQ(run.wait(), 2);
    EXPECT_NE(run.screen().find("Runtime error 002 at 0000:0000."), std::string::npos);
    expect_restored(run);
    expect_port_as_found(pair, before, {.hupcl = PORTCHECK::HUPCLEAR});
}

// ---------------------------------------------------------------- serial

// A pseudo-terminal whose master the test closes to pull the device away.
struct Unpluggable {
    int master = -1;
    std::string path;
    Unpluggable() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            path = ptsname(master);
    }
    ~Unpluggable() { unplug(); }
    void unplug() {
        if (master >= 0)
            close(master);
        master = -1;
    }
};

// Starts the program on COM1 at the device and waits for the picker.
void start_with(PtyRun &run, const TempDir &dir, const std::string &device) {
    dir.put("WRENLET.TAG", "the only tagline\r\n");
    run.cwd(dir.path.string()).env("WRENLET_COM1", device).start();
    ASSERT_TRUE(wait_picker(run));
}

// Tagline 1 chosen with nowhere to go: reported, the status of the reason.
void expect_nothing_sent(PtyRun &run, int code) {
    EXPECT_EQ(run.wait(), code);
    EXPECT_NE(run.screen().find("wrenlet: nothing sent: COM1"), std::string::npos) << run.screen();
    expect_restored(run);
}

TEST(HostileSerialE2E, DeviceMissingFromTheStartIsSaidAtOnce) {
    TempDir dir{"hostile"};
    dir.put("WRENLET.TAG", "the only tagline\r\n");
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(dir.path.string()).env("WRENLET_COM1", (dir.path / "ttyUSB0").string()).start();
    expect_nothing_sent(run, 2);
    EXPECT_EQ(run.output().find("\x1b[?1049h"), std::string::npos) << "the picker was shown";
}

TEST(HostileSerialE2E, UnpluggedBeforeTheSend) {
    TempDir dir{"hostile"};
    Unpluggable port;
    ASSERT_FALSE(port.path.empty());
    PtyRun run({WRENLET_BIN, "2400", "1"});
    start_with(run, dir, port.path);
    port.unplug();
    run.send("1\r");
    expect_nothing_sent(run, 100);
}

// Whether the process waits in poll, as the write does for room on the line.
bool inpoll(pid_t pid) {
    unsigned long long a[6] = {};
    return syscall_of(pid, a) == SYS_poll;
}

// Starts the program on a device whose output is stopped (as by XOFF), so
// that the chosen line's write waits at once: nothing drains a stopped
// line, where a queue filled by hand keeps taking room while the
// pseudo-terminal moves bytes between its buffers in the background.
int stuck_write(PtyRun &run, TempDir &dir, Unpluggable &port, speed_t rate) {
    start_with(run, dir, port.path);
    int filler = open(port.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(filler, 0);
    EXPECT_EQ(tcflow(filler, TCOOFF), 0);
    EXPECT_EQ(write(filler, "q", 1), -1) << "the line still takes bytes";
    run.send("1\r");
    // Taken (the send's rate on the line) and waiting for room.
    EXPECT_TRUE(run.waitFor(
        [&] {
            termios t{};
            return tcgetattr(filler, &t) == 0 && cfgetospeed(&t) == rate && inpoll(run.pid());
        },
        5000))
        << "the program never waited to write the line";
    return filler;
}

// The line stuck behind a stopped output when the device goes away: the
// blocked write must come back with the failure, not hang.
TEST(HostileSerialE2E, UnpluggedDuringTheSend) {
    TempDir dir{"hostile"};
    Unpluggable port;
    ASSERT_FALSE(port.path.empty());
    PtyRun run({WRENLET_BIN, "2400", "1"});
    int filler = stuck_write(run, dir, port, B2400);
    port.unplug();
    close(filler);
    expect_nothing_sent(run, 100);
}

// A signal while the line is stuck ends the program at once, terminal
// restored: Ctrl-Break with "^C" and 255 (at 50 baud the write's bound is 17
// seconds, so the break comes well within it), and a signal that ends the
// program as it would anywhere else.
struct StuckSignal {
    int sig;
    int status;
    bool caret;  // "^C" on the screen
};

// A case as the test names it.
void PrintTo(const StuckSignal &c, std::ostream *os) { *os << strsignal(c.sig); }

class StuckSendSignal : public ::testing::TestWithParam<StuckSignal> {};

TEST_P(StuckSendSignal, EndsTheProgramAtOnce) {
    const StuckSignal c = GetParam();
    TempDir dir{"hostile"};
    Unpluggable port;
    ASSERT_FALSE(port.path.empty());
    PtyRun run({WRENLET_BIN, "50", "1"});
    int filler = stuck_write(run, dir, port, B50);
    run.signal(c.sig);
    EXPECT_EQ(run.wait(), c.status);
    if (c.caret) {
        EXPECT_NE(run.screen().find("^C"), std::string::npos) << run.screen();
    }
    expect_restored(run);
    close(filler);
}

INSTANTIATE_TEST_SUITE_P(HostileSerialE2E, StuckSendSignal,
                         ::testing::Values(StuckSignal{SIGINT, 255, true},
                                           StuckSignal{SIGQUIT, 128 + SIGQUIT, false}));

// ---------------------------------------------------------------- command lines

// The parameter box shows the port and rate the command line gave; Esc ends.
// No port may reach a real device: each is a pseudo-terminal pair's line.
void expect_box(std::vector<std::string> args, const std::string &port, const std::string &baud) {
    TempDir dir{"hostile"};
    dir.put("WRENLET.TAG", "a tagline\r\n");
    args.insert(args.begin(), WRENLET_BIN);
    PtyRun run(args);
    run.cwd(dir.path.string());
    SerialPair lines[4];
    for (int n = 1; n <= 4; ++n)
        run.env("WRENLET_COM" + std::to_string(n), lines[n - 1].slavePath());
    run.start();
    ASSERT_TRUE(wait_picker(run));
    EXPECT_EQ(run.row(23).rfind("│  Com Port: " + port + "    │", 0), 0u) << run.row(23);
    EXPECT_EQ(run.row(24).rfind("│ Baud Rate: " + baud + "│", 0), 0u) << run.row(24);
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
}

TEST(HostileCommandLineE2E, Empty) {
    expect_box({}, "0", "    0");
    expect_box({"", ""}, "0", "    0");
}

TEST(HostileCommandLineE2E, VeryLong) {
    expect_box({std::string(100000, '7')}, "0", "    0");
    expect_box({"2400", "3", std::string(100000, 'x')}, "3", " 2400");
}

TEST(HostileCommandLineE2E, NonAscii) {
    expect_box({"２４００", "0"}, "0", "    0");  // a BAUD that is no number is 0
    expect_box({"\xff\xfe", "$0"}, "0", "    0");
}

TEST(HostileCommandLineE2E, SignsAndHexEdges) {
    expect_box({"-2147483647", "$4"}, "4", "    0");  // a PORT outside 0 to 4 is refused
    expect_box({"-$7FFFFFFF", "-0"}, "0", "    0");
}

}  // namespace
