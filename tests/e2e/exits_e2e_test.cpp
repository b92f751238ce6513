// Every way out of the real program gives back what it found: the caller's
// cursor to the column, a terminal without an alternate screen cleared, a
// terminal that cannot place the cursor refused, every fatal and crash
// signal ending with the terminal and the port restored and the signal seen
// by the parent, a stop and continue retaking the terminal, a huge tag file
// interruptible, the alternate screen entered once, GNU screen treated as a
// terminal without one, a TERM value shown with its escapes made visible;
// and taglines holding control bytes drawn as glyphs, sent as stored.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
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

const std::string SMCUP = "\x1b[?1049h";
const std::string RMCUP = "\x1b[?1049l";

// The n taglines "Tagline k" of a tag file.
std::vector<std::string> numbered(int n) {
    std::vector<std::string> lines;
    for (int k = 1; k <= n; ++k)
        lines.push_back("Tagline " + std::to_string(k));
    return lines;
}

// How often a byte sequence occurs in the output.
int count(const std::string &output, const std::string &what) {
    int n = 0;
    for (size_t at = output.find(what); at != std::string::npos; at = output.find(what, at + 1))
        ++n;
    return n;
}

// Waits until the picker's screen is drawn whole and the output has settled.
bool wait_picker(PtyRun &run) { return run.waitText("-> __ <--") && run.waitQuiet(100); }

// Signals that dump core by default must not leave core files about.
void no_core_files() {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

// The program inherits ignored signals: a signal under test must not be.
void unignore(int sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        signal(sig, SIG_DFL);
}

// ---------------------------------------------------------------- cursor

// A standard descriptor closed at start is filled before anything opens,
// so that neither the terminal nor the line takes its place: the line sends
// with standard error closed, standard input closed is no terminal, and
// --print with no standard output is refused before the picker.
TEST(ExitsE2E, ClosedStandardDescriptorsAreFilledFirst) {
    struct Case {
        int fd;
        bool print;
        int status;
        std::string line;  // the message on the terminal, or "" for a send
    };
    // clang-format off
    const Case table[] = {
        {2, false, 0, ""},
        {0, false, 1, "wrenlet: standard input and output must be a terminal"},
        {1, true, 100, "wrenlet: --print has no standard output (it is closed); give it one: "
                       "wrenlet --print >FILE, or tag=$(wrenlet --print)"},
    };
    // clang-format on
    for (const Case &c : table) {
        SCOPED_TRACE("descriptor " + std::to_string(c.fd));
        OneTagDir dir("closed-fd", "A descriptor of its own.");
        SerialPair pair;
        std::vector<std::string> argv = {WRENLET_BIN, "2400", "1"};
        if (c.print)
            argv = {WRENLET_BIN, "--print"};
        PtyRun run(argv);
        run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).closed(c.fd).start();
        if (c.line.empty()) {
            ASSERT_TRUE(run.waitText("-> __ <--")) << run.screen();
            run.send("1\r");
        }
        EXPECT_EQ(run.wait(), c.status) << run.output();
        EXPECT_TRUE(run.modesRestored());
        EXPECT_EQ(pair.readAll(0), c.line.empty() ? sent_line("A descriptor of its own.") : "");
        if (c.line.empty())
            continue;
        EXPECT_EQ(run.output(), c.line + "\r\n") << "no picker, the one line";
    }
}

TEST(ExitsE2E, CallersCursorComesBackToItsColumn) {
    const std::string prompt = "user@host:~/bbs/taglines$ go> ";
    ASSERT_EQ(prompt.size(), 30u);
    TempDir dir{"exits"};
    write_tagfile(dir.path / "WRENLET.TAG", numbered(40));
    PtyRun run({WRENLET_BIN});
    run.cwd(dir.path.string()).before("earlier output\n" + prompt).start();
    ASSERT_TRUE(wait_picker(run));
    // Scrolling the list gives ncurses reason to use its scrolling tricks.
    for (const char *key : {"Down", "Down", "PgDn", "Up"})
        run.send(PtyRun::key(key));
    ASSERT_TRUE(run.waitFor([&] { return run.text(5, 2, 16) == " 20 │ Tagline 20"; }));
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
    EXPECT_EQ(run.cursorY(), 2);
    EXPECT_EQ(run.cursorX(), 31);
    EXPECT_EQ(run.row(1).rfind("earlier output", 0), 0u);
    EXPECT_EQ(run.row(2).rfind(prompt, 0), 0u);
}

// ---------------------------------------------------------------- terminals

