// The picker and --print read the locale by one test: a locale variable
// that names UTF-8 on a machine where that locale is not installed still
// gets the picker's glyphs in UTF-8 and the printed line in UTF-8; one
// that rules otherwise gets both in ASCII.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "multiplexer.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

struct LocaleCase {
    const char *name;
    const char *lc_all, *lc_ctype, *lang;  // "": unset
    bool utf8;
};

// xx_YY is installed nowhere.
const LocaleCase CASES[] = {
    {"UninstalledUtf8Lang", "", "", "xx_YY.UTF-8", true},
    {"UninstalledUtf8LcCtype", "", "xx_YY.UTF-8", "C", true},
    {"LcAllCOverUtf8Lang", "C", "", "xx_YY.UTF-8", false},
};

class LocaleE2E : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleE2E, PickerAndPrintedLineAgree) {
    const LocaleCase &c = GetParam();
    OneTagDir tags("locale-tags", "Caf\x82 au lait \xB0\xB1\xB2.");
    TempDir out("locale-out");
    fs::path file = out.path / "stdout";
    PtyRun run({WRENLET_BIN, "--print"});
    run.cwd(tags.path.string())
        .env("LC_ALL", c.lc_all)
        .env("LC_CTYPE", c.lc_ctype)
        .env("LANG", c.lang)
        .redirect(1, file.string())
        .start();
    ASSERT_TRUE(run.waitText("-> __ <--")) << run.screen();
    bool utf8_box = run.output().find("\xe2\x95") != std::string::npos;
    EXPECT_EQ(utf8_box, c.utf8) << "the picker's frame in UTF-8";
    run.send("1\r");
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
    EXPECT_EQ(slurp(file),
              std::string(SENTBANNER) + (c.utf8 ? "Café au lait ░▒▓.\n" : "Cafe au lait :::.\n"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LocaleE2E, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
