// The update encoder alone, on real terminfo entries: (what the terminal
// shows, what it must show) to the bytes of one update. Small cases give
// their bytes exactly; every case's bytes, replayed into libvterm over the
// screen shown, leave the screen wanted and the cursor, within the bytes a
// plain redraw's floor allows (and below it where a scroll pays).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bytefloor.h"
#include "cells.h"
#include "cp437.h"
#include "tty_caps.h"
#include "tty_update.h"
#include "vtreplay.h"

namespace {

using Cells = std::vector<SCRN_LOC>;

// A blank screen in attribute 7.
Cells blank() { return Cells(SCREEN_CELLS, SCRN_LOC{' ', 0x07}); }

// Writes code page 437 text at the 0-based cell (x, y).
void put(Cells &c, int x, int y, const std::string &text) {
    for (size_t k = 0; k < text.size() && x + static_cast<int>(k) < SCREEN_COLS; ++k)
        c[y * SCREEN_COLS + x + k].CH = static_cast<uint8_t>(text[k]);
}

// The picker's list: a framed column of numbered taglines from the first,
// on rows 1 to 20.
Cells list(int first) {
    Cells c = blank();
    put(c, 3, 0, TOCP437("╒════╤" + std::string(60, ' ') + "╕"));
    for (int row = 1; row <= 20; ++row) {
        std::string n = std::to_string(first + row - 1);
        put(c, 3, row, TOCP437("│ " + std::string(3 - n.size(), ' ') + n + "│"));
        std::string text;  // a text of its own for each tagline, unlike its neighbours'
        for (int k = 0; k < 50; ++k)
            text += static_cast<char>('a' + (std::stoi(n) * 7 + k * 3) % 26);
        put(c, 10, row, text);
        put(c, 69, row, TOCP437("│"));
    }
    return c;
}

// The floor of a plain redraw (no scroll) from have to want in UTF-8, as
// the benchmark counts it (bytefloor.h), then the cursor placed.
size_t plain_floor(const Cells &have, const Cells &want, int cx, int cy, int x, int y) {
    size_t total = 0;
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        const SCRN_LOC *was = &have[row * SCREEN_COLS], *now = &want[row * SCREEN_COLS];
        total += ROW_FLOOR(
            row, SCREEN_COLS,
            [&](int col) { return now[col].CH != was[col].CH || now[col].AT != was[col].AT; },
            [&](int col) { return UTF8(CP437_GLYPH[now[col].CH]).size(); },
            [&](int col) { return now[col].CH == ' '; }, cx, cy);
    }
    return total + MOVE_FLOOR(cx, cy, x, y);
}

// One case: the screen shown (drawn by a first update from nothing, its
// cursor at (hx, hy)), the screen wanted and its cursor, on a terminal of
// rows; the bytes exactly where given; whether a scroll must beat the
// plain floor.
struct Case {
    const char *name;
    int rows;
    std::function<Cells()> have, want;
    int hx, hy, x, y;
    const char *bytes;  // nullptr: not given exactly
    bool scrolls;
};

const Case CASES[] = {
    {"NothingChanged", 25, [] { return list(1); }, [] { return list(1); }, 0, 0, 0, 0, "", false},
    {"OneCell", 25, blank,
     [] {
         Cells c = blank();
         put(c, 10, 5, "X");
         return c;
     },
     0, 0, 0, 0, "\x1b[6;11HX\x1b[1;1H", false},
    {"CursorAlongTheRow", 25, blank, blank, 0, 0, 5, 0, "\x1b[5C", false},
    {"CursorOneDown", 25, blank, blank, 4, 2, 4, 3, "\n", false},
    {"TwoChangesCloseTogether", 25,
     [] {
         Cells c = blank();
         put(c, 0, 3, "abcdefgh");
         return c;
     },
     [] {
         Cells c = blank();
         put(c, 0, 3, "aBcDefgh");
         return c;
     },
     0, 3, 8, 3, "aBcD\x1b[4C", false},
    {"RowEndBlanked", 25,
     [] {
         Cells c = blank();
         put(c, 0, 3, "Keep this, then a long tail to be erased");
         return c;
     },
     [] {
         Cells c = blank();
         put(c, 0, 3, "Keep this");
         return c;
     },
     9, 3, 9, 3, "\x1b[K", false},
    {"FirstUpdateOfTheList", 25, nullptr, [] { return list(1); }, 0, 0, 75, 23, nullptr, false},
    {"ListDownOneRow", 25, [] { return list(1); }, [] { return list(2); }, 75, 23, 75, 23, nullptr,
     true},
    {"ListUpOneRow", 25, [] { return list(2); }, [] { return list(1); }, 75, 23, 75, 23, nullptr,
     true},
    {"ListPageDown", 25, [] { return list(1); }, [] { return list(21); }, 75, 23, 75, 23, nullptr,
     false},
    {"BottomRightCorner", 25, blank,
     [] {
         Cells c = blank();
         put(c, 78, 24, "@#");
         return c;
     },
     0, 0, 0, 0, nullptr, false},
    {"ViewOf24Rows", 24, [] { return list(1); }, [] { return list(2); }, 75, 23, 10, 0, nullptr,
     false},
};

