// Every state of a tmux pane or a GNU screen window that could take the
// line from the one named, through the real tmux and screen, as the
// unprivileged user whose server it is: each case ends in exactly the
// line's 80 bytes in the named pane or window and nowhere else, or nothing
// anywhere with a non-zero status and one line saying why (the line kept
// in a tmux buffer or screen register when it was refused at the send).
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "multiplexer.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

const std::string TAGLINE = "Caf\x82 au lait \xB0\xB1\xB2 typed where it was sent, or nowhere.";
const std::string PICKER = "-> __ <--";
const std::string CALLER = "caller$ wrenlet 2400 1";

// Whether a process whose parent is pid runs the program named (its
// command name in /proc): the program waits on it.
bool child_runs(pid_t pid, const std::string &name) {
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::string stat = slurp(entry.path() / "stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid &&
            stat.find("(" + name) != std::string::npos)
            return true;
    }
    return false;
}

// Two panes that read raw, side by side in one window: the named one (A)
// and its neighbour (B), which must never get a byte.
struct TwoPanes {
    UserDir files{"states"};
    fs::path a = files.path / "a", b = files.path / "b";
    TmuxServer server{raw_reader(a)};
    std::string pane_a, pane_b;

    TwoPanes() {
        std::vector<std::string> split = {"split-window", "-d", "-P",   "-F",
                                          "#{pane_id}",   "-t", "t:0.0"};
        for (const std::string &arg : raw_reader(b))
            split.push_back(arg);
        pane_b = chomp(server.tmux(split).out);
        pane_a = server.show("t:0.0", "#{pane_id}");
        if (!server.until([&] {
                return fs::exists(a.string() + ".ready") && fs::exists(b.string() + ".ready");
            }))
            throw std::runtime_error("the reader panes did not start");
    }
    void tmux(const std::vector<std::string> &args) {
        Answer r = server.tmux(args);
        if (r.status != 0)
            throw std::runtime_error("tmux: " + r.out);
    }
};

// A case of the tmux table: what is done to the panes before the program
// starts, what during the pick, and what must come of it.
struct PaneCase {
    const char *what;
    std::function<void(TwoPanes &)> before, during;
    int status;        // 0: the line arrives in A whole
    std::string said;  // the reason, after "COM1 (tmux:%N): "; "%A" stands for A's id
    bool at_start;     // refused before the picker opened
    bool kept;         // the line kept in tmux's buffer wrenlet
};

// The words with A's id in place of %A.
std::string with_id(std::string words, const std::string &id) {
    for (size_t at; (at = words.find("%A")) != std::string::npos;)
        words.replace(at, 2, id);
    return words;
}

const char KEPT[] =
    "; the line is kept in tmux's buffer wrenlet (tmux paste-buffer -r -b wrenlet "
    "pastes it)";