TEST(ExitsE2E, NoAlternateScreenLeavesNoPickerBehind) {
    TempDir dir{"exits"};
    write_tagfile(dir.path / "WRENLET.TAG", numbered(5));
    PtyRun run({WRENLET_BIN});
    run.cwd(dir.path.string()).env("TERM", "linux").before("caller's screen\n").start();
    ASSERT_TRUE(wait_picker(run));
    EXPECT_EQ(count(run.output(), SMCUP), 0);
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    EXPECT_TRUE(run.modesRestored());
    EXPECT_TRUE(run.cursorVisible());
    for (int y = 1; y <= run.rows(); ++y)
        EXPECT_EQ(run.row(y), std::string(80, ' ')) << "row " << y;
    EXPECT_EQ(run.cursorX(), 1);
    EXPECT_EQ(run.cursorY(), 1);
}

TEST(ExitsE2E, TerminalThatCannotPlaceTheCursorIsRefused) {
    TempDir dir{"exits"};
    write_tagfile(dir.path / "WRENLET.TAG", numbered(5));
    SerialPair pair;  // a line that can be used, so that the terminal is what fails
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(dir.path.string()).env("TERM", "dumb").env("WRENLET_COM1", pair.slavePath()).start();
    EXPECT_EQ(run.wait(), 1);
    EXPECT_TRUE(run.modesRestored());
    EXPECT_EQ(run.output().find('\x1b'), std::string::npos) << "nothing but the line";
    EXPECT_EQ(count(run.output(), "\n"), 1);
    EXPECT_NE(run.screen().find("wrenlet: the terminal type \"dumb\" cannot place the cursor"),
              std::string::npos)
        << run.screen();
}

// A TERM value is outside text: one that holds escape sequences is named
// with them made visible, never sent to the terminal.
TEST(ExitsE2E, RefusedTerminalTypeIsNamedVisibly) {
    TempDir dir{"exits"};
    write_tagfile(dir.path / "WRENLET.TAG", numbered(5));
    PtyRun run({WRENLET_BIN});
    run.cwd(dir.path.string()).env("TERM", "xterm\x1b]0;PWNED\x07").start();
    EXPECT_EQ(run.wait(), 1);
    EXPECT_TRUE(run.modesRestored());
    EXPECT_EQ(run.output().find('\x1b'), std::string::npos) << "an escape reached the terminal";
    EXPECT_NE(run.screen().find("wrenlet: cannot drive the terminal type "
                                "\"xterm\\x1b]0;PWNED\\x07\""),
              std::string::npos)
        << run.screen();
}

// Inside GNU screen the program's screen is cleared at the end: with
// screen's default (altscreen off) the next output starts at the top of an
// empty window, not inside the picker; with altscreen on in .screenrc the
// caller's lines come back, the next output under them.
TEST(ExitsE2E, InsideGnuScreenNoPickerIsLeftBehind) {
    if (access("/usr/bin/screen", X_OK) != 0)
        GTEST_SKIP() << "GNU screen is not installed (make test installs it)";
    struct Case {
        const char *screenrc;
        int before, after;  // the rows of the lines before and after the run; 0: gone
    };
    const Case cases[] = {{"", 0, 1}, {"altscreen on\n", 1, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screenrc);
        TempDir dir{"exits"};
        write_tagfile(dir.path / "WRENLET.TAG", numbered(5));
        TempDir home{"screen-home"};
        fs::path sockets = home.path / "sockets";
        fs::create_directory(sockets);
        fs::permissions(sockets, fs::perms::owner_all);
        write_file(home.path / "screenrc", c.screenrc);
        PtyRun run(
            {"screen", "sh", "-c",
             "echo before the run; " + std::string(WRENLET_BIN) + "; echo after the run; read x"});
        run.cwd(dir.path.string())
            .env("HOME", home.path.string())
            .env("SCREENDIR", sockets.string())
            .env("SCREENRC", (home.path / "screenrc").string())
            .start();
        ASSERT_TRUE(run.waitText("-> __ <--", 10000)) << run.screen();
        run.send(PtyRun::key("Esc"));
        ASSERT_TRUE(run.waitText("after the run", 10000)) << run.screen();
        auto rowof = [&](const std::string &text) {
            for (int y = 1; y <= run.rows(); ++y)
                if (run.row(y).rfind(text, 0) == 0)
                    return y;
            return 0;
        };
        EXPECT_EQ(rowof("before the run"), c.before) << run.screen();
        EXPECT_EQ(rowof("after the run"), c.after) << run.screen();
        EXPECT_EQ(run.screen().find("Tagline"), std::string::npos) << run.screen();
        EXPECT_EQ(run.screen().find("╒"), std::string::npos) << run.screen();
        run.send("\r");
        EXPECT_EQ(run.wait(), 0);
    }
}

