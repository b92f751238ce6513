// The search end to end: the real program under a pseudo-terminal finds a
// tagline by a piece of its text, and Enter at the match sends it on COM1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "harness.h"
#include "testfiles.h"

namespace {

TEST(FindTagE2E, EnterAtTheMatchSendsIt) {
    TempDir dir{"findtag"};
    write_tagfile(dir.path / "WRENLET.TAG",
                  {"Early to bed, early to rise", "A smooth sea never made a skilled sailor",
                   "Time flies like an arrow"});

    SerialPair pair;
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).start();
    ASSERT_TRUE(run.waitText("S)earch"));
    run.send("S");
    ASSERT_TRUE(run.waitText("Enter string to Search for:"));
    run.send("sailor" + PtyRun::key("Enter"));
    ASSERT_TRUE(run.waitText("Enter options (W/C)"));
    run.send(PtyRun::key("Enter"));
    ASSERT_TRUE(run.waitText("{Ret} Send tag"));
    run.send(PtyRun::key("Enter"));

    EXPECT_EQ(pair.read(80), sent_line("A smooth sea never made a skilled sailor"));
    EXPECT_EQ(run.wait(), 0);
}

}  // namespace
