// The hints a user is given, run as that user would read them: as an
// unprivileged user, with sudo on PATH and without (a Debian installed with
// a root password has none): the dialout group's hint of a port that may
// not be opened, and the install hint of scripts/need-packages.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "multiplexer.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

const std::string CALLER = "caller$ wrenlet";

TEST(HintsE2E, TheDialoutHintWorksWithAndWithoutSudo) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a device of group dialout that the program's user is not in needs "
                        "the tests run as root";
    group *g = getgrnam("dialout");
    ASSERT_NE(g, nullptr) << "no group dialout on this system to give the device";
    for (bool withsudo : {true, false}) {
        SCOPED_TRACE(withsudo ? "sudo on PATH" : "no sudo on PATH");
        OneTagDir dir("hints", "A hint that works where it is read.");
        PathDir bin(withsudo);
        SerialPair pair;
        ASSERT_EQ(chown(pair.slavePath().c_str(), 0, g->gr_gid), 0);
        ASSERT_EQ(chmod(pair.slavePath().c_str(), 0660), 0);
        PtyRun run({WRENLET_BIN, "2400", "1"});
        run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath());
        run.env("PATH", bin.path.string()).before(CALLER + "\n").unprivileged().start();
        EXPECT_EQ(run.wait(), 5);
        EXPECT_EQ(run.output(), CALLER + "\r\nwrenlet: nothing sent: COM1 (" + pair.slavePath() +
                                    "): Permission denied " + dialout_hint(withsudo) + "\r\n");
        EXPECT_EQ(pair.readAll(0), "");
    }
}

// A copy of scripts/need-packages that every user may run, and a PATH of
// the tools it uses alone, with sudo or not.
struct Installer {
    TempDir dir{"wrenlet-installer"};
    fs::path script = dir.path / "need-packages";
    PathDir bin;
    explicit Installer(bool withsudo) : bin(withsudo) {
        fs::permissions(dir.path, fs::perms(0755));
        fs::copy_file(fs::path(EXAMPLES_DIR) / ".." / "scripts" / "need-packages", script);
        fs::permissions(script, fs::perms(0755));
        for (const char *tool : {"dpkg-query", "apt-cache", "grep", "id"})
            for (const char *at : {"/usr/bin/", "/bin/"})
                if (!fs::exists(bin.path / tool) &&
                    access((std::string(at) + tool).c_str(), X_OK) == 0)
                    fs::create_symlink(std::string(at) + tool, bin.path / tool);
    }

    // What the script says for the packages (its hints go to standard
    // error), run as an unprivileged user on that PATH; its status in status.
    std::string run(const std::vector<std::string> &packages, int &status) {
        std::vector<std::string> words = {"/bin/sh", script.string()};
        words.insert(words.end(), packages.begin(), packages.end());
        Answer said = runas(words, {{"PATH", bin.path.string()}});
        status = said.status;
        return said.out;
    }
};

TEST(HintsE2E, TheInstallHintWorksWithAndWithoutSudo) {
    const std::string unknown = "wrenlet-test-no-such-package";
    struct Case {
        bool withsudo;
        std::string command;
    };
    const Case table[] = {
        {true, "Install them with:  sudo apt-get update && sudo apt-get install -y " + unknown},
        {false,
         "Install them as root:  su -c 'apt-get update && apt-get install -y " + unknown + "'"},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(c.command);
        Installer installer(c.withsudo);
        ASSERT_TRUE(fs::exists(installer.bin.path / "dpkg-query")) << "no dpkg-query here";
        int status = -1;
        std::string err = installer.run({"coreutils", unknown}, status);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err, "Wrenlet needs these Debian packages: " + unknown + "\n" + c.command +
                           "\n(apt knows no version of " + unknown +
                           " yet: hence the apt-get update first)\n");
        // What is installed needs nothing.
        EXPECT_EQ(installer.run({"coreutils"}, status), "");
        EXPECT_EQ(status, 0);
    }
}

}  // namespace