TEST(TargetStatesE2E, TmuxPaneGetsTheLineWholeOrNothingAnywhere) {
    auto none = [](TwoPanes &) {};
    const std::string sync_words =
        "the pane %A's window has synchronize-panes on: the line would go to all 2 of its panes";
    const std::string off_words =
        "the pane %A has its input off (select-pane -d; select-pane -e turns it on)";
    const PaneCase cases[] = {
        {"plain", none, none, 0, "", false, false},
        {"synchronized window",
         [](TwoPanes &p) {
             p.tmux({"set-window-option", "-t", "t:0", "synchronize-panes", "on"});
         },
         none, 100, sync_words, true, false},
        {"input off",
         [](TwoPanes &p) {
             p.tmux({"select-pane", "-d", "-t", p.pane_a});
         },
         none, 100, off_words, true, false},
        {"copy mode at start",
         [](TwoPanes &p) {
             p.tmux({"copy-mode", "-t", p.pane_a});
         },
         none, 100, "the pane %A is in copy-mode, whose keys the line would be: leave it first",
         true, false},
        {"copy mode entered during the pick", none,
         [](TwoPanes &p) {
             p.tmux({"copy-mode", "-t", p.pane_a});
         },
         0, "", false, false},
        {"synchronized during the pick", none,
         [](TwoPanes &p) {
             p.tmux({"set-window-option", "-t", "t:0", "synchronize-panes", "on"});
         },
         100, sync_words, false, true},
        {"input off during the pick", none,
         [](TwoPanes &p) {
             p.tmux({"select-pane", "-d", "-t", p.pane_a});
         },
         100, off_words, false, true},
        {"closed during the pick", none,
         [](TwoPanes &p) {
             p.tmux({"kill-pane", "-t", p.pane_a});
         },
         2, "the pane %A was closed before the send", false, true},
    };
    OneTagDir tags("states-tags", TAGLINE);
    for (const PaneCase &c : cases) {
        SCOPED_TRACE(c.what);
        TwoPanes p;
        c.before(p);
        PtyRun run({WRENLET_BIN, "2400", "1"});
        run.cwd(tags.path.string())
            .env("WRENLET_COM1", "tmux:" + p.pane_a)
            .env("TMUX", p.server.tmux_var())
            .before(CALLER + "\n")
            .unprivileged();
        run.start();
        std::string line = "wrenlet: nothing sent: COM1 (tmux:" + p.pane_a +
                           "): " + with_id(c.said, p.pane_a) + (c.kept ? KEPT : "");
        if (c.at_start) {
            expect_refused_at_start(run, CALLER, line, c.status);
        } else {
            ASSERT_TRUE(run.waitText(PICKER)) << run.screen();
            c.during(p);
            run.send("1\r");
            EXPECT_EQ(run.wait(), c.status) << run.screen();
            expect_restored(run);
            if (c.status == 0) {
                ASSERT_TRUE(p.server.until([&] { return slurp(p.a).size() >= 80; }));
                EXPECT_EQ(slurp(p.a), sent_line(TAGLINE));
                EXPECT_EQ(p.server.show(p.pane_a, "#{pane_in_mode}"), "0");
            } else {
                const std::string &out = run.output();
                ASSERT_GE(out.size(), line.size() + 2);
                EXPECT_EQ(out.substr(out.size() - line.size() - 2), line + "\r\n");
            }
        }
        if (c.kept) {
            EXPECT_EQ(p.server.tmux({"show-buffer", "-b", "wrenlet"}).out, sent_line(TAGLINE));
        }
        if (c.status != 0) {
            EXPECT_EQ(slurp(p.a), "");
        }
        EXPECT_EQ(slurp(p.b), "") << "nothing in the neighbour pane";
    }
}

// A server whose own environment holds TMUX_PANE (one started from another
// tmux's pane, as nesting is done) passes it to every popup: "tmux" alone
// there is the pane beneath (the session's current one), never {last} of
// the pane TMUX_PANE names.
TEST(TargetStatesE2E, TmuxPaneOfAnotherServerIsNotTrusted) {
    TwoPanes p;
    p.tmux({"select-pane", "-t", p.pane_b});
    p.tmux({"select-pane", "-t", p.pane_a});  // A current, B the last
    OneTagDir tags("nested-tags", TAGLINE);
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(tags.path.string())
        .env("WRENLET_COM1", "tmux")
        .env("TMUX", p.server.tmux_var())
        .env("TMUX_PANE", p.pane_b)
        .unprivileged();
    run.start();
    ASSERT_TRUE(run.waitText(PICKER)) << run.screen();
    run.send("1\r");
    EXPECT_EQ(run.wait(), 0) << run.screen();
    ASSERT_TRUE(p.server.until([&] { return slurp(p.a).size() >= 80; }));
    EXPECT_EQ(slurp(p.a), sent_line(TAGLINE));
    EXPECT_EQ(slurp(p.b), "");
}

