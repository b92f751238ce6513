// The tag file chooser, run in a fresh temporary directory of tag files.
//
// The box is only on the screen while the chooser runs, so the clock keeps a
// copy of the screen at the chooser's one pause, when the box is complete and
// the entries are still shown. The directory yields names in no fixed order:
// the tests read the box to learn which number holds which file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "chooser.h"
#include "cp437.h"
#include "crt.h"
#include "picker.h"
#include "scripted.h"
#include "scrnstk.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

// Text of n cells of a screen copy from (x, y), 1-based, as UTF-8.
std::string cells(const std::vector<SCRN_LOC> &buf, int x, int y, int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i)
        bytes += static_cast<char>(buf[(y - 1) * SCREEN_COLS + (x - 1) + i].CH);
    return FROMCP437(bytes);
}

std::vector<SCRN_LOC> screen_now() { return {VIDEOBUF, VIDEOBUF + SCREEN_CELLS}; }

// The box as a screen shows it: the row of its top line and the names of
// its file rows in order.
struct Box {
    int top = 0;
    std::vector<std::string> names;
};

Box readbox(const std::vector<SCRN_LOC> &buf) {
    Box box;
    for (int y = 1; y <= SCREEN_ROWS && box.top == 0; ++y)
        if (cells(buf, 30, y, 3) == " ╒═")
            box.top = y;
    for (int y = box.top + 1; box.top > 0 && y <= SCREEN_ROWS; ++y) {
        if (cells(buf, 30, y, 3) != " │ ")
            break;
        std::string name = cells(buf, 37, y, 8);
        box.names.push_back(name.substr(name.find_first_not_of(' ')));
    }
    return box;
}

// A text right-justified in a width, as the console's writes pad it.
std::string padded(const std::string &s, size_t width) {
    return std::string(s.size() < width ? width - s.size() : 0, ' ') + s;
}

// A file row as the box draws it.
std::string filerow(int k, const std::string &name) {
    return " │ " + padded(std::to_string(k), 2) + " │" + padded(name, 8) + " │ ";
}

// A terminal that can act once, at the first key read: the box is up then.
struct HookTerm : ScriptTerm {
    std::function<void()> atfirstkey;
    int waitkey() override {
        if (atfirstkey) {
            auto act = std::move(atfirstkey);
            atfirstkey = nullptr;
            act();
        }
        return ScriptTerm::waitkey();
    }
};

// A virtual clock that keeps the screen and the cursor of the last pause.
struct SnapClock : Clock {
    std::vector<unsigned> delays;
    std::vector<SCRN_LOC> shot;
    int x = 0, y = 0;
    void delay(unsigned ms) override {
        delays.push_back(ms);
        shot = screen_now();
        x = WHEREX();
        y = WHEREY();
    }
};

class Chooser : public testing::Test {
  protected:
    ScriptedConsole reset;  // console and screen stack as at start-up
    HookTerm term;
    SnapClock clock;
    WorkDir dir{"chooser"};
    SIGARRAY sigs{};
    int16_t numsigs = 0;
    int16_t num = 0;

    void SetUp() override { CRT_INIT(&term, &clock); }

    void TearDown() override {
        while (SCRN_DEEP > 0)  // a chooser left waiting for keys
            POPSCREEN();
    }

    // A tag file of the given number of lines; the first one names the file.
    static void tagfile(const std::string &name, int lines = 1) {
        std::vector<std::string> text = {"from " + name};
        for (int k = 2; k <= lines; ++k)
            text.push_back("line " + std::to_string(k));
        write_tagfile(name, text);
    }

    void type(std::string_view keys) {
        for (unsigned char ch : keys)
            term.keys.push_back(ch);
    }

    // Types the number of the row that shows the name, once the box is up.
    void pick(const std::string &name) {
        term.atfirstkey = [this, name] {
            auto names = readbox(screen_now()).names;
            auto at = std::find(names.begin(), names.end(), name);
            ASSERT_NE(at, names.end()) << name << " is not listed";
            type(std::to_string(at - names.begin() + 1) + "\r");
        };
    }

    void run() { CHANGETAGFILE(sigs, numsigs, num); }

    // The first tagline, blanks cut off.
    std::string first_line() const {
        std::string s(sigs[1].str());
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }

    // The ending every chooser run shares: one pause, the screen back, the
    // count in the picker's count field, the picker's loop kept going.
    void expect_closed() {
        EXPECT_EQ(clock.delays, std::vector<unsigned>{1000});
        EXPECT_EQ(SCRN_DEEP, 0);
        EXPECT_EQ(num, FIRSTLN);
        EXPECT_EQ(ScriptedConsole::text(22, 23, 2), padded(std::to_string(numsigs), 2));
        EXPECT_TRUE(term.keys.empty());
    }
};

using ChooserDeathTest = Chooser;

