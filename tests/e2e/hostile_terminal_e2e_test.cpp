// The terminal at its worst: one that stops taking output, one that is not
// the program's controlling terminal, and terminfo entries made to break the
// program (a crash restore's bytes longer than its room, moves that take a
// text instead of numbers). Every way out ends, on time, with the terminal
// given back as far as it can take it.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

// A directory with a tag file of n numbered taglines.
struct TagDir : TempDir {
    explicit TagDir(int n) : TempDir("hostile-terminal") {
        std::vector<std::string> lines;
        for (int k = 1; k <= n; ++k)
            lines.push_back("Tagline " + std::to_string(k));
        write_tagfile(path / "WRENLET.TAG", lines);
    }
};

// Waits until the picker's screen is drawn whole and the program waits.
bool wait_picker(PtyRun &run) { return run.waitText("-> __ <--") && run.waitIdle(); }

// The program's terminal, opened as the test's own descriptor on it.
int open_tty(const PtyRun &run) {
    return open(("/proc/" + std::to_string(run.pid()) + "/fd/0").c_str(),
                O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// A terminfo entry of the test's own, compiled by tic into the directory:
// TERMINFO names the directory, TERM the entry.
struct TermEntry : TempDir {
    std::string name;
    TermEntry(std::string entry, const std::string &caps)
        : TempDir("terminfo"), name(std::move(entry)) {
        fs::path source = path / "entry.src";
        write_file(source, name + "|an entry made to break the program,\n\t" + caps +
                               ", use=xterm-256color,\n");
        std::string tic = "tic -x -o " + path.string() + " " + source.string() + " 2>/dev/null";
        if (std::system(tic.c_str()) != 0)
            throw std::runtime_error("failed: " + tic);
    }
    // Runs the program on the entry.
    void use(PtyRun &run) const { run.env("TERMINFO", path.string()).env("TERM", name); }
};

// ---------------------------------------------------------------- blocked

class BlockedTerminal : public ::testing::TestWithParam<int> {};

// A terminal that has stopped taking output (as a stalled link or a
// flow-controlled one does) holds the program in a write; a signal that ends
// the program still ends it at once, the modes given back.
TEST_P(BlockedTerminal, SignalEndsTheProgramPromptly) {
    TagDir dir(40);
    PtyRun run({WRENLET_BIN});
    run.cwd(dir.path.string()).start();
    ASSERT_TRUE(wait_picker(run));
    int tty = open_tty(run);
    ASSERT_GE(tty, 0);
    ASSERT_EQ(tcflow(tty, TCOOFF), 0);
    // The key is read and its frame waits on the terminal (in the write, or
    // in a wait for room); the keys after it wait for the program.
    run.send(PtyRun::key("Down"));
    std::string terminal = "/proc/" + std::to_string(run.pid()) + "/fd/0";
    unsigned long long args[6];
    ASSERT_TRUE(run.waitFor([&] {
        long call = syscall_of(run.pid(), args);
        return input_taken(terminal) && (call == SYS_write || call == SYS_poll);
    })) << "the program never waited on the terminal";
    run.send(PtyRun::key("Down") + PtyRun::key("PgDn"));
    run.signal(GetParam());
    int status = run.wait(3000);
    tcflow(tty, TCOON);
    close(tty);
    EXPECT_EQ(status, 255) << "still running, or ended otherwise";
    EXPECT_TRUE(run.modesRestored());
}

INSTANTIATE_TEST_SUITE_P(HostileTerminalE2E, BlockedTerminal,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const auto &info) { return std::to_string(info.param); });

// ---------------------------------------------------------------- terminfo

class CrashRestore : public ::testing::TestWithParam<int> {};

// An entry whose exit from the alternate screen is longer than the crash
// restore's room still has a crash leave the alternate screen, the cursor
// shown and the modes given back.
TEST_P(CrashRestore, LongScreenExitStillLeavesTheAlternateScreen) {
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    std::string resets;
    for (int k = 0; k < 150; ++k)
        resets += "\\E[0m";
    TermEntry entry("wrenlet-longrmcup", "rmcup=\\E[?1049l" + resets);
    TagDir dir(5);
    PtyRun run({WRENLET_BIN});
    entry.use(run);
    run.cwd(dir.path.string()).start();
    ASSERT_TRUE(wait_picker(run));
    ASSERT_TRUE(run.altScreen());
    run.signal(GetParam());
    EXPECT_EQ(run.wait(), 128 + GetParam());
    expect_restored(run);
}

INSTANTIATE_TEST_SUITE_P(HostileTerminalE2E, CrashRestore, ::testing::Values(SIGSEGV, SIGABRT),
                         [](const auto &info) { return std::to_string(info.param); });

// A move that takes text where the picker gives numbers refuses the entry,
// naming the capability, before anything is sent or set.
TEST(HostileTerminalE2E, MoveThatTakesTextRefusesTheEntry) {
    struct Case {
        const char *name, *caps;
    };
    const Case cases[] = {
        {"cup", "cup=\\E[%p1%s;%p2%dH"},
        {"cuf", "cuf=\\E[%p1%:-3sC"},
        {"csr", "csr=\\E[%p1%l%d;%p2%dr"},
        {"hpa", "hpa=\\E[%p1%5sG"},
    };
    TagDir dir(5);
    for (const Case &c : cases) {
        TermEntry entry(std::string("wrenlet-text") + c.name, c.caps);
        PtyRun run({WRENLET_BIN});
        entry.use(run);
        run.cwd(dir.path.string()).before("caller line\n").start();
        EXPECT_EQ(run.wait(), 1) << c.caps;
        EXPECT_TRUE(run.modesRestored()) << c.caps;
        std::string said = "wrenlet: the terminal type \"" + entry.name + "\" has a " + c.name +
                           " that takes text";
        EXPECT_NE(run.screen().find(said), std::string::npos) << run.screen();
        EXPECT_EQ(run.output().find('\x1b'), std::string::npos) << c.caps;
        EXPECT_EQ(run.row(1).rfind("caller line", 0), 0u) << run.screen();
    }
}

// ---------------------------------------------------------------- setsid

// Under setsid the terminal is not the program's controlling one: it has no
// foreground group, and the program, far from being in the background, is
// the one to give it back.
TEST(HostileTerminalE2E, NotTheControllingTerminalIsGivenBack) {
    TagDir dir(5);
    PtyRun run({"setsid", "-w", WRENLET_BIN});
    run.cwd(dir.path.string()).before("caller line\n").start();
    // The run's process is setsid's, waiting for the program: no idle to see.
    ASSERT_TRUE(run.waitText("-> __ <--") && run.waitQuiet()) << run.screen();
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
    EXPECT_EQ(run.row(1).rfind("caller line", 0), 0u) << run.screen();
}

}  // namespace
