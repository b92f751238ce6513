// The tag file chooser end to end: the real program under a pseudo-terminal
// switches to another tag file with C and sends one of its taglines on COM1.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "harness.h"

namespace {

// A directory of its own for one run, removed afterwards.
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "chooser-XXXXXX").string();
        path = mkdtemp(templ.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// The number the chooser's box gives the file of that base name, or "".
std::string boxnumber(const PtyRun &run, const std::string &base)
{
    std::string shown = std::string(8 - base.size(), ' ') + base;
    for (int y = 1; y <= run.rows(); ++y)
        if (run.text(37, y, 8) == shown)
            return run.text(33, y, 2);
    return "";
}

TEST(ChooserE2E, ChosenFileReplacesTheTaglinesAndOneIsSent)
{
    TempDir dir;
    std::ofstream(dir.path / "WRENLET.TAG", std::ios::binary)
        << "Default one\r\nDefault two\r\nDefault three\r\nDefault four\r\n";
    std::ofstream(dir.path / "proverbs.tag", std::ios::binary)
        << "Still waters run deep\r\nMany hands make light work\r\n";

    SerialPair pair;
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).start();
    ASSERT_TRUE(run.waitText("C)hoose"));
    run.send("C");
    ASSERT_TRUE(run.waitText("Enter num:__"));
    std::string number = boxnumber(run, "PROVERBS");
    ASSERT_NE(number, "") << run.screen();
    run.send(number + PtyRun::key("Enter"));
    ASSERT_TRUE(run.waitText("Still waters run deep"));
    EXPECT_TRUE(run.waitFor([&] { return run.text(22, 23, 2) == " 2"; })) << run.screen();
    EXPECT_EQ(run.text(11, 4, 13), "Default three") << "rows past the new count keep their text";
    run.send("2" + PtyRun::key("Enter"));

    std::string tag = "Many hands make light work";
    tag.resize(60, ' ');
    EXPECT_EQ(pair.read(80), " * Wrenlet v1.3 * " + tag + "\r\n");
    EXPECT_EQ(run.wait(), 0);
}

}  // namespace
