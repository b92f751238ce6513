// The search end to end: the real program under a pseudo-terminal finds a
// tagline by a piece of its text, and Enter at the match sends it on COM1.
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
        std::string templ = (std::filesystem::temp_directory_path() / "findtag-XXXXXX").string();
        path = mkdtemp(templ.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(FindTagE2E, EnterAtTheMatchSendsIt)
{
    TempDir dir;
    std::ofstream(dir.path / "WRENLET.TAG", std::ios::binary)
        << "Early to bed, early to rise\r\n"
        << "A smooth sea never made a skilled sailor\r\n"
        << "Time flies like an arrow\r\n";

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

    std::string tag = "A smooth sea never made a skilled sailor";
    tag.resize(60, ' ');
    EXPECT_EQ(pair.read(80), " * Wrenlet v1.3 * " + tag + "\r\n");
    EXPECT_EQ(run.wait(), 0);
}

}  // namespace