TEST_F(Chooser, ThreeFilesShowBoxFromRowEightAndLoadTheThird) {
    const std::map<std::string, int> lines{{"AB", 2}, {"CDEF", 3}, {"GHIJKLMN", 4}};
    for (const auto &[base, n] : lines)
        tagfile(base + ".TAG", n);
    type("4\r0\r3\r");
    run();

    const auto &shot = clock.shot;
    Box box = readbox(shot);
    EXPECT_EQ(box.top, 8);
    ASSERT_EQ(box.names.size(), 3u);
    EXPECT_EQ(cells(shot, 29, 8, 19), "  ╒════╤═════════╕ ");
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(cells(shot, 30, 8 + k, 18), filerow(k, box.names[k - 1]));
    EXPECT_EQ(cells(shot, 30, 12, 18), " ╞════╧═════════╡ ");
    EXPECT_EQ(cells(shot, 30, 13, 18), " │ Enter num:3_ │ ");
    EXPECT_EQ(cells(shot, 30, 14, 18), " ╘══════════════╛ ");
    EXPECT_EQ(std::set<std::string>(box.names.begin(), box.names.end()),
              (std::set<std::string>{"AB", "CDEF", "GHIJKLMN"}));
    int ab = std::find(box.names.begin(), box.names.end(), "AB") - box.names.begin();
    EXPECT_EQ(cells(shot, 37, 9 + ab, 8), "      AB");
    EXPECT_EQ(clock.x, 20);
    EXPECT_EQ(clock.y, 23);

    EXPECT_EQ(first_line(), "from " + box.names[2] + ".TAG");
    EXPECT_EQ(numsigs, lines.at(box.names[2]));
    expect_closed();
}

// Entries typed at the prompt of a box of three files, and whether they
// choose file 3 or leave the prompt waiting.
struct Entry {
    const char *keys;
    bool chooses;
};

class ChooserEntry : public Chooser, public testing::WithParamInterface<Entry> {};

TEST_P(ChooserEntry, ChoosesOrAsksAgainAtTheSamePlace) {
    for (const char *name : {"ONE.TAG", "TWO.TAG", "THREE.TAG"})
        tagfile(name);
    type(GetParam().keys);
    if (GetParam().chooses) {
        run();
        EXPECT_EQ(first_line(), "from " + readbox(clock.shot).names[2] + ".TAG");
        expect_closed();
    } else {
        EXPECT_THROW(run(), ScriptExhausted);
        EXPECT_EQ(WHEREX(), 14);  // window coordinates: the "__"
        EXPECT_EQ(WHEREY(), 6);
        EXPECT_EQ(ScriptedConsole::text(43, 13, 1), std::string(1, GetParam().keys[0]));
        EXPECT_TRUE(clock.delays.empty());
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(, ChooserEntry,
                         testing::Values(Entry{"3\r", true}, Entry{"3 and more\r", true},
                                         Entry{"+3\r", true}, Entry{"$3\r", true},
                                         Entry{"4\r0\r3\r", true}, Entry{"x\r3\r", true},
                                         Entry{"-1\r65536\r3\r", true},
                                         Entry{"65539\r", true},  // low 16 bits: 3
                                         Entry{"4\r", false}, Entry{"0\r", false},
                                         Entry{"-3\r", false}, Entry{"x\r", false},
                                         Entry{"65536\r", false}));
// clang-format on

TEST_F(Chooser, SixteenFilesListFifteen) {
    std::set<std::string> made;
    for (int k = 1; k <= 16; ++k) {
        std::string base = "FILE" + std::to_string(k);
        tagfile(base + ".TAG");
        made.insert(base);
    }
    type("15\r");
    run();

    Box box = readbox(clock.shot);
    EXPECT_EQ(box.top, 2);
    ASSERT_EQ(box.names.size(), 15u);
    std::set<std::string> shown(box.names.begin(), box.names.end());
    EXPECT_EQ(shown.size(), 15u);
    EXPECT_TRUE(std::includes(made.begin(), made.end(), shown.begin(), shown.end()));
    EXPECT_EQ(cells(clock.shot, 30, 20, 17), " ╘══════════════╛");
    EXPECT_EQ(first_line(), "from " + box.names[14] + ".TAG");
    expect_closed();
}

TEST_F(Chooser, ListsOnlyOrdinaryFilesWithDosTagNames) {
    for (const char *name : {"quotes.tag", "Mixed.TaG", "12345678.TAG", "A-B_C.TAG", "target.txt",
                             "LONGNAME9.TAG", ".TAG", ".hidden.tag", "a b.tag", "a+b.tag",
                             "two.dots.tag", "notes.tags", "notes.ta", "café.tag"})
        tagfile(name);
    fs::create_directory("X.TAG");
    fs::create_symlink("target.txt", "link.tag");
    fs::create_symlink("gone.txt", "dead.tag");
    fs::create_directory_symlink("X.TAG", "dirlink.tag");
    ASSERT_EQ(mkfifo("pipe.tag", 0600), 0);
    pick("QUOTES");
    run();

    auto names = readbox(clock.shot).names;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"QUOTES", "MIXED", "12345678", "A-B_C", "LINK"}));
    EXPECT_EQ(names.size(), 5u);
    EXPECT_EQ(first_line(), "from quotes.tag");  // loaded by its real name
    expect_closed();
}

