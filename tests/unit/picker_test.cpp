// The picker on the scripted console: its first screen, the list's movement,
// number entry, the random pick, and the boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "crt.h"
#include "picker.h"
#include "scripted.h"
#include "testfiles.h"
#include "wrenlet.h"

namespace {

// Drives the picker with scripted keys and checks the chosen number, the screen text and the
// cursor. The Picker fixture holds the console and the tagline store: a test queues its keys with
// press, then pick fills the store and runs PICKSIG over them, so the keys must be queued first.
// Fixtures derived from it run tables of key sequences through list movement, number entry and
// GETCOMMAND. PORT, BAUD and RANDSTATE are globals outside the fixture, which sets them again
// before each of its tests.
constexpr int ENTER = 13, ESC = 27;
// The flag and the scan code share one int so that a key table can mix extended keys with plain
// characters; press takes them apart again.
constexpr int UP = KEY_EXT | SCAN_UP, DOWN = KEY_EXT | SCAN_DOWN, PGUP = KEY_EXT | SCAN_PGUP,
              PGDN = KEY_EXT | SCAN_PGDN, HOME = KEY_EXT | SCAN_HOME, END = KEY_EXT | SCAN_END,
              INS = KEY_EXT | SCAN_INS, DEL = KEY_EXT | SCAN_DEL, F1 = KEY_EXT | SCAN_F1;

// clang-format off
const char *const TAGLINES[20] = {
    "A tagline a day keeps the sysop away.",
    "Carrier lost at 2400 baud, found again at 9600.",
    "I'd rather be downloading.",
    "Press any key. No, not that one.",
    "My other computer is a pocket calculator.",
    "Line noise is only the modem singing.",
    "Hello",
    "Echo mail: the fine art of talking to yourself.",
    "ATDT and hope for the best.",
    "Reboot: the universal remedy.",
    "This tagline intentionally left blank.",
    "Save early, save often, save twice.",
    "One byte at a time, please.",
    "There is no place like the home directory.",
    "Sysops never sleep, they only idle.",
    "Z-modem: because X and Y were already taken.",
    "Bits, bytes and the occasional nibble.",
    "Upload ratio: the eternal struggle.",
    "Out of memory. Please insert more RAM.",
    "This last one on the first page runs to the sixtieth column.",
};
// clang-format on

// Tagline k as the loader stores it: blank-filled to 60 characters.
std::string stored_tag(int k) {
    // Numbers are 1-based while the array starts at 0: tagline 20 is TAGLINES[19], and 21 becomes
    // "Spare tagline 21".
    return stored(k <= 20 ? TAGLINES[k - 1] : "Spare tagline " + std::to_string(k));
}

// A store holding taglines 1 to n, the other slots empty.
void fill(SIGARRAY &sigs, int n) {
    for (int k = 1; k <= MAXSIGS; ++k) {
        SIGNATURE &slot = sigs[k];
        // Only the length marks a slot as empty. The text is written in slots past n as well, so a
        // picker that ignored LEN would show taglines where the tests expect none.
        slot.LEN = k <= n ? SIGLEN : 0;
        std::memcpy(slot.TEXT, stored_tag(k).data(), SIGLEN);
    }
}

// Pads each row to 80 characters (UTF-8 aware).
std::string padrows(const std::string &text) {
    std::string out, line;
    // Pads by glyphs, not bytes, since a box character takes three bytes in UTF-8 but one column.
    // A row must not be wider than SCREEN_COLS, or the count of blanks would fall below zero.
    auto flush = [&] { out += line + std::string(SCREEN_COLS - glyphs(line), ' '); };
    for (char ch : text) {
        if (ch == '\n') {
            flush();
            out += '\n';
            line.clear();
        } else {
            line += ch;
        }
    }
    // The last row has no newline after it, so the loop leaves it unflushed.
    flush();
    return out;
}

// The first screen for 37 taglines on port 1 at 2400 baud, trailing blanks left off.
const char FIRSTSCREEN[] = R"(
   ╒════╤══════════════════════════════════════════════════════════════════╕
   │  1 │ A tagline a day keeps the sysop away.                            │
   │  2 │ Carrier lost at 2400 baud, found again at 9600.                  │
 * │  3 │ I'd rather be downloading.                                       │ B
   │  4 │ Press any key. No, not that one.                                 │ y
 W │  5 │ My other computer is a pocket calculator.                        │
 r │  6 │ Line noise is only the modem singing.                            │ N
 e │  7 │ Hello                                                            │ e
 n │  8 │ Echo mail: the fine art of talking to yourself.                  │ d
 l │  9 │ ATDT and hope for the best.                                      │
 e │ 10 │ Reboot: the universal remedy.                                    │ H
 t │ 11 │ This tagline intentionally left blank.                           │ a
   │ 12 │ Save early, save often, save twice.                              │ r
 1 │ 13 │ One byte at a time, please.                                      │ b
 . │ 14 │ There is no place like the home directory.                       │ o
 3 │ 15 │ Sysops never sleep, they only idle.                              │ l
   │ 16 │ Z-modem: because X and Y were already taken.                     │ t
 * │ 17 │ Bits, bytes and the occasional nibble.                           │
   │ 18 │ Upload ratio: the eternal struggle.                              │
   │ 19 │ Out of memory. Please insert more RAM.                           │
   │ 20 │ This last one on the first page runs to the sixtieth column.     │
╒══╧════╧═════════╤══════╤═════════════════════════════════════════════════╧══╕
│  Com Port: 1    │  37  │ PgUp Up   S)earch C)hoose ESC to  Enter #:         │
│ Baud Rate:  2400│ Sigs │ PgDn Down R)andom tagfile  exit   -> __ <--        │
╘═════════════════╧══════╧════════════════════════════════════════════════════╛)";

