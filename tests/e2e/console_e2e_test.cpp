// The console end to end: the demo program on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include "expect.h"
#include "harness.h"
#include "testfiles.h"

// The harness itself, on a plain shell.
TEST(Harness, TracksScreenModesAndStatus) {
    PtyRun run({"/bin/sh", "-c",
                "stty -echo; printf 'x\\033[?1049h\\033[?25lin alt'; read k;"
                "printf '\\033[?1049l\\033[?25h'; stty echo; exit 3"});
    run.before("caller\n");
    run.start();
    ASSERT_TRUE(run.waitText("in alt"));
    EXPECT_TRUE(run.altScreen());
    EXPECT_FALSE(run.cursorVisible());
    EXPECT_FALSE(run.modesRestored());
    EXPECT_EQ(run.row(1).find("caller"), std::string::npos);
    run.send("\r");
    EXPECT_EQ(run.wait(), 3);
    expect_restored(run);
    EXPECT_EQ(run.row(1).substr(0, 7), "caller ");
    EXPECT_EQ(run.text(1, 2, 1), "x");
}

TEST(Harness, ReportsSignalsAndSize) {
    PtyRun run({"/bin/sh", "-c", "stty size; read k; stty size; exec cat"}, 100, 30);
    run.start();
    ASSERT_TRUE(run.waitText("30 100"));
    run.resize(90, 28);
    run.send("\r");
    ASSERT_TRUE(run.waitText("28 90"));
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 128 + SIGTERM);
}

TEST(Harness, SerialPairPassesBytesUnchanged) {
    SerialPair port;
    PtyRun run({"/bin/sh", "-c", "printf 'a\\nb\\r\\n\\033' > \"$PORT\""});
    run.env("PORT", port.slavePath()).start();
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(port.read(6), "a\nb\r\n\x1b");
    EXPECT_EQ(port.readAll(0), "");
}

// ------------------------------------------------------------ the console

// The demo on an 80x25 terminal, with the caller's lines standing above.
class ConsoleDemo : public ::testing::Test {
  protected:
    PtyRun run{{CONSOLE_DEMO_BIN}};
    void SetUp() override {
        run.before("caller line one\ncaller line two\n").start();
        ASSERT_TRUE(run.waitText("Press keys; Esc ends.")) << run.screen();
    }
};

TEST_F(ConsoleDemo, DrawsBoxGlyphsAsUnicode) {
    EXPECT_TRUE(run.altScreen());
    EXPECT_EQ(run.text(1, 1, 20), "╒══════════════════╕");
    EXPECT_EQ(run.text(1, 2, 20), "│  Wrenlet console │");
    EXPECT_EQ(run.text(1, 3, 20), "╘══════════════════╛");
}

// The whole screen as drawn: the ESC byte is a glyph, the frame above it
// and the prompt below are untouched, the glyphs in the last column of the
// last two rows stand, and nothing else stands anywhere.
TEST_F(ConsoleDemo, ShowsRawEscAsArrowAndClearsNothing) {
    // clang-format off
  const char *lines[] = {
      "╒══════════════════╕", "│  Wrenlet console │", "╘══════════════════╛",
      "Raw: ←[2J stays text", "", "Press keys; Esc ends.",
  };
    // clang-format on
    std::string want;
    for (int y = 1; y <= 25; ++y) {
        std::string line = y <= 6 ? lines[y - 1] : "";
        want += line + std::string(79 - glyphs(line), ' ') +
                (y == 24   ? "@"
                 : y == 25 ? "#"
                           : " ") +
                (y < 25 ? "\n" : "");
    }
    EXPECT_EQ(run.screen(), want);
}

TEST_F(ConsoleDemo, DecodesKeysToPcCodes) {
    struct Case {
        std::string keys;
        const char *shown;
    };
    // clang-format off
  const Case cases[] = {
      {PtyRun::key("PgDn"), "Key 1: 0 81"}, {PtyRun::key("Up"), "Key 2: 0 72"},
      {PtyRun::key("F12"), "Key 3: 0 134"}, {PtyRun::key("Enter"), "Key 4: 13"},
      {PtyRun::key("Backspace"), "Key 5: 8"}, {"\x03", "Key 6: 3"},
      {"é", "Key 7: 130"},
  };
    // clang-format on
    for (const Case &c : cases) {
        run.send(c.keys);
        EXPECT_TRUE(run.waitText(c.shown)) << c.shown << "\n" << run.screen();
    }
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
}