TEST_F(Chooser, NoTagFileShowsAnEmptyBoxAndKeepsTheStore) {
    tagfile("readme.txt");
    fs::create_directory("X.TAG");
    sigs[1].LEN = 4;
    std::copy_n("kept", 4, sigs[1].TEXT);
    numsigs = 7;
    run();

    const auto &shot = clock.shot;
    EXPECT_EQ(readbox(shot).top, 9);
    EXPECT_TRUE(readbox(shot).names.empty());
    EXPECT_EQ(cells(shot, 30, 10, 18), " ╞════╧═════════╡ ");
    EXPECT_EQ(cells(shot, 30, 11, 18), " │ Enter num:__ │ ");
    EXPECT_EQ(cells(shot, 30, 12, 17), " ╘══════════════╛");
    EXPECT_EQ(numsigs, 7);
    EXPECT_EQ(sigs[1].str(), "kept");
    expect_closed();
}

TEST_F(Chooser, SmallerFileAfterLargerEmptiesTheRestAndRestoresTheScreen) {
    tagfile("BIG.TAG", 10);
    tagfile("SMALL.TAG", 3);
    LOADSIGS(sigs, numsigs, "BIG.TAG");
    ASSERT_EQ(numsigs, 10);
    for (int y = 1; y <= SCREEN_ROWS; ++y) {  // something for the box to cover
        GOTOXY(1, y);
        WRITE(std::string(y < SCREEN_ROWS ? 80 : 79, static_cast<char>('a' + y)));
    }
    auto before = screen_now();
    pick("SMALL");
    run();

    EXPECT_EQ(numsigs, 3);
    EXPECT_EQ(first_line(), "from SMALL.TAG");
    EXPECT_EQ(sigs[3].str(), "line 3" + std::string(54, ' '));
    for (int k = 4; k <= MAXSIGS; ++k)
        EXPECT_EQ(sigs[k].LEN, 0) << "slot " << k;
    auto after = screen_now();
    before[22 * SCREEN_COLS + 21].CH = ' ';
    before[22 * SCREEN_COLS + 22].CH = '3';
    EXPECT_EQ(cells(after, 1, 1, SCREEN_CELLS), cells(before, 1, 1, SCREEN_CELLS));
    EXPECT_EQ(WHEREX(), 24);
    EXPECT_EQ(WHEREY(), 23);
    expect_closed();
}

// Empty entries before the number: how far down it ends up, and the start of
// the window's top row then (the box scrolled up by one row per line end
// typed on the window's last row).
struct EmptyEntries {
    int enters;
    int row;
    const char *toprow;
};

class ChooserEmptyEntries : public Chooser, public testing::WithParamInterface<EmptyEntries> {};

TEST_P(ChooserEmptyEntries, MoveTheEntryDownThenScrollTheWindow) {
    for (const char *name : {"ONE.TAG", "TWO.TAG", "THREE.TAG"})
        tagfile(name);
    for (int y = 1; y <= SCREEN_ROWS; ++y) {  // marks just outside the window
        GOTOXY(29, y);
        WRITE("<");
        GOTOXY(51, y);
        WRITE(">");
    }
    type(std::string(GetParam().enters, '\r') + "2\r");
    run();

    const auto &shot = clock.shot;
    EXPECT_EQ(cells(shot, 30, GetParam().row, 1), "2");
    EXPECT_EQ(cells(shot, 30, 8, 7), GetParam().toprow);
    EXPECT_EQ(cells(shot, 30, 21, 21), std::string(21, ' '));
    for (int y = 1; y <= SCREEN_ROWS; ++y) {
        EXPECT_EQ(cells(shot, 29, y, 1), "<") << "row " << y;
        EXPECT_EQ(cells(shot, 51, y, 1), ">") << "row " << y;
    }
    expect_closed();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(, ChooserEmptyEntries,
                         testing::Values(EmptyEntries{1, 14, " ╒════╤"},
                                         EmptyEntries{7, 20, " ╒════╤"},
                                         EmptyEntries{8, 20, " │  1 │"},
                                         EmptyEntries{9, 20, " │  2 │"}));
// clang-format on

TEST_F(ChooserDeathTest, ListedFileGoneWhenChosenStopsTheProgram) {
    tagfile("ONLY.TAG");
    term.atfirstkey = [this] {
        fs::remove("ONLY.TAG");
        type("1\r");
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(2), "Runtime error 002");
}

}  // namespace