// Shared base of the picker tests. num starts at 77 so that a GETCOMMAND call which leaves it
// alone can be told from one that sets a code.
struct Picker : ::testing::Test {
    ScriptedConsole c;
    SIGARRAY sigs{};
    int16_t num = 77;

    void SetUp() override {
        PORT = 1;
        BAUD = 2400;
        // A fixed start makes the random picks repeatable; without it they would depend on the
        // tests run before.
        RANDSTATE = 0;
    }
    void press(const std::vector<int> &keys) {
        for (int k : keys)
            k >= KEY_EXT ? c.ext(static_cast<uint8_t>(k & 0xFF)) : c.key(k);
    }
    // Runs the picker on a store of n taglines; returns its choice.
    int16_t pick(int n) {
        // Refilling on each call lets one test call pick repeatedly, while RANDSTATE and the
        // console carry on from the call before.
        fill(sigs, n);
        PICKSIG(PORT, BAUD, sigs, static_cast<int16_t>(n), num);
        return num;
    }
    // The number on the list's first row: the picker's top.
    static int top() { return std::stoi(ScriptedConsole::text(6, 2, 2)); }
};

TEST_F(Picker, FirstScreen) {
    press({ESC});
    EXPECT_EQ(pick(37), STOP);
    // The raw string opens with a newline, which the + 1 skips so that the text starts at row 1.
    EXPECT_EQ(ScriptedConsole::screen(), padrows(FIRSTSCREEN + 1));
    // Parentheses matter here: they build sixteen entries of 40, where braces would build the two
    // entries 16 and 40.
    EXPECT_EQ(c.clock.delays, std::vector<unsigned>(16, 40));
    EXPECT_EQ(WHEREX(), 65);
    EXPECT_EQ(WHEREY(), 24);
}

// Moves typed together draw the list once, after the last; a key that
// waits for more (a digit) finds the list moved already.
TEST_F(Picker, MovesTypedTogetherDrawTheListBeforeADigitWaits) {
    press({PGDN, DOWN, '1'});
    // The script ends after the digit, so the exception shows the picker asking for a second key.
    // By then the top has gone from 1 to 21 to 22.
    EXPECT_THROW(pick(99), ScriptExhausted);
    EXPECT_EQ(top(), 22);
    EXPECT_EQ(ScriptedConsole::text(65, 24, 2), "1_");
}

