// Outside text in a message: what could act on the terminal shows as \xNN,
// printable text of any script stays as it is.
#include <string>

#include <gtest/gtest.h>

#include "halt.h"
#include "visible.h"

namespace {

struct VisibleCase {
    const char *name;
    std::string text, shown;
};

// clang-format off
const VisibleCase CASES[] = {
    {"PlainAndAccented", "xterm-256color /home/zoë/tags", "xterm-256color /home/zoë/tags"},
    {"TitleSettingOsc", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
    {"CsiAndDel", "a\x1b[2Jb\x7f", "a\\x1b[2Jb\\x7f"},
    {"NewlineAndCarriageReturn", "two\nlines\r", "two\\x0alines\\x0d"},
    {"C1CsiInUtf8", "\xc2\x9b" "31m", "\\xc2\\x9b31m"},
    {"RawC1Byte", "\x9b" "31m", "\\x9b31m"},
    {"OverlongAndCut", "\xc0\x80 \xe2\x82", "\\xc0\\x80 \\xe2\\x82"},
    {"SurrogateAndPastUnicode", "\xed\xa0\x80\xf4\x90\x80\x80",
     "\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
    {"FourByteCharacter", "\xf0\x9f\x93\x9f modem", "\xf0\x9f\x93\x9f modem"},
};
// clang-format on

TEST(Visible, ControlsAndBrokenBytesShowAsHex) {
    for (const VisibleCase &c : CASES)
        EXPECT_EQ(VISIBLE(c.text), c.shown) << c.name;
}

}  // namespace
