// The one UTF-8 decoder, over whole texts (each character's value, or a bad
// byte) and byte by byte (a broken character leaves its byte to begin anew).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utf8.h"

namespace {

// The text as its characters' values, a bad byte as -1, the first byte of
// a character the text's end cuts as -2.
std::vector<long> decoded(std::string_view s) {
    std::vector<long> out;
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        bool cut = true;
        size_t n = utf8_at(s, i, cp, &cut);
        out.push_back(n != 0 ? static_cast<long>(cp) : cut ? -2 : -1);
        i += n == 0 ? 1 : n;
    }
    return out;
}

struct Utf8Case {
    const char *name;
    std::string text;
    std::vector<long> chars;
};

// clang-format off
const Utf8Case CASES[] = {
    {"Ascii", "Az", {'A', 'z'}},
    {"TwoThreeFourBytes", "\xc3\xa9\xe2\x95\x94\xf0\x9f\x93\x9f", {0xE9, 0x2554, 0x1F4DF}},
    {"Limits", "\xc2\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf", {0x80, 0xFFFF, 0x10FFFF}},
    {"StrayContinuation", "\x80" "a", {-1, 'a'}},
    {"LeadsThatLeadNothing", "\xc0\xc1\xf5\xff", {-1, -1, -1, -1}},
    {"Overlong", "\xe0\x9f\xbf\xf0\x8f\xbf\xbf", {-1, -1, -1, -1, -1, -1, -1}},
    {"Surrogate", "\xed\xa0\x80", {-1, -1, -1}},
    {"PastUnicode", "\xf4\x90\x80\x80", {-1, -1, -1, -1}},
    {"CutByAnother", "\xe2\x95" "a", {-1, -1, 'a'}},
    {"CutByTheEnd", "a\xf0\x9f\x93", {'a', -2, -1, -1}},
};
// clang-format on

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, WholeText) { EXPECT_EQ(decoded(GetParam().text), GetParam().chars); }

INSTANTIATE_TEST_SUITE_P(Cases, Utf8, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// Fed a byte at a time, a byte that breaks a character is left to begin the
// next: here a lead byte that cuts the one before it.
TEST(Utf8Decoder, BrokenCharacterLeavesItsByteToBeginAnew) {
    Utf8Decoder d;
    EXPECT_EQ(d.take(0xE2), Utf8Decoder::Step::MORE);
    EXPECT_TRUE(d.inside());
    EXPECT_EQ(d.take(0xC3), Utf8Decoder::Step::BROKEN);
    EXPECT_FALSE(d.inside());
    EXPECT_EQ(d.take(0xC3), Utf8Decoder::Step::MORE);
    EXPECT_EQ(d.take(0xA9), Utf8Decoder::Step::DONE);
    EXPECT_EQ(d.value(), U'\u00e9');
    EXPECT_EQ(d.take(0xA9), Utf8Decoder::Step::STRAY);
}

TEST(Utf8, EncodesWhatItDecodes) {
    for (char32_t cp : {U'A', U'\u00e9', U'\u2554', U'\U0001F4DF', U'\U0010FFFF'}) {
        char32_t back = 0;
        std::string bytes = UTF8(cp);
        EXPECT_EQ(utf8_at(bytes, 0, back), bytes.size());
        EXPECT_EQ(back, cp);
    }
}

}  // namespace
