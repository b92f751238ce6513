// The lines the program leaves on the user's terminal when it cannot do
// what was asked: each one line on standard error, written after the
// terminal is back, with the status it always had.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "testfiles.h"

namespace {

// A scratch directory, known by its real path, removed at the end.
struct Dir : TempDir {
    std::string real = std::filesystem::canonical(path).string();
    Dir() : TempDir("wrenlet-messages") {}
};

// The line stands in the output after the terminal was given back (the
// last leaving of the alternate screen), whole, and ends the output's line.
void expect_line_after_restore(const PtyRun &run, const std::string &line) {
    const std::string &out = run.output();
    size_t at = out.find(line + "\r\n");
    ASSERT_NE(at, std::string::npos) << out;
    size_t left = out.rfind("\x1b[?1049l");
    if (left != std::string::npos) {
        EXPECT_GT(at, left) << "written before the terminal was restored";
    }
    expect_restored(run);
}

TEST(Messages, LoaderNamesFileAndDirectoryBeforeTheErrorStop) {
    struct Case {
        const char *what;
        bool directory;  // WRENLET.TAG a directory rather than missing
        int status;
        std::string cause, stop;
    };
    // clang-format off
    const Case table[] = {
        {"missing", false, 2, "No such file or directory", "Runtime error 002 at 0000:0000."},
        {"a directory", true, 5, "not a regular file", "Runtime error 005 at 0000:0000."},
    };
    // clang-format on
    for (const Case &c : table) {
        SCOPED_TRACE(c.what);
        Dir dir;
        if (c.directory) {
            ASSERT_EQ(mkdir((dir.real + "/WRENLET.TAG").c_str(), 0755), 0);
        }
        PtyRun run({WRENLET_BIN, "2400", "0"});
        run.cwd(dir.real).start();
        EXPECT_EQ(run.wait(), c.status);
        std::string named = "wrenlet: cannot open WRENLET.TAG in " + dir.real + ": " + c.cause +
                            " (put WRENLET.TAG there, or name your tag files' directory in "
                            "WRENLET_TAGS; sample tag files are in " WRENLET_EXAMPLES ")";
        expect_line_after_restore(run, named);
        // The error stop's own line follows, as it always read.
        EXPECT_NE(run.output().find(named + "\r\n" + c.stop), std::string::npos) << run.output();
    }
}

TEST(Messages, ChosenTaglineWithNoPortSaysWhyAndEndsWith0) {
    struct Case {
        std::vector<std::string> args;
        std::string portvar;  // WRENLET_PORT, "" for unset
        std::string why;
    };
    // clang-format off
    const Case table[] = {
        {{"2400", "0"}, "", "PORT is 0"},
        {{"2400", "-0"}, "", "PORT -0 is 0"},
        {{"2400"}, "", "no PORT on the command line"},
        {{"2400", ""}, "", "no PORT on the command line"},
        {{"-2147483648", "0", "-x", "COM1"}, "", "PORT is 0"},  // words after the second ignored
        {{}, "", "no PORT on the command line"},
        {{"2400"}, "0", "WRENLET_PORT is 0"},
    };
    // clang-format on
    for (const Case &c : table) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> argv = {WRENLET_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        PtyRun run(argv);
        if (!c.portvar.empty())
            run.env("WRENLET_PORT", c.portvar);
        run.cwd(EXAMPLES_DIR).start();
        ASSERT_TRUE(run.waitText("-> __ <--")) << run.screen();
        run.send("7\r");
        EXPECT_EQ(run.wait(), 0);
        expect_line_after_restore(run, "wrenlet: nothing sent: no serial port (" + c.why +
                                           "; give 1 to 4)");
    }
}

TEST(Messages, NothingChosenWithNoPortSaysNothing) {
    PtyRun run({WRENLET_BIN, "2400", "0"});
    run.cwd(EXAMPLES_DIR).start();
    ASSERT_TRUE(run.waitText("-> __ <--")) << run.screen();
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(run.output().find("wrenlet:"), std::string::npos) << run.output();
}

TEST(Messages, TooSmallTerminalSaysHowToGetTheSize) {
    struct Case {
        int cols, rows;
        std::string line;
    };
    // clang-format off
    const Case table[] = {
        {80, 23, "wrenlet: the terminal is 80x23; it must be at least 80x24 "
                 "(try resize -s 24 80, or the window's size menu)"},
        {120, 20, "wrenlet: the terminal is 120x20; it must be at least 80x24 "
                  "(try resize -s 24 120, or the window's size menu)"},
        {60, 40, "wrenlet: the terminal is 60x40; it must be at least 80x24 "
                 "(try resize -s 40 80, or the window's size menu)"},
    };
    // clang-format on
    for (const Case &c : table) {
        SCOPED_TRACE(c.line);
        PtyRun run({WRENLET_BIN, "2400", "0"}, c.cols, c.rows);
        run.cwd(EXAMPLES_DIR).start();
        EXPECT_EQ(run.wait(), 1);
        expect_line_after_restore(run, c.line);
        EXPECT_EQ(run.output().find("\x1b[?1049h"), std::string::npos);
    }
}

}  // namespace
