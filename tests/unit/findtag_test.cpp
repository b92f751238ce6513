// The tagline search on the scripted console: which tagline a search
// chooses, what the box shows, and the pauses and tone around the result.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "crt.h"
#include "findtag.h"
#include "picker.h"
#include "scripted.h"
#include "scrnstk.h"
#include "testfiles.h"
#include "wrenlet.h"

namespace {

// A 60-character tagline whose last word fills it to the end.
constexpr std::string_view FULLTAG = "Forty winks, a quiet porch, and sixty letters of sweet peace";
static_assert(FULLTAG.size() == SIGLEN);

// The store the searches run over, as code page 437 bytes.
const std::vector<std::string> TAGS = {
    "A glove fits the hand that wears it",  // 1
    "Love conquers all, they say",          // 2
    "Make love not war",                    // 3
    std::string(FULLTAG),                   // 4
    "SHOUTING LOVE LETTERS",                // 5
    "Un caf\x82, s'il vous pla\x8Ct",       // 6: café, plaît
};

// A virtual clock that also keeps the screen as each pause began.
struct SnapClock : VirtualClock {
    std::vector<std::string> screens;
    void delay(unsigned ms) override {
        screens.push_back(ScriptedConsole::screen());
        VirtualClock::delay(ms);
    }
};

// An 80-column row holding a UTF-8 text from column x, blanks elsewhere.
std::string rowwith(int x, const std::string &utf8) {
    std::string row(x - 1, ' ');
    row += utf8;
    return row + std::string(SCREEN_COLS - glyphs(row), ' ');
}

// Row y of a screen as ScriptedConsole::screen() gives it.
std::string rowof(const std::string &screen, int y) {
    std::size_t from = 0;
    for (int k = 1; k < y; ++k)
        from = screen.find('\n', from) + 1;
    return screen.substr(from, screen.find('\n', from) - from);
}

// The box lines and prompts as they look.
std::string repeat(const char *glyph, int n) {
    std::string s;
    for (int k = 0; k < n; ++k)
        s += glyph;
    return s;
}
const std::string BOXTOP = "╒" + repeat("═", 57) + "╕";
const std::string BOXEND = "╘" + repeat("═", 57) + "╛";
const std::string ASKLINE = "│   Enter string to Search for:                           │";
const std::string MIDLINE = "│" + std::string(57, ' ') + "│";
const std::string MATCHLINE = "│    {Ret} Send tag, {spc} next, q to quit               ";
const std::string NOTFOUNDLINE = "│           Search String not found                       │";

class FindTag : public ::testing::Test {
  protected:
    ScriptedConsole c;
    SnapClock clock;
    SIGARRAY store{};

    FindTag() {
        CRT_INIT(&c.term, &clock);
        for (std::size_t k = 0; k < TAGS.size(); ++k)
            fill(static_cast<int>(k + 1), TAGS[k]);
        NUM = SEARCH;
    }

    // Stores a tagline in its blank-filled 60-character form.
    void fill(int slot, std::string_view cp437) {
        SIGNATURE &sig = store[slot];
        stored(cp437).copy(sig.TEXT, SIGLEN);
        sig.LEN = SIGLEN;
    }

    // Queues the search text and the options answer, each ended by Enter.
    void answer(std::string_view text, std::string_view options) {
        c.type(text);
        c.key(13);
        c.type(options);
        c.key(13);
    }