TEST(ExitsE2E, StartEntersTheAlternateScreenOnce) {
    TempDir dir{"exits"};
    write_tagfile(dir.path / "WRENLET.TAG", numbered(5));
    PtyRun run({WRENLET_BIN});
    run.cwd(dir.path.string()).start();
    ASSERT_TRUE(wait_picker(run));
    EXPECT_EQ(count(run.output(), SMCUP), 1);
    EXPECT_EQ(count(run.output(), RMCUP), 0);
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(count(run.output(), SMCUP), 1);
    EXPECT_EQ(count(run.output(), RMCUP), 1);
    expect_restored(run);
}

// ---------------------------------------------------------------- signals

struct SignalCase {
    int sig;
    int status;  // as the harness reports it: 128 + signal when it killed
};

// A case as the test names it.
void PrintTo(const SignalCase &c, std::ostream *os) {
    *os << strsignal(c.sig) << ", status " << c.status;
}

class SignalE2E : public ::testing::TestWithParam<SignalCase> {};

// In the picker, every signal that ends the process gives back the
// terminal, the cursor and the port; the parent sees the signal itself.
TEST_P(SignalE2E, EndsWithTerminalAndPortAsFound) {
    no_core_files();
    const SignalCase c = GetParam();
    unignore(c.sig);
    TempDir dir{"exits"};
    write_tagfile(dir.path / "WRENLET.TAG", numbered(5));
    SerialPair pair;
    termios before = settings(pair);
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).before("$ ").start();
    ASSERT_TRUE(wait_picker(run));
    run.signal(c.sig);
    EXPECT_EQ(run.wait(), c.status);
    expect_restored(run);
    expect_port_as_found(pair, before, {.ospeed = true});
    if (c.status == 255) {
        EXPECT_EQ(run.row(1).rfind("$ ^C", 0), 0u) << run.screen();
    } else {
        EXPECT_EQ(run.cursorY(), 1);
        EXPECT_EQ(run.cursorX(), 3);
    }
    EXPECT_EQ(pair.readAll(50), "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Fatal, SignalE2E,
    ::testing::Values(SignalCase{SIGQUIT, 128 + SIGQUIT}, SignalCase{SIGUSR1, 128 + SIGUSR1},
                      SignalCase{SIGALRM, 128 + SIGALRM}, SignalCase{SIGUSR2, 128 + SIGUSR2},
                      SignalCase{SIGPIPE, 128 + SIGPIPE}, SignalCase{SIGRTMIN, 128 + SIGRTMIN},
                      SignalCase{SIGTERM, 255}),
    [](const auto &info) { return std::to_string(info.param.sig); });
// clang-format on

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Crash, SignalE2E,
    ::testing::Values(SignalCase{SIGSEGV, 128 + SIGSEGV}, SignalCase{SIGABRT, 128 + SIGABRT},
                      SignalCase{SIGBUS, 128 + SIGBUS}),
    [](const auto &info) { return std::to_string(info.param.sig); });
// clang-format on

// A signal the caller left ignored stays ignored: it ends nothing.
TEST(ExitsE2E, SignalIgnoredByTheCallerStaysIgnored) {
    TempDir dir{"exits"};
    write_tagfile(dir.path / "WRENLET.TAG", numbered(5));
    PtyRun run({WRENLET_BIN});
    run.cwd(dir.path.string());
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGUSR2, &ignore, &old);
    run.start();
    sigaction(SIGUSR2, &old, nullptr);
    ASSERT_TRUE(wait_picker(run));
    run.signal(SIGUSR2);
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
}

// SIGSTOP cannot be caught: on SIGCONT the program takes back the modes the
// shell put in place meanwhile, and the screen the shell wrote on.
TEST(ExitsE2E, ContinueAfterStopRetakesTheTerminal) {
    TempDir dir{"exits"};
    write_tagfile(dir.path / "WRENLET.TAG", numbered(5));
    PtyRun run({WRENLET_BIN});
    run.cwd(dir.path.string()).start();
    ASSERT_TRUE(wait_picker(run));
    int tty = open(("/proc/" + std::to_string(run.pid()) + "/fd/0").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(tty, 0);
    termios program{};
    tcgetattr(tty, &program);

    run.signal(SIGSTOP);
    ASSERT_TRUE(run.waitFor([&] { return proc_state(run.pid()) == 'T'; }));
    // What the shell does meanwhile: its own cooked, echoing modes, and
    // its report on the screen.
    termios cooked = program;
    cooked.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    cooked.c_iflag |= ICRNL;
    cooked.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(tty, TCSANOW, &cooked), 0);
    const std::string report = "\r\n[1]+  Stopped                 wrenlet\r\n$ fg\r\n";
    ASSERT_EQ(write(tty, report.data(), report.size()), static_cast<ssize_t>(report.size()));
    ASSERT_TRUE(run.waitText("Stopped"));

    run.signal(SIGCONT);
    auto retaken = [&] {
        termios now{};
        tcgetattr(tty, &now);
        return now.c_lflag == program.c_lflag && now.c_iflag == program.c_iflag &&
               now.c_oflag == program.c_oflag;
    };
    EXPECT_TRUE(run.waitFor([&] {
        return retaken() && run.screen().find("Stopped") == std::string::npos &&
               run.screen().find("-> __ <--") != std::string::npos;
    }));
    EXPECT_TRUE(run.altScreen());
    EXPECT_EQ(run.row(1).rfind("   ╒════╤", 0), 0u);
    EXPECT_EQ(run.text(6, 2, 15), " 1 │ Tagline 1 ");
    close(tty);
    // A lone Esc reaches the program only in its own raw mode.
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
}