TEST_F(ConsoleDemo, GivesTheCallersScreenBack) {
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
    EXPECT_EQ(run.text(1, 1, 16), "caller line one ");
    EXPECT_EQ(run.text(1, 2, 16), "caller line two ");
    EXPECT_EQ(run.row(3), std::string(80, ' '));
    EXPECT_EQ(run.cursorX(), 1);
    EXPECT_EQ(run.cursorY(), 3);
}

TEST_F(ConsoleDemo, CtrlBreakWhileWaitingForAKey) {
    run.signal(SIGINT);
    EXPECT_EQ(run.wait(), 255);
    expect_restored(run);
    EXPECT_EQ(run.text(1, 1, 15), "caller line one");
    EXPECT_EQ(run.text(1, 3, 3), "^C ");
    EXPECT_EQ(run.cursorY(), 4);
}

struct Corner {
    const char *term;
    int rows;
};

// A case as the test names it.
void PrintTo(const Corner &c, std::ostream *os) { *os << c.term << " 80x" << c.rows; }

class BottomRightE2E : public ::testing::TestWithParam<Corner> {};

// The last column and the bottom-right cell are drawn, and the terminal
// never scrolls for them: with auto margins the cursor is left hanging
// there (or, on a terminal that wraps at once, the cell is put in without
// the wrap), whatever is drawn next.
TEST_P(BottomRightE2E, LastCellsDrawnAndNothingScrolls) {
    const Corner c = GetParam();
    PtyRun run({CONSOLE_DEMO_BIN}, 80, c.rows);
    run.env("TERM", c.term).start();
    ASSERT_TRUE(run.waitText("Press keys; Esc ends.")) << run.screen();
    const std::string first = c.rows == 25 ? "╒══════════════════╕" : "│  Wrenlet console │";
    for (const char *key : {"", "PgDn", "Up"}) {
        SCOPED_TRACE(key);
        if (*key)
            run.send(PtyRun::key(key));
        ASSERT_TRUE(run.waitIdle());
        EXPECT_EQ(run.text(1, 1, 20), first) << run.screen();
        EXPECT_EQ(run.row(c.rows - 1), std::string(79, ' ') + "@") << run.screen();
        EXPECT_EQ(run.row(c.rows), std::string(79, ' ') + "#") << run.screen();
    }
    EXPECT_TRUE(run.waitText("Key 2: 0 72")) << run.screen();
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
}

// ansi: auto margins that wrap at once, no way to turn them off.
INSTANTIATE_TEST_SUITE_P(Terminals, BottomRightE2E,
                         ::testing::Values(Corner{"xterm-256color", 25},
                                           Corner{"xterm-256color", 24}, Corner{"linux", 25},
                                           Corner{"screen", 24}, Corner{"vt100", 25},
                                           Corner{"ansi", 25}, Corner{"ansi", 24}),
                         [](const auto &info) {
                             std::string name = std::string(info.param.term) + "_" +
                                                std::to_string(info.param.rows);
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// On a named terminal device the console reads and draws there alone:
// standard input a file, standard output a file that gets only the
// program's own line.
TEST(Console, RunsOnANamedTerminalWithItsStandardStreamsElsewhere) {
    TempDir dir{"console-tty"};
    std::string out = (dir.path / "stdout").string();
    PtyRun run({CONSOLE_DEMO_BIN, "--tty", out});
    run.before("caller line\n").start();
    ASSERT_TRUE(run.waitText("Press keys; Esc ends.")) << run.screen();
    EXPECT_TRUE(run.altScreen());
    run.send(PtyRun::key("F1"));
    ASSERT_TRUE(run.waitText("Key 1: 0 59")) << run.screen();
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
    EXPECT_EQ(run.row(1).rfind("caller line", 0), 0u);
    std::ifstream file(out, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "demo ended\n");
}

TEST(Console, RefusesATerminalSmallerThan80x24) {
    PtyRun run({CONSOLE_DEMO_BIN}, 70, 20);
    run.start();
    int status = run.wait();
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
    EXPECT_FALSE(run.altScreen());
    EXPECT_TRUE(run.modesRestored());
    std::string shown = run.screen();
    EXPECT_NE(shown.find("70x20"), std::string::npos) << shown;
    EXPECT_NE(shown.find("80x24"), std::string::npos) << shown;
}
