// Stop requests end to end: the console demo stopped for real and continued
// under a job-control parent as a shell runs it, a stop request passed over
// where no one could continue the program (an orphaned process group), and
// the program as an interactive bash runs it: stopped and brought back with
// fg, stopped inside a wrapper shell, passed over under a wrapper that
// ignores stops, ended by kill %1 while stopped.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expect.h"
#include "harness.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

const char *const PROMPT = "Press keys; Esc ends.";
const char *const FRAMETOP = "╒══════════════════╕";

// The demo on an 80x25 terminal with the caller's lines above, its screen
// drawn and waiting for a key.
void start_demo(PtyRun &run) {
    run.before("caller line one\ncaller line two\n").start();
    ASSERT_TRUE(run.waitText(PROMPT)) << run.screen();
    ASSERT_TRUE(run.waitIdle()) << "the demo never waited for a key";
}

// The job-control parent reports the program's end as it was: an exit
// status, or the signal that killed it; a stop is seen and continued.
TEST(JobControl, ReportsExitsSignalsAndStops) {
    struct Case {
        const char *script;
        int status;
    };
    // clang-format off
  const Case cases[] = {
      {"exit 3", 3},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
      {"exec /no/such/program", 127},
  };
    // clang-format on
    for (const Case &c : cases) {
        PtyRun run({"/bin/sh", "-c", c.script});
        run.jobControl().start();
        EXPECT_EQ(run.wait(), c.status) << c.script;
    }
    PtyRun run({"/bin/sh", "-c", "kill -STOP $$; echo went on; exit 4"});
    run.jobControl().start();
    ASSERT_TRUE(run.waitStopped());
    EXPECT_EQ(run.state(), 'T');
    run.signal(SIGCONT);
    EXPECT_TRUE(run.waitText("went on"));
    EXPECT_EQ(run.wait(), 4);
}

// A stop under job control: the caller's screen and the terminal's modes
// come back before the program stops; the continue takes the terminal again
// and draws the whole screen, and keys still work.
TEST(StopE2E, StopsForRealAndRedrawsOnContinue) {
    PtyRun run({CONSOLE_DEMO_BIN});
    run.jobControl();
    start_demo(run);
    ASSERT_TRUE(run.altScreen());
    size_t mark = run.output().size();
    run.signal(SIGTSTP);
    ASSERT_TRUE(run.waitStopped()) << "no stop; state " << run.state();
    EXPECT_NE(run.output().find("\x1b[?1049l", mark), std::string::npos);
    expect_restored(run);
    EXPECT_EQ(run.text(1, 1, 15), "caller line one");
    EXPECT_EQ(run.text(1, 2, 15), "caller line two");

    run.signal(SIGCONT);
    ASSERT_TRUE(run.waitFor([&] {
        return run.altScreen() && run.text(1, 1, 20) == FRAMETOP && run.text(1, 6, 21) == PROMPT;
    })) << run.screen();
    EXPECT_EQ(run.text(1, 2, 20), "│  Wrenlet console │");
    EXPECT_FALSE(run.modesRestored()) << "the program's own modes again";
    run.send(PtyRun::key("PgDn"));
    EXPECT_TRUE(run.waitText("Key 1: 0 81")) << run.screen();
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
    EXPECT_EQ(run.text(1, 1, 15), "caller line one");
}

// With no parent in its session the program's process group is orphaned: no
// one could continue a stop, so the request is passed over and the terminal
// is not touched at all.
TEST(StopE2E, OrphanedGroupIgnoresTheStop) {
    PtyRun run({CONSOLE_DEMO_BIN});
    start_demo(run);
    size_t mark = run.output().size();
    run.signal(SIGTSTP);
    ASSERT_TRUE(run.waitIdle()) << "the request was not taken; state " << run.state();
    EXPECT_EQ(run.output().substr(mark), "") << "the terminal was touched";
    EXPECT_TRUE(run.altScreen());
    EXPECT_FALSE(run.modesRestored());
    run.send(PtyRun::key("PgDn"));
    EXPECT_TRUE(run.waitText("Key 1: 0 81")) << run.screen();
    EXPECT_EQ(run.output().find("\x1b[?1049l", mark), std::string::npos);
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    EXPECT_TRUE(run.modesRestored());
}

// ---------------------------------------------------------------- under bash

const std::string SHELLPROMPT = "shell$ ";

