// A tagline's two forms: the bytes the line gets in each line charset, and
// what --print writes of a tagline with characters of its own.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "print.h"
#include "tagchars.h"
#include "testfiles.h"

namespace {

// A slot as the loader leaves it: code page 437 bytes, or UTF-8 read.
SIGNATURE slot(const std::string &bytes, bool utf8) {
    SIGNATURE s;
    if (utf8) {
        take_utf8_tagline(bytes, s);
        return s;
    }
    stored(bytes).copy(s.TEXT, SIGLEN);
    s.LEN = SIGLEN;
    return s;
}

struct LineCase {
    const char *what;
    std::string bytes;
    bool from_utf8;
    std::string cp437, utf8;  // the line's text in each line charset
};

// clang-format off
const LineCase LINES[] = {
    {"code page 437", "Caf\x82 \xC9\xCD\xBB", false, stored("Caf\x82 \xC9\xCD\xBB"),
     "Café ╔═╗" + std::string(52, ' ')},
    {"control bytes go as they are", "a\x07\x09\x7F" "b", false, stored("a\x07\x09\x7F" "b"),
     "a\x07\x09\x7F" "b" + std::string(55, ' ')},
    {"UTF-8 with a glyph of its own", "Grüße €", true, stored("Gr\x81\xE1" "e EUR"),
     "Grüße €" + std::string(53, ' ')},
};
// clang-format on

TEST(TagChars, TheLineInEachCharset) {
    for (const LineCase &c : LINES) {
        SCOPED_TRACE(c.what);
        SIGNATURE s = slot(c.bytes, c.from_utf8);
        EXPECT_EQ(line_text(s, false), c.cp437);
        EXPECT_EQ(line_text(s, true), c.utf8);
    }
}

// Under a UTF-8 locale --print writes the tagline's own characters; outside
// one, the screen's readable ASCII for its code page 437 form.
TEST(TagChars, PrintGivesTheOwnCharacters) {
    SIGNATURE s = slot("Señor’s “modem”", true);
    ScopedEnv utf8("LC_ALL", "C.UTF-8");
    EXPECT_EQ(PRINTLINE(s.str(), s.own_chars()), "Señor’s “modem”\n");
    ScopedEnv plain("LC_ALL", "C");
    EXPECT_EQ(PRINTLINE(s.str(), s.own_chars()), "Senor's \"modem\"\n");
}

}  // namespace