// ---------------------------------------------------------------- the load

class LoadSignalE2E : public ::testing::TestWithParam<SignalCase> {};

// A tag file of 200 GB (sparse: one endless line of NUL bytes) takes about
// a minute to pass over; a Ctrl-Break or a fatal signal ends it at once.
TEST_P(LoadSignalE2E, HugeTagFileIsInterruptible) {
    no_core_files();
    const SignalCase c = GetParam();
    unignore(c.sig);
    TempDir dir{"exits"};
    dir.put("WRENLET.TAG", "");
    fs::path tag = fs::canonical(dir.path / "WRENLET.TAG");
    ASSERT_EQ(truncate(tag.c_str(), 200LL << 30), 0);
    PtyRun run({WRENLET_BIN});
    run.cwd(dir.path.string()).start();
    ASSERT_TRUE(run.waitFor([&] { return fdof(run.pid(), tag) >= 0; }));
    // Passing over the whole file takes about a minute: an end within the
    // wait is the signal's.
    run.signal(c.sig);
    EXPECT_EQ(run.wait(10000), c.status);
    expect_restored(run);
    if (c.status == 255) {
        EXPECT_NE(run.screen().find("^C"), std::string::npos) << run.screen();
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Load, LoadSignalE2E,
    ::testing::Values(SignalCase{SIGINT, 255}, SignalCase{SIGTERM, 255},
                      SignalCase{SIGHUP, 255}, SignalCase{SIGQUIT, 128 + SIGQUIT}),
    [](const auto &info) { return std::to_string(info.param.sig); });
// clang-format on

// ---------------------------------------------------------------- glyphs

// Line feeds, backspaces and bells in taglines are glyphs on the screen:
// each tagline keeps its own row, the frame and the numbers stand, no bell
// rings; the chosen one goes out byte for byte.
TEST(ExitsE2E, ControlBytesInTaglinesAreGlyphsAndSentAsStored) {
    struct Line {
        std::string bytes;   // as in the file
        std::string glyphs;  // as drawn, UTF-8
    };
    auto times = [](const std::string &s, int n) {
        std::string out;
        for (int k = 0; k < n; ++k)
            out += s;
        return out;
    };
    const std::vector<Line> lines = {
        {std::string(30, '\n') + "thirty line feeds", times("◙", 30) + "thirty line feeds"},
        {std::string(10, '\b') + "\xb3 42 \xb3 I look like tagline 42",
         times("◘", 10) + "│ 42 │ I look like tagline 42"},
        {"ring \a\a\a the bell", "ring ••• the bell"},
        {"mixed \a\b\n\t end", "mixed •◘◙○ end"},
    };
    TempDir dir{"exits"};
    std::vector<std::string> bytes;
    for (const Line &l : lines)
        bytes.push_back(l.bytes);
    write_tagfile(dir.path / "WRENLET.TAG", bytes);
    SerialPair pair;
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).start();
    ASSERT_TRUE(wait_picker(run));

    for (size_t k = 0; k < lines.size(); ++k) {
        int y = static_cast<int>(k) + 2;
        std::string want = lines[k].glyphs + std::string(60 - lines[k].bytes.size(), ' ');
        EXPECT_EQ(run.text(11, y, 60), want) << "list row " << k + 1;
        EXPECT_EQ(run.text(4, y, 6), "│  " + std::to_string(k + 1) + " │") << "row " << y;
    }
    EXPECT_EQ(run.row(1).rfind("   ╒════╤", 0), 0u);
    for (int y = 2; y <= 21; ++y) {
        EXPECT_EQ(run.text(4, y, 1), "│") << "row " << y;
        EXPECT_EQ(run.text(76, y, 1), "│") << "row " << y;
    }
    EXPECT_EQ(run.text(1, 22, 4), "╒══╧");
    EXPECT_EQ(run.bells(), 0);

    run.send("2");
    run.send(PtyRun::key("Enter"));
    EXPECT_EQ(pair.read(80), sent_line(lines[1].bytes));
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
}

}  // namespace
