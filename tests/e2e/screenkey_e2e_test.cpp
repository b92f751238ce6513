// GNU screen's one key, through the real screen as a user who is not root,
// whose socket directory it is: Ctrl-A T of examples/wrenlet.screenrc opens
// the picker in a new window over a window that reads raw, the choice is
// typed there (the line's 80 bytes exactly) and screen shows that window
// again; and "screen" alone's reports at start.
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

// A tagline with code page 437 letters and box glyphs above 127.
const std::string TAGLINE = "Caf\x82 au lait \xB0\xB1\xB2 \xE1\xFB typed into the window.";
const std::string PICKER = "-> __ <--";

// The user the tests run screen and the program as when they run as root.
User screen_user() { return daemon_user(); }

// A session name no other test meets.
std::string session_name() {
    static int n = 0;
    return "wrenletkey" + std::to_string(getpid()) + "x" + std::to_string(++n);
}

// PATH of a session whose windows run the program by its name.
std::string program_path() {
    return fs::path(reachable(WRENLET_BIN)).parent_path().string() + ":/usr/bin:/bin";
}

// A client attached to the session on a terminal of its own, 80x24.
std::unique_ptr<PtyRun> attach(const ScreenSession &s) {
    auto client = std::make_unique<PtyRun>(std::vector<std::string>{"screen", "-r", s.sty}, 80, 24);
    for (const auto &[name, value] : s.vars())
        client->env(name, value);
    client->unprivileged(s.who.uid, s.who.gid).start();
    return client;
}

// What a query of the session answers (the display's current window for
// "number").
std::string ask(const ScreenSession &s, const std::vector<std::string> &query) {
    std::vector<std::string> argv = {"screen", "-S", s.sty, "-Q"};
    argv.insert(argv.end(), query.begin(), query.end());
    return runas(argv, s.vars(), s.who).out;
}

// The session's window list, without the '$' of windows logged in (where
// the system keeps utmp); the display drawn again after, since screen
// shows the answer on its message line and holds the windows' output
// back while it stands.
std::string windows(const ScreenSession &s) {
    std::string list = ask(s, {"windows"});
    runas({"screen", "-S", s.sty, "-X", "redisplay"}, s.vars(), s.who);
    std::erase(list, '$');
    return list;
}

TEST(ScreenKeyE2E, CtrlATTypesIntoTheWindowItWasPressedIn) {
    UserDir files("screen-key", screen_user());
    fs::path file = files.path / "typed";
    OneTagDir tags("screen-key-tags", TAGLINE);
    fs::path conf = files.path / "screenrc", example = files.path / "wrenlet.screenrc";
    fs::copy_file(fs::path(EXAMPLES_DIR) / "wrenlet.screenrc", example);
    write_file(conf,
               "setenv WRENLET_TAGS " + tags.path.string() + "\nsource " + example.string() + "\n");
    for (const fs::path &f : {conf, example})
        fs::permissions(f, fs::perms(0644));
    ScreenSession s(session_name(), raw_reader(file), conf.string(), {{"PATH", program_path()}},
                    screen_user());
    ASSERT_FALSE(s.sty.empty());
    std::unique_ptr<PtyRun> client = attach(s);
    PtyRun &c = *client;
    ASSERT_TRUE(c.waitFor([&] { return fs::exists(file.string() + ".ready"); }));
    ASSERT_TRUE(c.waitFor([&] { return ask(s, {"number"}).compare(0, 2, "0 ") == 0; }));
    // A second window, then back to the reader's: screen's previous window
    // is the second one until the key is pressed.
    ASSERT_EQ(runas({"screen", "-S", s.sty, "-X", "screen", "-t", "other", "sleep", "600"},
                    s.vars(), s.who)
                  .status,
              0);
    ASSERT_TRUE(c.waitFor([&] { return ask(s, {"number"}).compare(0, 2, "1 ") == 0; }));
    ASSERT_EQ(runas({"screen", "-S", s.sty, "-X", "select", "0"}, s.vars(), s.who).status, 0);
    ASSERT_TRUE(c.waitFor([&] { return windows(s) == "0* sh  1- other"; })) << windows(s);

    c.send("\x01T");  // the command character, then T
    ASSERT_TRUE(c.waitText(PICKER)) << c.screen();
    c.send("1\r");
    ASSERT_TRUE(c.waitFor([&] { return slurp(file).size() >= 80; })) << c.screen();
    EXPECT_EQ(slurp(file), sent_line(TAGLINE));
    // The picker's window closes and the reader's is shown again.
    EXPECT_TRUE(c.waitFor([&] { return c.screen().find(PICKER) == std::string::npos; }))
        << c.screen();
    // A query's answer can hold the ending program's last output back for
    // screen's msgwait (5 seconds), hence the longer wait.
    ASSERT_TRUE(c.waitFor([&] { return windows(s) == "0* sh  1- other"; }, 15000)) << windows(s);
    EXPECT_EQ(slurp(file), sent_line(TAGLINE)) << "nothing else typed";
}