// One walk from the first screen over n taglines. The top stops at n - 19, where the last page is
// full: with 99, three PGDN reach 61 and a fourth gives 80, not 81. With 61, the second PGDN goes
// from 21 straight to 42. With 20 or fewer the top stays 1.
struct Moves {
    int n;
    std::vector<int> keys;
    int top;
};

struct Navigation : Picker, ::testing::WithParamInterface<Moves> {};

TEST_P(Navigation, EndsAtTop) {
    std::vector<int> keys = GetParam().keys;
    // ESC makes the picker return after the listed keys; without it the script would run dry.
    keys.push_back(ESC);
    press(keys);
    EXPECT_EQ(pick(GetParam().n), STOP);
    // An empty queue shows that the final ESC ended the run, not an earlier key.
    EXPECT_TRUE(c.term.keys.empty());
    EXPECT_EQ(top(), GetParam().top);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Keys, Navigation, ::testing::Values(
    Moves{99, {}, 1},
    Moves{99, {END}, 80},
    Moves{99, {PGDN}, 21},
    Moves{99, {PGDN, PGDN, PGDN}, 61},
    Moves{99, {PGDN, PGDN, PGDN, PGDN}, 80},
    Moves{99, {PGDN, PGDN, PGDN, PGDN, PGDN}, 80},
    Moves{99, {END, DOWN}, 80},
    Moves{99, {END, UP}, 79},
    Moves{99, {END, PGUP}, 60},
    Moves{99, {END, HOME}, 1},
    Moves{99, {DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN}, 15},
    Moves{99, {DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, PGUP}, 1},
    Moves{99, {UP}, 1},
    Moves{99, {PGUP}, 1},
    Moves{25, {PGDN}, 6},
    Moves{25, {END}, 6},
    Moves{25, {DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN}, 6},
    Moves{61, {PGDN}, 21},
    Moves{61, {PGDN, PGDN}, 42},
    Moves{20, {END}, 1},
    Moves{20, {PGDN}, 1},
    Moves{20, {DOWN}, 1},
    Moves{5, {END}, 1},
    Moves{5, {PGDN}, 1},
    Moves{5, {DOWN}, 1},
    Moves{0, {END}, 1},
    Moves{0, {PGDN}, 1},
    Moves{0, {DOWN}, 1}));
// clang-format on

// A key the picker does not know carries out the previous command again; the
// first command is taken as Home.
// clang-format off
INSTANTIATE_TEST_SUITE_P(UnknownKeyRepeats, Navigation, ::testing::Values(
    Moves{99, {PGDN, 'x'}, 41},
    Moves{99, {PGDN, F1, '!'}, 61},
    Moves{99, {END, UP, 'x', 'x'}, 77},
    Moves{99, {DOWN, DOWN, 'q'}, 4},
    Moves{99, {'x'}, 1},
    Moves{99, {END, '#'}, 80},
    // A cancelled number entry repeats nothing, then or after.
    Moves{99, {PGDN, '1', 'a'}, 21},
    Moves{99, {PGDN, '5', 8, 'x', 'x'}, 21}));
// clang-format on

struct Typed {
    std::vector<int> keys;
    // A number past the 30 taglines chooses nothing and the picker reads on: 99 is passed over,
    // then 5 and Enter choose 5. 30 itself is still in range, and its second digit completes it
    // without Enter.
    int16_t choice;
    const char *echo;  // columns 65 and 66 of row 24
};

struct NumberEntry : Picker, ::testing::WithParamInterface<Typed> {};

