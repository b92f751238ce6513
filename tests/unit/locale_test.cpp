// The one test of the locale's character set, over LC_ALL, LC_CTYPE and
// LANG: a name that says UTF-8 is taken at its word, installed or not, and
// --print's line follows it as the picker's glyphs do.
#include <gtest/gtest.h>

#include <string>

#include "charset.h"
#include "print.h"
#include "testfiles.h"

namespace {

struct LocaleCase {
    const char *name;
    const char *lc_all, *lc_ctype, *lang;  // nullptr: unset
    bool utf8;
};

// xx_YY is installed nowhere.
// clang-format off
const LocaleCase CASES[] = {
    {"UninstalledUtf8Lang",      nullptr, nullptr, "xx_YY.UTF-8", true},
    {"LowerCaseWithoutTheDash",  nullptr, nullptr, "xx_YY.utf8", true},
    {"WithAModifier",            nullptr, nullptr, "xx_YY.UTF-8@euro", true},
    {"InstalledCUtf8",           nullptr, nullptr, "C.UTF-8", true},
    {"LcAllOverLang",            "C", nullptr, "xx_YY.UTF-8", false},
    {"LcCtypeOverLang",          nullptr, "xx_YY.UTF-8", "C", true},
    {"LcAllOverLcCtype",         "xx_YY.UTF-8", "C", "C", true},
    {"EmptyLcAllCountsAsUnset",  "", "xx_YY.UTF-8", nullptr, true},
    {"UninstalledLatin1",        nullptr, nullptr, "xx_YY.ISO-8859-1", false},
    {"Utf8OnlyInTheTerritory",   nullptr, nullptr, "UTF-8", false},
    {"NoneSet",                  nullptr, nullptr, nullptr, false},
    {"Posix",                    nullptr, nullptr, "POSIX", false},
};
// clang-format on

class Locale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(Locale, TerminalAndPrintAgree) {
    const LocaleCase &c = GetParam();
    ScopedEnv all("LC_ALL", c.lc_all), ctype("LC_CTYPE", c.lc_ctype), lang("LANG", c.lang);
    EXPECT_EQ(locale_is_utf8(), c.utf8);
    EXPECT_EQ(PRINTLINE(stored("Caf\x82 \xC9\xCD\xBB")), c.utf8 ? "Café ╔═╗\n" : "Cafe +-+\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, Locale, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