// A descendant of the process whose command is name, or 0 (a breadth-first
// walk over /proc's lists of children).
pid_t descendant(pid_t root, const std::string &name) {
    std::vector<pid_t> todo = {root};
    for (size_t i = 0; i < todo.size(); ++i) {
        std::string id = std::to_string(todo[i]);
        std::ifstream comm("/proc/" + id + "/comm");
        std::string c;
        if (i > 0 && std::getline(comm, c) && c == name)
            return todo[i];
        std::ifstream children("/proc/" + id + "/task/" + id + "/children");
        for (pid_t child; children >> child;)
            todo.push_back(child);
    }
    return 0;
}

// A zombie's wait status (the exit_code field of /proc/PID/stat); -1 when
// the process is gone or not a zombie.
int wait_status_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t paren = line.rfind(')');
    if (paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'Z')
        return -1;
    std::istringstream fields(line.substr(paren + 2));
    std::string field;
    for (int k = 3; k <= 52 && fields >> field; ++k)
        if (k == 52)
            return std::stoi(field);
    return -1;
}

// The first row holding the text, or 0.
int rowof(const PtyRun &run, const std::string &text) {
    for (int y = 1; y <= run.rows(); ++y)
        if (run.row(y).find(text) != std::string::npos)
            return y;
    return 0;
}

// The first row that starts with the text, or 0.
int row_starting(const PtyRun &run, const std::string &text) {
    for (int y = 1; y <= run.rows(); ++y)
        if (run.row(y).rfind(text, 0) == 0)
            return y;
    return 0;
}

// An interactive bash with job control on an 80x25 terminal, in a directory
// with a tag file, at its prompt.
class ShellE2E : public ::testing::Test {
  protected:
    TempDir dir{"stop-shell"};
    PtyRun run{{"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"}};
    pid_t program = 0;

    void SetUp() override {
        std::vector<std::string> lines;
        for (int k = 1; k <= 30; ++k)
            lines.push_back("Tagline " + std::to_string(k));
        write_tagfile(dir.path / "WRENLET.TAG", lines);
        run.cwd(dir.path.string()).env("PS1", SHELLPROMPT).env("HISTFILE", "/dev/null").start();
        ASSERT_TRUE(atprompt()) << run.screen();
    }
    void TearDown() override {
        if (program > 0 && proc_state(program) != 0)
            kill(program, SIGKILL);
    }
    // Whether the shell's prompt stands at the start of the cursor's row.
    bool atprompt() {
        return run.waitFor([&] { return run.row(run.cursorY()).rfind(SHELLPROMPT, 0) == 0; });
    }
    // Types a command line and waits for the picker it starts.
    void start_picker(const std::string &line) {
        run.send(line + "\r");
        ASSERT_TRUE(run.waitText("-> __ <--")) << run.screen();
        ASSERT_TRUE(run.waitFor([&] { return (program = descendant(run.pid(), "wrenlet")) > 0; }));
    }
    // Stops the program as kill -TSTP does and waits for the shell's report.
    void stop_program() {
        ASSERT_EQ(kill(program, SIGTSTP), 0);
        ASSERT_TRUE(run.waitFor([&] { return proc_state(program) == 'T'; })) << proc_state(program);
        ASSERT_TRUE(run.waitText("Stopped")) << run.screen();
        ASSERT_TRUE(atprompt()) << run.screen();
        EXPECT_FALSE(run.altScreen());
    }
};