// How GoogleTest shows a case: its name.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The capabilities of a terminal type, loaded once for the whole run. Kept
// to the end, never destroyed, as the program keeps its own: a description
// terminfo loaded stays reachable from them (the leak check runs after the
// static destructors).
const TtyCaps &caps_of(const std::string &type) {
    using Loaded = std::vector<std::pair<std::string, std::unique_ptr<TtyCaps>>>;
    static Loaded &loaded = *new Loaded;
    for (const auto &[name, caps] : loaded)
        if (name == type)
            return *caps;
    static std::vector<std::unique_ptr<MoveCache>> &moves =
        *new std::vector<std::unique_ptr<MoveCache>>;
    moves.push_back(std::make_unique<MoveCache>());
    auto caps = std::make_unique<TtyCaps>(*moves.back());
    std::string why;
    if (!caps->load(type.c_str(), STDERR_FILENO, true, why))
        throw std::runtime_error(why);
    loaded.emplace_back(type, std::move(caps));
    return *loaded.back().second;
}

class TtyUpdateCase : public ::testing::TestWithParam<Case> {};

// The update leaves the terminal showing the screen wanted, with few bytes:
// on xterm its bytes exactly where the case gives them, and within the
// floor; on GNU screen's and the vt100's entries the screen and cursor.
TEST_P(TtyUpdateCase, ReplayShowsTheScreenWanted) {
    const Case &c = GetParam();
    for (const char *type : {"xterm-256color", "screen", "vt100"}) {
        SCOPED_TRACE(type);
        bool xterm = std::string(type) == "xterm-256color";
        int top = SCREEN_ROWS - c.rows;
        TtyUpdate update(caps_of(type));
        update.resize(c.rows, SCREEN_COLS);
        VtReplay term(c.rows, SCREEN_COLS);
        Cells have = c.have ? c.have() : blank();
        if (c.have) {
            std::string first;
            update.forget();
            update.encode(first, have.data(), c.hx, c.hy);
            term.feed(first);
            ASSERT_EQ(term.differs(have.data(), top, c.hx, c.hy), "") << "the screen shown";
        }
        Cells want = c.want();
        std::string bytes;
        update.encode(bytes, want.data(), c.x, c.y);
        term.feed(bytes);
        EXPECT_EQ(term.differs(want.data(), top, c.x, c.y), "");
        if (xterm && c.bytes != nullptr) {
            EXPECT_EQ(bytes, c.bytes);
        }
        if (xterm && c.have && top == 0) {
            size_t floor = plain_floor(have, want, c.hx, c.hy, c.x, c.y);
            if (c.scrolls) {
                EXPECT_LT(bytes.size(), floor) << "no scroll was used";
            } else {
                EXPECT_LE(bytes.size(), floor + floor / 20 + 8) << "floor " << floor;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TtyUpdate, TtyUpdateCase, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// The notice on a terminal too small for the view: cut to its width; the
// next update draws the whole screen anew.
TEST(TtyUpdate, NoticeThenTheWholeScreen) {
    TtyUpdate update(caps_of("xterm-256color"));
    update.resize(20, 30);
    EXPECT_TRUE(update.is_too_small());
    std::string notice;
    update.notice(notice);
    VtReplay small(20, 30);
    small.feed(notice);
    std::string row;
    for (int x = 0; x < 30; ++x)
        row += static_cast<char>(small.at(x, 0));
    EXPECT_EQ(row, "Wrenlet needs a terminal of 8 ");
    update.resize(25, 80);
    EXPECT_FALSE(update.is_too_small());
    Cells want = list(1);
    std::string bytes;
    update.encode(bytes, want.data(), 0, 0);
    EXPECT_EQ(bytes.rfind("\x1b[H\x1b[2J", 0), 0u) << "the screen is cleared first";
    VtReplay term(25, 80);
    term.feed(bytes);
    EXPECT_EQ(term.differs(want.data(), 0, 0, 0), "");
}

}  // namespace