    void run(int16_t count = static_cast<int16_t>(TAGS.size())) { FINDTAG(store, count, NUM); }
};

struct SearchCase {
    const char *name;
    std::string text;     // typed, UTF-8
    const char *options;  // typed answer to the options prompt
    int skips;            // matches passed over with space before Enter
    int16_t chosen;       // the tagline Enter chose, or 0 for none found
    int16_t count = static_cast<int16_t>(TAGS.size());
};

// How GoogleTest shows a case: by its name.
void PrintTo(const SearchCase &c, std::ostream *os) { *os << c.name; }

// clang-format off
const SearchCase SEARCHES[] = {
    {"LoveInsideGlove", "LOVE", "", 0, 1},
    {"SpaceGoesToTheNextMatch", "love", "", 1, 2},
    {"WordsNeedBlanksAroundNotAtTheStart", "love", "w", 0, 3},
    {"WordsLetterAnywhereInOptions", "love", "now", 0, 3},
    {"WordAtTheEndThroughTrailingBlanks", "war", "W", 0, 3},
    {"FullTaglineLastWordWithoutWords", "peace", "", 0, 4},
    {"FullTaglineLastWordIsNoWord", "peace", "w", 0, 0},
    {"CaseMattersLower", "love", "C", 0, 1},
    {"CaseMattersMixed", "Love", "c", 0, 2},
    {"CaseMattersUpper", "LOVE", "Ok, case!", 0, 5},
    {"CaseAndWords", "LOVE", "cw", 0, 5},
    {"LongestTextWithoutWords", std::string(FULLTAG.substr(0, 59)), "", 0, 4},
    {"TextOver60WithItsBlanksNeverMatches", std::string(FULLTAG.substr(0, 59)), "w", 0, 0},
    {"TypedUnicodeMatchesCodePage437", "café", "", 0, 6},
    {"UpperCasingChangesOnlyAToZ", "CAFÉ", "", 0, 0},
    {"EmptyStore", "love", "", 0, 0, 0},
};
// clang-format on

class Searches : public FindTag, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(Searches, ChooseTheExpectedTagline) {
    const SearchCase &sc = GetParam();
    answer(sc.text, sc.options);
    for (int k = 0; k < sc.skips; ++k)
        c.key(' ');
    if (sc.chosen)
        c.key(13);
    run(sc.count);
    EXPECT_EQ(NUM, sc.chosen ? sc.chosen : int16_t{SEARCH});
    EXPECT_EQ(c.term.tones.empty(), sc.chosen != 0);
    EXPECT_TRUE(c.term.keys.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(FindTag, Searches, ::testing::ValuesIn(SEARCHES),
                         [](const auto &info) { return std::string(info.param.name); });
// clang-format on

struct PromptCase {
    const char *name;
    std::vector<std::string> lines;  // answered so far, each with Enter
    std::vector<std::string> rows;   // rows 8 to 11 at the next prompt
    int x, y;                        // the cursor there
};

void PrintTo(const PromptCase &c, std::ostream *os) { *os << c.name; }

// clang-format off
const PromptCase PROMPTS[] = {
    {"SearchText", {}, {BOXTOP, ASKLINE, MIDLINE, BOXEND}, 12, 10},
    {"Options", {"peace"},
     {BOXTOP, "│   Enter string to Search for:   Enter options (W/C)     │",
      "│peace" + std::string(52, ' ') + "│", BOXEND},
     65, 9},
    {"Match", {"peace", ""},
     {BOXTOP, MATCHLINE + " │", "│" + std::string(FULLTAG.substr(0, 55)) + "  │", BOXEND}, 68, 9},
};
// clang-format on

class Prompts : public FindTag, public ::testing::WithParamInterface<PromptCase> {};

// Each prompt as it waits for its answer: the script runs dry there, which
// leaves the screen as the prompt shows it.
TEST_P(Prompts, StandAtTheirPlaces) {
    const PromptCase &pc = GetParam();
    for (const std::string &line : pc.lines) {
        c.type(line);
        c.key(13);
    }
    EXPECT_THROW(run(), ScriptExhausted);
    for (int y = 8; y <= 11; ++y)
        EXPECT_EQ(c.row(y), rowwith(11, pc.rows[y - 8])) << "row " << y;
    EXPECT_EQ(WHEREX(), pc.x);
    EXPECT_EQ(WHEREY(), pc.y);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(FindTag, Prompts, ::testing::ValuesIn(PROMPTS),
                         [](const auto &info) { return std::string(info.param.name); });
// clang-format on

// Enter on a match chooses it; the box stays through the 1.5 s pause, then
// the screen and cursor come back as they were.
TEST_F(FindTag, EnterChoosesThenPausesAndRestores) {
    GOTOXY(3, 9);
    WRITE("the picker's screen");
    const std::string before = c.screen();
    answer("war", "");
    c.key(13);
    run();
    EXPECT_EQ(NUM, 3);
    EXPECT_EQ(clock.delays, (std::vector<unsigned>{1500}));
    EXPECT_EQ(rowof(clock.screens.at(0), 8), rowwith(11, BOXTOP));
    EXPECT_TRUE(c.term.tones.empty());
    EXPECT_EQ(c.screen(), before);
    EXPECT_EQ(WHEREX(), 22);
    EXPECT_EQ(WHEREY(), 9);
    EXPECT_EQ(SCRN_DEEP, 0);
}

// Space on the last match runs the scan out: the not-found line, the tone of
// 300 ms, the 1.5 s pause, and nothing chosen.
TEST_F(FindTag, SpaceOnTheLastMatchIsNotFound) {
    answer("LOVE", "c");
    c.key(' ');
    run();
    EXPECT_EQ(NUM, SEARCH);
    EXPECT_EQ(c.term.tones, (std::vector<unsigned>{100, 0}));
    EXPECT_EQ(clock.delays, (std::vector<unsigned>{300, 1500}));
    EXPECT_EQ(rowof(clock.screens.at(0), 10), rowwith(11, NOTFOUNDLINE));
    EXPECT_EQ(SCRN_DEEP, 0);
}

// An empty search text closes the box at once: no options, no pause, the
// screen and the stack as they were. Esc while typing only clears the text.
TEST_F(FindTag, EmptyTextClosesAtOnce) {
    for (const char *typed : {"", "glove\x1B"}) {
        SCOPED_TRACE(typed);
        PUSHSCREEN();
        GOTOXY(5, 10);
        WRITE("list rows");
        const std::string before = c.screen();
        c.type(typed);
        c.key(13);
        run();
        EXPECT_EQ(c.screen(), before);
        EXPECT_EQ(WHEREX(), 14);
        EXPECT_EQ(WHEREY(), 10);
        EXPECT_EQ(SCRN_DEEP, 1);
        EXPECT_TRUE(clock.delays.empty());
        EXPECT_EQ(NUM, SEARCH);
        POPSCREEN();
    }
}

// Q or any other key at a match ends the scan with nothing chosen and no
// tone; an extended key is taken whole, nothing of it left for the picker.
TEST_F(FindTag, OtherKeysEndTheScan) {
    struct {
        int key;
        std::vector<uint8_t> left;  // what READKEY gives afterwards
    } cases[] = {{'q', {}},
                 {'Q', {}},
                 {'x', {}},
                 {27, {}},
                 {KEY_EXT | SCAN_UP, {}},
                 {KEY_EXT | SCAN_INS, {}}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.key);
        clock.delays.clear();
        c.term.tones.clear();
        answer("love", "");  // tagline 1 matches, and others after it
        c.key(k.key);
        run();
        EXPECT_EQ(NUM, SEARCH);
        EXPECT_TRUE(c.term.tones.empty());
        EXPECT_EQ(clock.delays, (std::vector<unsigned>{1500}));
        for (uint8_t code : k.left)
            EXPECT_EQ(READKEY(), code);
        EXPECT_TRUE(c.term.keys.empty());
    }
}

}  // namespace
