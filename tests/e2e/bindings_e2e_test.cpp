// The one-key bindings as a user takes them from an installed copy (cmake
// --install of this build into a prefix of the test's own), through the
// real tmux and GNU screen from an attached client: a send closes the
// popup or window at once; a failure stays on screen, its reason readable,
// until a key; a tag directory the user set is kept.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "multiplexer.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

const std::string TAGLINE = "Sent from the installed binding.";
const std::string PICKER = "-> __ <--";

// This build installed into a prefix of its own, readable by every user.
struct Installed : TempDir {
    fs::path examples;
    std::string bin;

    Installed() : TempDir("installed") {
        Answer a = runas({"cmake", "--install", WRENLET_BUILD_DIR, "--prefix", path.string()}, {},
                         User{geteuid(), getegid()});
        if (a.status != 0)
            throw std::runtime_error("cmake --install: " + a.out);
        for (const auto &entry : fs::recursive_directory_iterator(path))
            fs::permissions(entry.path(), fs::perms(0755));
        fs::permissions(path, fs::perms(0755));
        examples = path / "share/doc/wrenlet/examples";
        bin = (path / "bin").string();
    }
};

// Whether the client's screen shows the text, looked at once the client has
// drawn all it was sent (it stays: nothing closes it meanwhile).
bool stays(PtyRun &client, const std::string &text) {
    client.waitQuiet(300);
    return client.screen().find(text) != std::string::npos;
}

TEST(BindingsE2E, InstalledCopyHoldsWhatItShould) {
    Installed inst;
    for (const char *file : {"wrenlet.tmux.conf", "wrenlet.screenrc", "WRENLET.TAG", "QUOTES.TAG"})
        EXPECT_TRUE(fs::exists(inst.examples / file)) << file;
    EXPECT_TRUE(fs::exists(inst.path / "bin/wrenlet"));
}

// A case of the popup: the tag directory, what is done to the pane first,
// and what the popup must show when the program has ended.
struct PopupCase {
    const char *what;
    bool tags;            // @wrenlet-tags names a tag directory (else one that is not there)
    bool copy_mode;       // the call's pane in copy mode
    std::string failure;  // shown until Esc; "" for a send
};

TEST(BindingsE2E, TmuxPopupClosesAfterASendAndHoldsAFailure) {
    Installed inst;
    OneTagDir tags("binding-tags", TAGLINE);
    const PopupCase cases[] = {
        {"send", true, false, ""},
        {"no tag directory", false, false, "WRENLET.TAG"},
        {"the call's pane in copy mode", true, true, "is in copy-mode"},
    };
    for (const PopupCase &c : cases) {
        SCOPED_TRACE(c.what);
        UserDir files("binding-pane");
        fs::path typed = files.path / "typed";
        TmuxServer server(raw_reader(typed), 80, 26, inst.bin);
        ASSERT_TRUE(server.until([&] { return fs::exists(typed.string() + ".ready"); }));
        std::string dir = c.tags ? tags.path.string() : (files.path / "none").string();
        // Set before the file is read: the file keeps it.
        ASSERT_EQ(server.tmux({"set-option", "-g", "@wrenlet-tags", dir}).status, 0);
        ASSERT_EQ(
            server.tmux({"source-file", (inst.examples / "wrenlet.tmux.conf").string()}).status, 0);
        EXPECT_EQ(chomp(server.tmux({"show-options", "-gv", "@wrenlet-tags"}).out), dir);
        if (c.copy_mode) {
            ASSERT_EQ(server.tmux({"copy-mode", "-t", "t:0.0"}).status, 0);
        }
        PtyRun &client = *server.client;
        client.send("\x02T");
        if (c.failure.empty()) {
            ASSERT_TRUE(client.waitText(PICKER)) << client.screen();
            client.send("1\r");
            ASSERT_TRUE(server.until([&] { return slurp(typed).size() >= 80; }));
            EXPECT_EQ(slurp(typed), sent_line(TAGLINE));
            EXPECT_TRUE(client.waitFor([&] {
                return client.screen().find(PICKER) == std::string::npos;
            })) << "the popup closes";
            continue;
        }
        ASSERT_TRUE(client.waitText(c.failure)) << client.screen();
        EXPECT_TRUE(stays(client, c.failure)) << client.screen();
        client.send("\x1b");
        EXPECT_TRUE(client.waitFor([&] {
            return client.screen().find(c.failure) == std::string::npos;
        })) << client.screen();
        EXPECT_EQ(slurp(typed), "");
    }
}

// The user screen runs as.
User screen_user() { return daemon_user(); }

TEST(BindingsE2E, ScreenWindowHoldsAFailureUntilAKey) {
    Installed inst;
    UserDir files("binding-screen", screen_user());
    fs::path conf = files.path / "screenrc";
    write_file(conf, "source " + (inst.examples / "wrenlet.screenrc").string() + "\n");
    fs::permissions(conf, fs::perms(0644));
    // No WRENLET_TAGS, and no ~/tags: the tag file is not found.
    ScreenSession s("wrenletbind" + std::to_string(getpid()), {"sleep", "600"}, conf.string(),
                    {{"PATH", inst.bin + ":/usr/bin:/bin"}}, screen_user());
    ASSERT_FALSE(s.sty.empty());
    auto client = std::make_unique<PtyRun>(std::vector<std::string>{"screen", "-r", s.sty}, 80, 24);
    for (const auto &[name, value] : s.vars())
        client->env(name, value);
    client->unprivileged(s.who.uid, s.who.gid).start();
    PtyRun &c = *client;
    ASSERT_TRUE(c.waitFor([&] {
        return runas({"screen", "-S", s.sty, "-Q", "windows"}, s.vars(), s.who).out.find("0*") !=
               std::string::npos;
    }));
    runas({"screen", "-S", s.sty, "-X", "redisplay"}, s.vars(), s.who);
    c.send("\x01T");
    const std::string held = "[a key closes this window]";
    ASSERT_TRUE(c.waitText(held)) << c.screen();
    EXPECT_NE(c.screen().find("WRENLET.TAG"), std::string::npos) << c.screen();
    EXPECT_TRUE(stays(c, held)) << c.screen();
    c.send("x");
    EXPECT_TRUE(c.waitFor([&] { return c.screen().find(held) == std::string::npos; }))
        << c.screen();
}

}  // namespace