TEST_P(NumberEntry, ChoosesAndEchoes) {
    press(GetParam().keys);
    EXPECT_EQ(pick(30), GetParam().choice);
    EXPECT_TRUE(c.term.keys.empty());
    EXPECT_EQ(ScriptedConsole::text(65, 24, 2), GetParam().echo);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Keys, NumberEntry, ::testing::Values(
    Typed{{'7', ENTER}, 7, "7_"},
    Typed{{'0', ENTER}, STOP, "0_"},
    Typed{{'3', '0'}, 30, "30"},
    Typed{{'4', '2', ESC}, STOP, "42"},
    Typed{{'9', '9', '5', ENTER}, 5, "59"},  // Enter leaves the old echo beside it
    // A second key that is neither a digit nor Enter cancels the entry: the
    // field is blank again and the picker goes on to the next command. An
    // extended key is taken whole, its scan code never a command.
    Typed{{'2', ' ', ESC}, STOP, "__"},
    Typed{{'5', 8, ESC}, STOP, "__"},
    Typed{{'3', ESC, ESC}, STOP, "__"},
    Typed{{'1', 'a', ESC}, STOP, "__"},
    Typed{{'1', INS, ESC}, STOP, "__"},
    Typed{{'4', UP, ESC}, STOP, "__"},
    Typed{{'2', ' ', '7', ENTER}, 7, "7_"}));
// clang-format on

struct Commands {
    // One call can use up several keys, so keys may outnumber codes: '1' and '2' together give the
    // single code 12.
    std::vector<int> keys;
    std::vector<int16_t> codes;  // after each call, starting from 77
};

struct GetCommand : Picker, ::testing::WithParamInterface<Commands> {};