// tmux stopped (SIGSTOP) at the send: the wait says what is known when it
// runs out, and a stop request to the program's whole process group ends
// it at once (status 255) without killing tmux's client, which runs in a
// group of its own.
TEST(TargetStatesE2E, TmuxServerThatStopsAnswering) {
    OneTagDir tags("stopped-tags", TAGLINE);
    for (bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "interrupted" : "waited out");
        TwoPanes p;
        pid_t server = pid_t(std::stoi(p.server.show("t:", "#{pid}")));
        PtyRun run({WRENLET_BIN, "2400", "1"});
        run.cwd(tags.path.string())
            .env("WRENLET_COM1", "tmux:" + p.pane_a)
            .env("TMUX", p.server.tmux_var())
            .unprivileged();
        run.start();
        ASSERT_TRUE(run.waitText(PICKER)) << run.screen();
        ASSERT_EQ(kill(server, SIGSTOP), 0);
        run.send("1\r");
        ASSERT_TRUE(run.waitFor([&] { return child_runs(run.pid(), "tmux"); }));
        if (interrupt) {
            ASSERT_EQ(kill(-run.pid(), SIGINT), 0);  // the terminal's Ctrl-C reaches the group
            EXPECT_EQ(run.wait(), 255) << run.screen();
        } else {
            EXPECT_EQ(run.wait(), 100) << run.screen();
            std::string said =
                "wrenlet: 0 of 80 bytes sent, 80 still queued: COM1 (tmux:" + p.pane_a +
                "): tmux did not answer within 5 seconds: the line may still "
                "arrive in the pane " +
                p.pane_a + " when tmux runs again\r\n";
            const std::string &out = run.output();
            ASSERT_GE(out.size(), said.size());
            EXPECT_EQ(out.substr(out.size() - said.size()), said);
        }
        expect_restored(run);
        kill(server, SIGCONT);
        EXPECT_EQ(slurp(p.b), "");
    }
}

// The user the program runs as to meet a server that is not its own.
User other_user() { return daemon_user(); }

TEST(TargetStatesE2E, AnotherUsersTmuxServerIsPermissionDenied) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as two users";
    TwoPanes p;
    OneTagDir tags("other-tags", TAGLINE);
    User other = other_user();
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(tags.path.string())
        .env("WRENLET_COM1", "tmux:" + p.pane_a)
        .env("TMUX", p.server.tmux_var())
        .before(CALLER + "\n")
        .unprivileged(other.uid, other.gid);
    run.start();
    expect_refused_at_start(run, CALLER,
                            "wrenlet: nothing sent: COM1 (tmux:" + p.pane_a +
                                "): tmux: Permission denied on the socket " + p.server.sock +
                                " (another user's server)",
                            5);
}

// ---------------------------------------------------------------- GNU screen

// The user screen and the program run as.
User screen_user() { return daemon_user(); }

std::string session_name() {
    static int n = 0;
    return "wrenletstate" + std::to_string(getpid()) + "x" + std::to_string(++n);
}

// A session whose window 0 reads raw into a, with window 1 (a sleep) to
// keep it alive when window 0 closes; a client attached on a terminal of
// its own, showing window 0.
struct ScreenWindows {
    UserDir files{"screen-states", screen_user()};
    fs::path a = files.path / "a", b = files.path / "b";
    ScreenSession s;
    std::unique_ptr<PtyRun> client;

    // A program that lingers outlives its window: it ignores the hang-up,
    // and once its reader has ended it stays a few seconds more.
    explicit ScreenWindows(bool lingers = false)
        : s{session_name(),
            lingers ? std::vector<std::string>{"sh", "-c",
                                               "trap '' HUP && stty raw -echo -iexten && : >'" +
                                                   a.string() + ".ready' && cat >>'" + a.string() +
                                                   "'; exec sleep 5"}
                    : raw_reader(a),
            "/dev/null",
            {},
            screen_user()} {
        if (s.sty.empty())
            throw std::runtime_error("no screen session");
        command({"screen", "-t", "keep", "sleep", "600"});
        client = std::make_unique<PtyRun>(std::vector<std::string>{"screen", "-r", s.sty}, 80, 24);
        for (const auto &[name, value] : s.vars())
            client->env(name, value);
        client->unprivileged(s.who.uid, s.who.gid).start();
        if (!client->waitFor([&] { return fs::exists(a.string() + ".ready"); }))
            throw std::runtime_error("the reader window did not start");
        // Attached once the display shows window 0 as its current one.
        if (!client->waitFor([&] {
                command({"select", "0"});
                return runas({"screen", "-S", s.sty, "-Q", "windows"}, s.vars(), s.who)
                           .out.find("0*") != std::string::npos;
            }))
            throw std::runtime_error("the client did not attach");
        command({"redisplay"});
    }
    void command(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {"screen", "-S", s.sty, "-X"};
        argv.insert(argv.end(), args.begin(), args.end());
        if (runas(argv, s.vars(), s.who).status != 0)
            throw std::runtime_error("screen -X failed");
    }
    // Window 0 closed, and gone from the session's list.
    void close_window_0() {
        command({"-p", "0", "kill"});
        ASSERT_TRUE(client->waitFor([&] {
            std::string list =
                runas({"screen", "-S", s.sty, "-Q", "windows", "%n "}, s.vars(), s.who).out;
            return list.compare(0, 2, "0 ") != 0;
        }));
    }
    // The display's keys: the command character, then the key.
    void keys(const std::string &after_ctrl_a) { client->send("\x01" + after_ctrl_a); }
    // Until the client's screen shows the text.
    bool shows(const std::string &text) { return client->waitText(text); }
};