// The program started on a terminal of its own with port 1 "screen": one
// line after the caller's, the status.
void expect_early(const ScreenSession &s,
                  const std::vector<std::pair<std::string, std::string>> &env,
                  const std::string &reason, int status) {
    SCOPED_TRACE(reason);
    OneTagDir tags("screen-early-tags", TAGLINE);
    const std::string caller = "caller$ wrenlet 2400 1";
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(tags.path.string()).env("WRENLET_COM1", "screen").before(caller + "\n");
    run.unprivileged(s.who.uid, s.who.gid);
    for (const auto &[name, value] : env)
        run.env(name, value);
    run.start();
    expect_refused_at_start(run, caller, "wrenlet: nothing sent: COM1 (screen): " + reason, status);
}

TEST(ScreenKeyE2E, AloneThatCannotBeUsedIsSaidAtStart) {
    ScreenSession s(session_name(), {"sleep", "600"}, "/dev/null", {}, screen_user());
    ASSERT_FALSE(s.sty.empty());
    auto env = s.vars();
    expect_early(s, {{"STY", ""}, {"WINDOW", ""}},
                 "screen alone names the window you were in before this one, and this program "
                 "runs outside GNU screen (STY is not set): name the window, as "
                 "screen:SESSION/WINDOW",
                 100);
    // No display shows the session: no window is current, nor previous.
    auto detached = env;
    detached.push_back({"STY", s.sty});
    detached.push_back({"WINDOW", "0"});
    expect_early(s, detached,
                 "GNU screen's window list for this display does not show this program's "
                 "window 0 as the current one, so the window before it cannot be told",
                 100);
    auto gone = env;
    gone.push_back({"STY", "1.nosuch" + s.name});
    gone.push_back({"WINDOW", "0"});
    expect_early(s, gone, "screen: No screen session found.", 2);
    UserDir empty("no-programs", s.who);
    expect_early(s, {{"STY", s.sty}, {"WINDOW", "0"}, {"PATH", empty.path.string()}},
                 "GNU screen is not installed (no screen on PATH)", 2);
}

TEST(ScreenKeyE2E, AloneInTheOnlyWindowHasNoWindowToGoBackTo) {
    OneTagDir tags("screen-alone-tags", TAGLINE);
    // The window waits for a line, so that the program starts once the
    // client shows it; then it keeps what the program said on the screen.
    ScreenSession s(session_name(),
                    {"sh", "-c",
                     "read go; WRENLET_COM1=screen wrenlet 2400 1; echo \"status $?\"; "
                     "exec sleep 600"},
                    "/dev/null", {{"PATH", program_path()}, {"WRENLET_TAGS", tags.path.string()}},
                    screen_user());
    ASSERT_FALSE(s.sty.empty());
    std::unique_ptr<PtyRun> client = attach(s);
    PtyRun &c = *client;
    ASSERT_TRUE(c.waitFor([&] { return windows(s) == "0* sh"; })) << windows(s);
    c.send("\r");
    ASSERT_TRUE(c.waitText("status 2")) << c.screen();
    std::string shown = c.screen();
    std::erase(shown, '\n');  // the line wraps at 80 columns
    EXPECT_NE(shown.find("wrenlet: nothing sent: COM1 (screen): GNU screen has no window you "
                         "were in before this one"),
              std::string::npos)
        << c.screen();
}

}  // namespace