TEST_P(GetCommand, Codes) {
    press(GetParam().keys);
    for (int16_t code : GetParam().codes) {
        // num is passed back in as the last call left it. After '6' and ESC it is NOCOMMAND, and
        // the unknown 'x' keeps that; this is why a cancelled entry has nothing to repeat.
        GETCOMMAND(num);
        EXPECT_EQ(num, code);
    }
    EXPECT_TRUE(c.term.keys.empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Keys, GetCommand, ::testing::Values(
    Commands{{ESC, 's', 'S', 'r', 'R', 'c', 'C'},
             {STOP, SEARCH, SEARCH, PICKRANDOM, PICKRANDOM, CHANGEF, CHANGEF}},
    Commands{{UP, DOWN, PGUP, PGDN, HOME, END}, {LINEUP, LINEDN, PAGEUP, PAGEDN, FIRSTLN, LASTLN}},
    Commands{{F1, 'x', ENTER, ' '}, {77, 77, 77, 77}},
    Commands{{'1', '2'}, {12}},
    Commands{{'9', '9'}, {99}},
    Commands{{'0', '0'}, {0}},
    Commands{{'1', 'a'}, {NOCOMMAND}},
    Commands{{'1', DEL}, {NOCOMMAND}},
    Commands{{'4', HOME}, {NOCOMMAND}},
    Commands{{'6', ESC, 'x'}, {NOCOMMAND, NOCOMMAND}}));
// clang-format on

TEST(Random, StepsFromASetState) {
    RANDSTATE = 0;
    // An empty range gives 0 but still advances the state, here from 0 to 1. The draws below
    // therefore start from state 1.
    EXPECT_EQ(RANDOM(0), 0);
    EXPECT_EQ(RANDSTATE, 1u);
    std::vector<int> draws;
    for (int i = 0; i < 5; ++i)
        draws.push_back(RANDOM(37));
    EXPECT_EQ(draws, (std::vector<int>{21, 4, 30, 15, 24}));
}

TEST_F(Picker, RandomPickDrawsTheNextValues) {
    std::vector<int> picks;
    for (int i = 0; i < 6; ++i) {
        press({'r'});
        picks.push_back(pick(37));
    }
    // Each pick is one draw plus 1. From state 0 the draws are 0, 21, 4, 30, 15 and 24, the last
    // five being those of StepsFromASetState.
    EXPECT_EQ(picks, (std::vector<int>{1, 22, 5, 31, 16, 25}));
}

TEST_F(Picker, RandomPickReachesEveryTagline) {
    std::set<int> seen;
    for (uint32_t run = 0; run < 500; ++run) {
        // The product wraps modulo 2^32, and the odd factor gives each run a different start: run
        // 2 begins at 1013904226.
        RANDSTATE = run * 2654435761u;
        press({'R'});
        seen.insert(pick(37));
    }
    std::set<int> all;
    for (int k = 1; k <= 37; ++k)
        all.insert(k);
    // Comparing whole sets also catches a pick outside the store, such as 0 or 38.
    EXPECT_EQ(seen, all);
}

TEST_F(Picker, RandomPickOnAnEmptyStoreNeverChooses) {
    press({'r', 'r', 'r', ESC});
    EXPECT_EQ(pick(0), STOP);
    // Each 'r' must have been read and passed over for the ESC behind them to be reached.
    EXPECT_TRUE(c.term.keys.empty());
}

TEST_F(Picker, ShortStoreShowsOnlyNumbersPastItsEnd) {
    press({ESC});
    pick(5);
    for (int y = 2; y <= 21; ++y) {
        // List rows begin at screen row 2, so tagline 1 is at y = 2 and tagline 20 at y = 21.
        EXPECT_EQ(std::stoi(ScriptedConsole::text(6, y, 2)), y - 1);
        EXPECT_EQ(ScriptedConsole::text(11, y, SIGLEN),
                  y <= 6 ? stored_tag(y - 1) : std::string(SIGLEN, ' '));
    }
}

TEST_F(Picker, RowsPastTheCountKeepTheirText) {
    fill(sigs, 25);
    DRAWSIGBOX();
    DISPLAYSIGS(sigs, 1);
    fill(sigs, 5);  // a smaller file loaded into the same store
    // No count is passed, so emptiness is read from the slots. Rows 2 to 4 get taglines 3 to 5;
    // row 5 is renumbered 6 but keeps tagline 4 from the first drawing.
    DISPLAYSIGS(sigs, 3);
    for (int y = 2; y <= 21; ++y) {
        EXPECT_EQ(std::stoi(ScriptedConsole::text(6, y, 2)), y + 1);
        EXPECT_EQ(ScriptedConsole::text(11, y, SIGLEN), stored_tag(y <= 4 ? y + 1 : y - 1));
    }
    EXPECT_EQ(WHEREX(), 1);
    EXPECT_EQ(WHEREY(), 23);
}

// The port is written left-aligned and pushes the border after it to the right, from column 19 for
// port 1 to column 21 for port 255. The rate is right-aligned in six columns, which 115200 fills
// exactly.
struct Params {
    uint8_t port;
    uint32_t baud;
    const char *row23;  // columns 1 to 21
    const char *row24;
};

struct ParamBox : Picker, ::testing::WithParamInterface<Params> {};

TEST_P(ParamBox, ShowsPortAndBaud) {
    DRAWSIGBOX();
    DRAWPARAMBOX(GetParam().port, GetParam().baud);
    EXPECT_EQ(ScriptedConsole::text(1, 22, 20), "╒══╧════╧═════════╤═");
    EXPECT_EQ(ScriptedConsole::text(1, 23, 21), GetParam().row23);
    EXPECT_EQ(ScriptedConsole::text(1, 24, 21), GetParam().row24);
    // Column 26 is still blank, though the picker's full first screen has a joint there:
    // DRAWPARAMBOX alone does not finish the bottom row.
    EXPECT_EQ(ScriptedConsole::text(1, 25, 26), "╘═════════════════╧══════ ");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Values, ParamBox, ::testing::Values(
    Params{1, 2400, "│  Com Port: 1    │  ", "│ Baud Rate:  2400│  "},
    Params{12, 38400, "│  Com Port: 12    │ ", "│ Baud Rate: 38400│  "},
    Params{255, 0, "│  Com Port: 255    │", "│ Baud Rate:     0│  "},
    Params{1, 99999, "│  Com Port: 1    │  ", "│ Baud Rate: 99999│  "},
    Params{1, 115200, "│  Com Port: 1    │  ", "│ Baud Rate:115200│  "}));
// clang-format on

}  // namespace