// The caller's cursor is saved again when fg gives the terminal back: at the
// end the shell goes on below the lines it wrote while the program was
// stopped, none of them overwritten. The terminal's alternate screen saves
// no cursor of its own (xterm's 1049 saves one, and would hide the fault), so
// only the program's own save brings the cursor back.
TEST_F(ShellE2E, CursorAfterFgIsBelowTheShellsLaterLines) {
    TempDir terminfo{"terminfo"};
    fs::path source = terminfo.path / "plainalt.src";
    write_file(source,
               "wrenlet-plainalt|xterm with an alternate screen that saves no cursor,\n"
               "\tsmcup=\\E[?1047h, rmcup=\\E[?1047l, use=xterm-256color,\n");
    std::string tic = "tic -x -o " + terminfo.path.string() + " " + source.string();
    ASSERT_EQ(std::system(tic.c_str()), 0) << tic;
    run.send("export TERMINFO=" + terminfo.path.string() + " TERM=wrenlet-plainalt\r");
    ASSERT_TRUE(atprompt());
    start_picker(WRENLET_BIN);
    stop_program();
    run.send("echo later\r");
    ASSERT_TRUE(run.waitFor([&] { return row_starting(run, "later") > 0; })) << run.screen();
    ASSERT_TRUE(atprompt());
    run.send("fg\r");
    ASSERT_TRUE(run.waitFor([&] { return run.altScreen(); }));
    ASSERT_TRUE(run.waitText("-> __ <--")) << run.screen();
    run.send(PtyRun::key("Esc"));
    ASSERT_TRUE(run.waitFor([&] { return proc_state(program) == 0; }));
    ASSERT_TRUE(atprompt()) << run.screen();
    EXPECT_FALSE(run.altScreen());
    int stopped = rowof(run, "Stopped"), fg = rowof(run, SHELLPROMPT + "fg");
    ASSERT_GT(stopped, 0) << run.screen();
    ASSERT_GT(fg, stopped) << run.screen();
    EXPECT_GT(row_starting(run, "later"), stopped) << run.screen();
    EXPECT_GT(run.cursorY(), fg) << run.screen();
}

// Under a wrapper shell without job control the whole job stops: the
// interactive shell gets its prompt back, and fg carries on to the
// wrapper's next command.
TEST_F(ShellE2E, WrapperShellStopsWithTheProgram) {
    start_picker("bash -c '" + std::string(WRENLET_BIN) + "; echo wrapper went on'");
    pid_t wrapper = getpgid(program);
    ASSERT_GT(wrapper, 0);
    stop_program();
    EXPECT_EQ(proc_state(wrapper), 'T') << "the wrapper shell did not stop with the program";
    run.send("fg\r");
    ASSERT_TRUE(run.waitFor([&] { return run.altScreen(); }));
    ASSERT_TRUE(run.waitText("-> __ <--")) << run.screen();
    run.send(PtyRun::key("Esc"));
    ASSERT_TRUE(run.waitText("wrapper went on")) << run.screen();
    ASSERT_TRUE(atprompt()) << run.screen();
}

// A wrapper in the program's own group that ignores stops would run on
// through the group's stop, the shell waiting on it: the stop cannot give
// the terminal back, so the program passes it over and carries on.
TEST_F(ShellE2E, StopIsPassedOverUnderAWrapperThatIgnoresIt) {
    start_picker("bash -c 'trap \"\" TSTP; " + std::string(WRENLET_BIN) +
                 "; echo wrapper went on'");
    ASSERT_EQ(kill(program, SIGTSTP), 0);
    run.send(PtyRun::key("PgDn"));
    ASSERT_TRUE(run.waitText("Tagline 30")) << "the picker no longer reads its keys\n"
                                            << run.screen();
    EXPECT_TRUE(run.altScreen());
    EXPECT_NE(proc_state(program), 'T');
    run.send(PtyRun::key("Esc"));
    ASSERT_TRUE(run.waitText("wrapper went on")) << run.screen();
    ASSERT_TRUE(atprompt()) << run.screen();
}

// kill %1 on the stopped job is SIGTERM, then SIGCONT in the background: the
// program ends as Ctrl-Break ends it, without taking the terminal again.
TEST_F(ShellE2E, KillOfTheStoppedJobEndsItWithoutTheTerminal) {
    start_picker(WRENLET_BIN);
    stop_program();
    size_t mark = run.output().size();
    run.send("kill %1\r");
    ASSERT_TRUE(run.waitFor([&] { return proc_state(program) == 0 || proc_state(program) == 'Z'; }))
        << "still there; state " << proc_state(program) << "\n"
        << run.screen();
    // Its status: from the zombie, or once the shell reaped it, from its report.
    int status = wait_status_of(program);
    if (status >= 0) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << status;
    } else {
        run.send("jobs; echo listed\r");
        ASSERT_TRUE(run.waitFor([&] { return row_starting(run, "listed") > 0; })) << run.screen();
        EXPECT_NE(run.screen().find("Exit 255"), std::string::npos) << run.screen();
    }
    EXPECT_FALSE(run.altScreen());
    EXPECT_EQ(run.output().find("\x1b[?1049h", mark), std::string::npos)
        << "the terminal was retaken";
    EXPECT_EQ(run.output().find("\x1b[?1h", mark), std::string::npos) << "the keypad was retaken";
    EXPECT_EQ(run.output().find("^C", mark), std::string::npos) << "written from the background";
}

}  // namespace
