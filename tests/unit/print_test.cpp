// The line --print writes: its glyphs in UTF-8 under a UTF-8 locale, the
// screen's readable ASCII outside one.
#include <gtest/gtest.h>

#include <string>

#include "print.h"
#include "testfiles.h"

namespace {

TEST(Print, LineInUtf8WithoutItsTrailingBlanks) {
    ScopedEnv locale("LC_ALL", "C.UTF-8");
    struct Case {
        std::string cp437, printed;
    };
    const Case cases[] = {
        {stored("Plain text."), "Plain text.\n"},
        {stored("Caf\x82 \xB0\xB1\xB2 \xC9\xCD\xBB"), "Café ░▒▓ ╔═╗\n"},
        {stored("  inner  blanks  stay"), "  inner  blanks  stay\n"},
        {stored("\x01 \x1A tab\there"), "☺ → tab○here\n"},
        {stored(""), "\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PRINTLINE(c.cp437), c.printed) << c.printed;
}

// Outside UTF-8 the line reads as the screen shows it there: readable ASCII.
TEST(Print, LineOutsideUtf8AsTheScreenShowsIt) {
    ScopedEnv locale("LC_ALL", "C");
    EXPECT_EQ(PRINTLINE(stored("Caf\x82 \xB0\xDB \xC9\xCD\xBB \x1A\x18 \xE3")),
              "Cafe :# +-+ >^ ?\n");
}

}  // namespace
