// Texts that are data drawn as glyphs: the console's glyph write, and the
// list rows and the search's match line, where a tagline's control bytes
// must show as code page 437 glyphs and never act on the screen.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cp437.h"
#include "crt.h"
#include "findtag.h"
#include "picker.h"
#include "scripted.h"
#include "testfiles.h"
#include "wrenlet.h"

namespace {

struct GlyphCase {
    uint8_t byte;
    const char *glyph;  // UTF-8
};

// How GoogleTest shows a case: the byte and its glyph, not the struct's bytes.
void PrintTo(const GlyphCase &c, std::ostream *os) {
    *os << "byte " << int(c.byte) << " as " << c.glyph;
}

// The control bytes the console acts on, and some it does not.
// clang-format off
const GlyphCase GLYPHS[] = {
    {7, "•"}, {8, "◘"}, {10, "◙"}, {13, "♪"}, {0, " "},
    {9, "○"}, {27, "←"}, {'A', "A"}, {0xB3, "│"}, {0xFF, "\u00a0"},
};
// clang-format on

class Glyphs : public ::testing::TestWithParam<GlyphCase> {};

// Each byte fills one cell and moves the cursor one on; nothing rings.
TEST_P(Glyphs, EveryByteIsItsOwnCell) {
    ScriptedConsole c;
    GOTOXY(5, 3);
    const char b = static_cast<char>(GetParam().byte);
    WRITEGLYPHS(std::string(2, b) + "z");
    EXPECT_EQ(ScriptedConsole::text(5, 3, 3),
              std::string(GetParam().glyph) + GetParam().glyph + "z");
    EXPECT_EQ(WHEREX(), 8);
    EXPECT_EQ(WHEREY(), 3);
    EXPECT_EQ(c.term.bells, 0);
    EXPECT_EQ(ScriptedConsole::row(4), std::string(80, ' '));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Console, Glyphs, ::testing::ValuesIn(GLYPHS),
                         [](const auto &info) { return "Byte" + std::to_string(info.param.byte); });
// clang-format on

// Width, wrapping and scrolling are those of any other glyph write.
TEST(Glyphs, PadWrapAndScrollAsAnyWrite) {
    ScriptedConsole c;
    GOTOXY(1, 1);
    WRITEGLYPHS("\a", 3);
    EXPECT_EQ(ScriptedConsole::text(1, 1, 4), "  • ");
    GOTOXY(79, 2);
    WRITEGLYPHS("\n\r\b");
    EXPECT_EQ(ScriptedConsole::text(79, 2, 2), "◙♪");
    EXPECT_EQ(ScriptedConsole::text(1, 3, 2), "◘ ");
    EXPECT_EQ(WHEREX(), 2);
    EXPECT_EQ(WHEREY(), 3);
    GOTOXY(80, 25);
    WRITEGLYPHS("\n");  // the window's last cell: the screen scrolls
    EXPECT_EQ(ScriptedConsole::text(79, 1, 2), "◙♪");
    EXPECT_EQ(ScriptedConsole::text(80, 24, 1), "◙");
    EXPECT_EQ(WHEREY(), 25);
    // The program's own writes still act on the same bytes.
    WRITE("\a");
    EXPECT_EQ(c.term.bells, 1);
}

// A tagline's 60-byte stored form.
void fill(SIGARRAY &sigs, int slot, const std::string &bytes) {
    stored(bytes).copy(sigs[slot].TEXT, SIGLEN);
    sigs[slot].LEN = SIGLEN;
}

// Taglines full of control bytes: line feeds that would scroll the list
// away, backspaces that would paint a false number, bells.
const std::vector<std::string> TAGLINES = {
    std::string(30, '\n') + "feeds",
    std::string(10, '\b') + "\xB3 42 \xB3 I look like tagline 42",
    "ring \a\a\a the bell",
};

// The expected glyph row of a tagline: its bytes through code page 437.
std::string glyphrow(const std::string &bytes) {
    std::string out;
    for (unsigned char b : bytes)
        out += UTF8(CP437_GLYPH[b]);
    return out;
}

// The list: every tagline on its own row, the numbers in their column,
// the cursor where the picker expects it, no bell; the store unchanged.
TEST(Glyphs, ListRowsShowControlBytesAsGlyphs) {
    ScriptedConsole c;
    SIGARRAY sigs{};
    for (size_t k = 0; k < TAGLINES.size(); ++k)
        fill(sigs, static_cast<int>(k + 1), TAGLINES[k]);
    DISPLAYSIGS(sigs, 1);
    for (size_t k = 0; k < TAGLINES.size(); ++k) {
        int y = static_cast<int>(k) + 2;
        EXPECT_EQ(ScriptedConsole::text(11, y, SIGLEN), glyphrow(stored(TAGLINES[k])))
            << "row " << y;
        EXPECT_EQ(std::stoi(ScriptedConsole::text(6, y, 2)), static_cast<int>(k + 1));
    }
    EXPECT_EQ(ScriptedConsole::text(11, 4, 17), "ring ••• the bell");
    EXPECT_EQ(ScriptedConsole::text(11, 3, 11), "◘◘◘◘◘◘◘◘◘◘│");
    EXPECT_EQ(ScriptedConsole::text(6, 21, 2), "20");
    EXPECT_EQ(WHEREX(), 1);
    EXPECT_EQ(WHEREY(), 23);
    EXPECT_EQ(c.term.bells, 0);
    EXPECT_EQ(sigs[2].str().substr(0, 10), std::string(10, '\b'));
}

// The search's match line shows the tagline's first 55 bytes as glyphs;
// Enter chooses it, and nothing rang meanwhile.
TEST(Glyphs, SearchMatchLineShowsControlBytesAsGlyphs) {
    ScriptedConsole c;
    std::vector<std::string> screens;
    struct SnapClock : VirtualClock {
        std::vector<std::string> *screens;
        void delay(unsigned ms) override {
            screens->push_back(ScriptedConsole::screen());
            VirtualClock::delay(ms);
        }
    } clock;
    clock.screens = &screens;
    CRT_INIT(&c.term, &clock);
    SIGARRAY sigs{};
    for (size_t k = 0; k < TAGLINES.size(); ++k)
        fill(sigs, static_cast<int>(k + 1), TAGLINES[k]);
    NUM = SEARCH;
    c.type("bell");
    c.key(13);
    c.key(13);  // no options
    c.key(13);  // send the match
    FINDTAG(sigs, static_cast<int16_t>(TAGLINES.size()), NUM);
    EXPECT_EQ(NUM, 3);
    EXPECT_EQ(c.term.bells, 0);
    ASSERT_EQ(screens.size(), 1u);  // the pause before the box closes
    std::string bytes = TAGLINES[2];
    bytes.resize(55, ' ');
    std::vector<std::string> rows;
    for (size_t from = 0; from <= screens[0].size(); from = screens[0].find('\n', from) + 1) {
        rows.push_back(screens[0].substr(from, screens[0].find('\n', from) - from));
        if (screens[0].find('\n', from) == std::string::npos)
            break;
    }
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[9], std::string(10, ' ') + "│" + glyphrow(bytes) + "  │" + std::string(11, ' '));
    for (int y : {1, 7, 12, 25})
        EXPECT_EQ(rows[y - 1], std::string(80, ' ')) << "row " << y << " untouched";
}

}  // namespace
