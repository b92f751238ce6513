// What the terminal shows, end to end, on the terminal types a user meets
// and at the two sizes the picker runs on: after every step of a run that
// opens each dialog, the screen read back through libvterm is the screen the
// picker itself leaves on the scripted console for the same keys (its rows 2
// to 25 on an 80x24 terminal), cursor included. Then what the output layer
// must get right whatever the terminal: a non-UTF-8 locale, LINES and
// COLUMNS that lie about the size, and a paste carried out in order with
// few frames.
#include <unistd.h>

#include <filesystem>
#include <string>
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
#include "wrenlet.h"

namespace fs = std::filesystem;

namespace {

// One step of a run: the bytes typed, and the key events they are.
struct Step {
    const char *what;
    std::string bytes;
    std::vector<int> events;
};

// Typed text: each character its own key.
Step typed(const char *what, const std::string &text) {
    Step s{what, text, {}};
    for (unsigned char c : text)
        s.events.push_back(c);
    return s;
}

// An extended key by its harness name and scan code.
Step extkey(const char *name, int scan) { return {name, PtyRun::key(name), {KEY_EXT | scan}}; }

// A run through the picker and each of its dialogs.
std::vector<Step> tour() {
    return {
        {"the first screen", "", {}},
        extkey("PgDn", SCAN_PGDN),
        extkey("Down", SCAN_DOWN),
        extkey("End", SCAN_END),
        extkey("Up", SCAN_UP),
        extkey("Home", SCAN_HOME),
        typed("the search box", "s"),
        typed("the text to search", "tagline 1\r"),
        typed("the options, and the first match", "\r"),
        typed("the next match", " "),
        typed("the search left", "q"),
        typed("the chooser", "c"),
        typed("the other file", "2\r"),
        typed("a digit", "1"),
        {"and Esc, which cancels the number", "\x1b", {27}},
    };
}

// The scripted terminal, keeping the cursor of the last frame.
struct CursorTerm : ScriptTerm {
    int x = 0, y = 0;
    void present(const SCRN_LOC *cells, int cx, int cy) override {
        x = cx;
        y = cy;
        ScriptTerm::present(cells, cx, cy);
    }
};

// The program's screen: 25 rows of UTF-8 and the cursor, 0-based absolute.
struct Expected {
    std::vector<std::string> rows;
    int x = 0, y = 0;
};

// The screen the picker leaves after the events, run in the directory on
// the scripted console as the program runs it (port 0, 2400 baud).
Expected reference(const fs::path &dir, const std::vector<int> &events) {
    fs::path back = fs::current_path();
    fs::current_path(dir);
    ScriptedConsole con;
    CursorTerm term;
    term.keys.assign(events.begin(), events.end());
    CRT_INIT(&term, &con.clock);
    RANDSTATE = 0;
    PORT = 0;
    BAUD = 2400;
    PUSHSCREEN();
    SIGARRAY sigs;
    int16_t count = 0, num = 0;
    LOADSIGS(sigs, count, "WRENLET.TAG");
    try {
        PICKSIG(PORT, BAUD, sigs, count, num);
    } catch (const ScriptExhausted &) {}
    Expected e;
    for (int y = 1; y <= SCREEN_ROWS; ++y)
        e.rows.push_back(ScriptedConsole::row(y));
    e.x = term.x;
    e.y = term.y;
    fs::current_path(back);
    return e;
}

// How the terminal's screen differs from the expected one; "" when alike.
std::string difference(const PtyRun &run, const Expected &e) {
    int top = SCREEN_ROWS - std::min(run.rows(), SCREEN_ROWS);  // screen rows not shown
    std::string d;
    for (int y = 1; y <= std::min(run.rows(), SCREEN_ROWS); ++y)
        if (run.text(1, y, SCREEN_COLS) != e.rows[y + top - 1])
            d += "row " + std::to_string(y) + ":\n  shown " + run.text(1, y, SCREEN_COLS) +
                 "\n  want  " + e.rows[y + top - 1] + "\n";
    int y = e.y - top < 0 ? 1 : e.y - top + 1;
    if (run.cursorX() != e.x + 1 || run.cursorY() != y)
        d += "cursor at " + std::to_string(run.cursorX()) + "," + std::to_string(run.cursorY()) +
             ", want " + std::to_string(e.x + 1) + "," + std::to_string(y) + "\n";
    return d;
}

// Two tag files: the default one with a few code page 437 letters and
// glyphs among its lines, and another for the chooser.
struct TagDir : TempDir {
    TagDir() : TempDir("terminals") {
        std::vector<std::string> lines;
        for (int k = 1; k <= 40; ++k)
            lines.push_back("Tagline " + std::to_string(k) + " of the default file");
        lines[2] = "Caf\x82 cr\x8Ame \xB0\xB1\xB2 \xC9\xCD\xBB \x01\x02 \xE1\xE2\xE3";
        write_tagfile(path / "WRENLET.TAG", lines);
        std::vector<std::string> other;
        for (int k = 1; k <= 25; ++k)
            other.push_back("Other line " + std::to_string(k));
        write_tagfile(path / "OTHER.TAG", other);
    }
};

struct View {
    const char *term;
    int rows;
};

// A case as the test names it.
void PrintTo(const View &v, std::ostream *os) { *os << v.term << " 80x" << v.rows; }

class ViewE2E : public ::testing::TestWithParam<View> {};

// Every step's screen and cursor as the picker's own, then the caller's
// screen back (or, with no alternate screen, the program's cleared).
TEST_P(ViewE2E, ScreenAfterEachStepIsThePickers) {
    const View v = GetParam();
    TagDir dir;
    PtyRun run({WRENLET_BIN, "2400", "0"}, SCREEN_COLS, v.rows);
    run.cwd(dir.path.string()).env("TERM", v.term).before("caller's line\n$ ").start();
    std::vector<int> events;
    for (const Step &step : tour()) {
        SCOPED_TRACE(step.what);
        run.send(step.bytes);
        events.insert(events.end(), step.events.begin(), step.events.end());
        Expected want = reference(dir.path, events);
        ASSERT_TRUE(run.waitFor([&] { return difference(run, want).empty(); }, 10000))
            << difference(run, want);
        ASSERT_TRUE(run.waitIdle(10000));
        ASSERT_EQ(difference(run, want), "");
    }
    run.send("\x1b");
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
    if (run.output().find("\x1b[?1049h") != std::string::npos) {
        EXPECT_EQ(run.row(1).rfind("caller's line", 0), 0u) << run.screen();
        EXPECT_EQ(run.cursorY(), 2);
        EXPECT_EQ(run.cursorX(), 3);
    } else {
        for (int y = 1; y <= run.rows(); ++y)
            EXPECT_EQ(run.row(y), std::string(80, ' ')) << "row " << y;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Terminals, ViewE2E,
    ::testing::Values(View{"xterm-256color", 25}, View{"xterm-256color", 24},
                      View{"linux", 25}, View{"linux", 24},
                      View{"screen", 25}, View{"screen", 24},
                      View{"vt100", 25}, View{"vt100", 24}),
    [](const auto &info) {
        std::string name = std::string(info.param.term) + "_" + std::to_string(info.param.rows);
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });
// clang-format on

// Waits until the picker's screen is drawn whole and the program waits.
bool wait_picker(PtyRun &run) { return run.waitText("Enter #:") && run.waitIdle(); }

// In the C locale (no UTF-8) the frame is drawn through the terminal's
// line-drawing set, and the letters code page 437 has beyond ASCII as
// their plain letters; the keys work as ever.
TEST(TerminalsE2E, NonUtf8LocaleDrawsTheFrameWithTheLineDrawingSet) {
    TagDir dir;
    PtyRun run({WRENLET_BIN, "2400", "0"});
    run.cwd(dir.path.string()).env("LANG", "C").env("LC_ALL", "C").start();
    ASSERT_TRUE(wait_picker(run)) << run.screen();
    EXPECT_EQ(run.row(1).substr(0, 3 + 3 * 6), "   ┌────┬") << run.screen();
    EXPECT_EQ(run.text(4, 2, 1), "│");
    EXPECT_EQ(run.text(1, 22, 4), "┌──┴");
    EXPECT_EQ(run.text(11, 4, 11), "Cafe creme ") << run.screen();
    EXPECT_EQ(run.output().find("\xe2\x95"), std::string::npos) << "UTF-8 box glyphs were sent";
    run.send(PtyRun::key("PgDn"));
    EXPECT_TRUE(run.waitText("21 │ Tagline 21")) << run.screen();
    run.send("\x1b");
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
}

// The size is the terminal's own: LINES and COLUMNS that say otherwise
// neither shrink the picker nor let a small terminal through.
TEST(TerminalsE2E, LinesAndColumnsDoNotOverrideTheTerminalsSize) {
    TagDir dir;
    {
        PtyRun run({WRENLET_BIN, "2400", "0"});
        run.cwd(dir.path.string()).env("LINES", "10").env("COLUMNS", "40").start();
        ASSERT_TRUE(wait_picker(run)) << run.screen();
        EXPECT_EQ(run.text(1, 25, 25), "╘═════════════════╧══════") << run.screen();
        EXPECT_EQ(run.text(76, 22, 4), "╧══╕") << run.screen();
        run.send("\x1b");
        EXPECT_EQ(run.wait(), 0);
    }
    PtyRun small({WRENLET_BIN, "2400", "0"}, 70, 20);
    small.cwd(dir.path.string()).env("LINES", "25").env("COLUMNS", "80").start();
    EXPECT_EQ(small.wait(), 1);
    EXPECT_NE(small.screen().find("the terminal is 70x20"), std::string::npos) << small.screen();
}

// Keys that arrive together are all carried out, in order, before one
// frame: a paste typed before the picker reads its first key (here during
// the banner's roll, once the program's modes are set) draws the list once.
// 3000 Down/Up pairs from the top leave it there (an Up before its Down
// would be lost at the top), then 17 Downs move it to 18.
TEST(TerminalsE2E, PasteIsCarriedOutInOrderWithFewFrames) {
    TagDir dir;
    PtyRun run({WRENLET_BIN, "2400", "0"});
    run.cwd(dir.path.string()).start();
    ASSERT_TRUE(run.waitText("╒════╤")) << run.screen();
    std::string paste;
    for (int k = 0; k < 3000; ++k)
        paste += PtyRun::key("Down") + PtyRun::key("Up");
    for (int k = 0; k < 17; ++k)
        paste += PtyRun::key("Down");
    ASSERT_TRUE(run.paste(paste)) << "the paste was not taken";
    ASSERT_TRUE(run.waitFor([&] { return run.text(5, 2, 16) == " 18 │ Tagline 18"; }, 20000))
        << run.screen();
    ASSERT_TRUE(run.waitIdle());
    EXPECT_EQ(run.text(5, 21, 16), " 37 │ Tagline 37");
    // The screen drawn once: the frame with the banners' steps, then the list.
    EXPECT_LT(run.output().size(), 6000u) << "more frames than the first";
    run.send("\x1b");
    EXPECT_EQ(run.wait(), 0);
}

}  // namespace