// A case of the screen table: what is done to the window before the
// program starts, what during the pick, and what must come of it.
struct WindowCase {
    const char *what;
    std::function<void(ScreenWindows &)> before, during;
    int status;            // 0: the line arrives in window 0 whole
    std::string said;      // the reason, after "COM1 (screen:NAME/0): "
    bool lingers = false;  // window 0's program outlives it
};

TEST(TargetStatesE2E, ScreenWindowGetsTheLineWholeOrNothingAnywhere) {
    auto none = [](ScreenWindows &) {};
    // A layer over the window on the attached display: each would take
    // the line's keys as its own.
    auto layer = [](const char *key, const char *shown) {
        return [key, shown](ScreenWindows &w) {
            w.keys(key);
            ASSERT_TRUE(w.shows(shown)) << w.client->screen();
        };
    };
    const std::string kept =
        "; the line is kept in GNU screen's register w (Ctrl-A :paste w pastes it)";
    const WindowCase cases[] = {
        {"copy mode", layer("[", "Copy mode"), none, 0, ""},
        {"help", layer("?", "Command key"), none, 0, ""},
        {"the colon prompt", layer(":", ":"), none, 0, ""},
        {"the title prompt", layer("A", "Set window's title to"), none, 0, ""},
        {"digraph", layer("\x16", "Enter digraph"), none, 0, ""},
        {"copy mode entered during the pick", none, layer("[", "Copy mode"), 0, ""},
        {"closed during the pick", none, [](ScreenWindows &w) { w.close_window_0(); }, 2,
         "the window 0 was closed before the send" + kept},
        {"closed during the pick, its program still running", none,
         [](ScreenWindows &w) { w.close_window_0(); }, 2,
         "the window 0 was closed before the send" + kept, true},
        {"reused during the pick", none,
         [](ScreenWindows &w) {
             w.close_window_0();
             std::vector<std::string> window = {"screen", "-t", "new", "0"};
             for (const std::string &arg : raw_reader(w.b))
                 window.push_back(arg);
             w.command(window);
             ASSERT_TRUE(w.client->waitFor([&] { return fs::exists(w.b.string() + ".ready"); }));
         },
         2, "the window 0 was closed and another opened as that number since the start" + kept},
    };
    OneTagDir tags("screen-states-tags", TAGLINE);
    for (const WindowCase &c : cases) {
        SCOPED_TRACE(c.what);
        ScreenWindows w(c.lingers);
        c.before(w);
        PtyRun run({WRENLET_BIN, "2400", "1"});
        run.cwd(tags.path.string()).env("WRENLET_COM1", "screen:" + w.s.name + "/0");
        for (const auto &[name, value] : w.s.vars())
            run.env(name, value);
        run.unprivileged(w.s.who.uid, w.s.who.gid).start();
        ASSERT_TRUE(run.waitText(PICKER)) << run.screen();
        c.during(w);
        run.send("1\r");
        EXPECT_EQ(run.wait(), c.status) << run.screen();
        expect_restored(run);
        if (c.status == 0) {
            ASSERT_TRUE(w.client->waitFor([&] { return slurp(w.a).size() >= 80; }));
            EXPECT_EQ(slurp(w.a), sent_line(TAGLINE));
        } else {
            std::string line =
                "wrenlet: nothing sent: COM1 (screen:" + w.s.name + "/0): " + c.said + "\r\n";
            const std::string &out = run.output();
            ASSERT_GE(out.size(), line.size());
            EXPECT_EQ(out.substr(out.size() - line.size()), line);
            EXPECT_EQ(slurp(w.a), "");
        }
        EXPECT_EQ(slurp(w.b), "") << "nothing in another window";
        // Nothing of the line went to a layer: no window took it as its title.
        EXPECT_EQ(runas({"screen", "-S", w.s.sty, "-Q", "windows"}, w.s.vars(), w.s.who)
                      .out.find("Wrenlet"),
                  std::string::npos);
    }
}

}  // namespace
