// The random pick over runs of the real program, with the sends it
// remembers kept in a state directory of the test's own: no tagline drawn
// again within the window (the last N / 2 sent); a state file damaged or
// one that cannot be written changes nothing but that.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "multiplexer.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

const std::string PICKER = "-> __ <--";
const std::vector<std::string> SIX = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"};

// A tag directory readable by every user.
struct SixTags : TempDir {
    SixTags() : TempDir("random-tags") {
        write_tagfile(path / "WRENLET.TAG", SIX);
        fs::permissions(path, fs::perms(0755));
        fs::permissions(path / "WRENLET.TAG", fs::perms(0644));
    }
};

// One run of --print that presses R, as the unprivileged user: the
// tagline it printed, or "" (with the failure).
std::string draw(const SixTags &tags, const UserDir &state) {
    UserDir out("random-out");
    fs::path file = out.path / "line";
    PtyRun run({WRENLET_BIN, "--print"});
    run.cwd(tags.path.string())
        .env("XDG_STATE_HOME", state.path.string())
        .unprivileged()
        .redirect(1, file.string())
        .start();
    if (!run.waitText(PICKER)) {
        ADD_FAILURE() << run.screen();
        return "";
    }
    run.send("R");
    int status = run.wait();
    EXPECT_EQ(status, 0) << run.screen();
    std::string line = chomp(slurp(file));
    std::string banner(SENTBANNER);
    while (!banner.empty() && banner.back() == ' ')
        banner.pop_back();
    if (line.compare(0, banner.size(), banner) != 0) {
        ADD_FAILURE() << "printed: " << line;
        return "";
    }
    return line.substr(std::string(SENTBANNER).size());
}

// The state file a run made, "" when there is none.
fs::path state_file(const UserDir &state) {
    fs::path dir = state.path / "wrenlet";
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it)
        if (it->path().filename().string().rfind("sent-", 0) == 0 &&
            it->path().extension() != ".lock")
            return it->path();
    return "";
}

TEST(RandomE2E, TenRunsRepeatNothingWithinTheWindow) {
    SixTags tags;
    UserDir state("random-state");
    std::vector<std::string> drawn;
    for (int run = 0; run < 10; ++run) {
        std::string t = draw(tags, state);
        ASSERT_NE(std::find(SIX.begin(), SIX.end(), t), SIX.end()) << t;
        // 6 taglines: the last 3 sent are not drawn again
        for (size_t back = 1; back <= 3 && back <= drawn.size(); ++back)
            EXPECT_NE(t, drawn[drawn.size() - back]) << "run " << run << " repeats a send";
        drawn.push_back(t);
    }
    fs::path file = state_file(state);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600)) << "the state is the user's own";
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms(0700));
    EXPECT_EQ(slurp(file).rfind("wrenlet sends 1\n", 0), 0u);
}

TEST(RandomE2E, DamagedOrUnwritableStateStillDraws) {
    struct Case {
        const char *what;
        std::string content;  // the state file's, made damaged
        bool writable;        // whether its directory takes a new one
    };
    const Case cases[] = {
        {"damaged", "wrenlet sends 1\npath zz\n\x01\x02garbage", true},
        {"empty", "", true},
        {"another version", "wrenlet sends 9\n", true},
        {"cannot be written", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SixTags tags;
        UserDir state("random-state");
        ASSERT_FALSE(draw(tags, state).empty());  // makes the file, to damage
        fs::path file = state_file(state);
        ASSERT_FALSE(file.empty());
        write_file(file, c.content);
        if (!c.writable)
            fs::permissions(file.parent_path(), fs::perms(0500));
        std::string t = draw(tags, state);
        EXPECT_NE(std::find(SIX.begin(), SIX.end(), t), SIX.end()) << t;
        if (c.writable) {
            EXPECT_EQ(slurp(file).rfind("wrenlet sends 1\n", 0), 0u) << "written anew";
        } else {
            EXPECT_EQ(slurp(file), c.content) << "left as it was";
            fs::permissions(file.parent_path(), fs::perms(0700));
        }
    }
}

}  // namespace
