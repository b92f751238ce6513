// The tag file chooser end to end: the real program under a pseudo-terminal
// switches to another tag file with C and sends one of its taglines on COM1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "expect.h"
#include "harness.h"
#include "testfiles.h"

namespace {

TEST(ChooserE2E, ChosenFileReplacesTheTaglinesAndOneIsSent) {
    TempDir dir{"chooser"};
    write_tagfile(dir.path / "WRENLET.TAG",
                  {"Default one", "Default two", "Default three", "Default four"});
    write_tagfile(dir.path / "proverbs.tag",
                  {"Still waters run deep", "Many hands make light work"});

    SerialPair pair;
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).start();
    ASSERT_TRUE(run.waitText("C)hoose"));
    run.send("C");
    ASSERT_TRUE(run.waitText("Enter num:__"));
    std::string number = box_number(run, "PROVERBS");
    ASSERT_NE(number, "") << run.screen();
    run.send(number + PtyRun::key("Enter"));
    ASSERT_TRUE(run.waitText("Still waters run deep"));
    EXPECT_TRUE(run.waitFor([&] { return run.text(22, 23, 2) == " 2"; })) << run.screen();
    EXPECT_EQ(run.text(11, 4, 13), "Default three") << "rows past the new count keep their text";
    run.send(std::string("2").append(PtyRun::key("Enter")));

    EXPECT_EQ(pair.read(80), sent_line("Many hands make light work"));
    EXPECT_EQ(run.wait(), 0);
}

}  // namespace
