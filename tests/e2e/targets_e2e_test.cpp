// The program sending into a tmux pane and a GNU screen window, through the
// real tmux and screen, as the unprivileged user whose socket it is: a
// pane or window that reads raw gets the line's 80 bytes exactly (code
// page 437 bytes above 127 too); the real telnet client in a pane passes
// them to a board of the test's own; the one-key popup binding of
// examples/wrenlet.tmux.conf; and every target that cannot be used said at
// start, the caller's screen as it stood.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

// A tagline with code page 437 letters and box glyphs above 127.
const std::string TAGLINE = "Caf\x82 au lait \xB0\xB1\xB2 \xE1\xFB typed into the pane.";
const std::string PICKER = "-> __ <--";

// The directory of the program as the unprivileged user runs it.
std::string bindir() { return fs::path(reachable(WRENLET_BIN)).parent_path().string(); }

// The program started on a terminal of its own with port 1 naming the
// target, its picker open; runs as the unprivileged user.
void start_picker(PtyRun &run, const OneTagDir &tags, const std::string &com1,
                  const std::vector<std::pair<std::string, std::string>> &env = {}) {
    run.cwd(tags.path.string()).env("WRENLET_COM1", com1).unprivileged();
    for (const auto &[name, value] : env)
        run.env(name, value);
    run.start();
    ASSERT_TRUE(run.waitText(PICKER)) << run.screen();
}

// Until the reader's file holds n bytes.
bool heard(TmuxServer &server, const fs::path &file, size_t n) {
    return server.until([&] { return slurp(file).size() >= n; });
}

// A tmux server whose first pane reads raw into a file.
struct ReaderServer {
    UserDir files{"pane"};
    fs::path file = files.path / "typed";
    TmuxServer server;

    explicit ReaderServer(int cols = 80, int rows = 24, std::string bin = "")
        : server(raw_reader(file), cols, rows, std::move(bin)) {
        if (!server.until([&] { return fs::exists(file.string() + ".ready"); }))
            throw std::runtime_error("the reader pane did not start");
    }
    std::string pane() const { return server.show("t:0.0", "#{pane_id}"); }
};

TEST(TmuxE2E, PaneGetsTheLineExactlyByEachName) {
    ReaderServer r;
    OneTagDir tags("tmux-tags", TAGLINE);
    struct Case {
        const char *what;
        std::string target;
    };
    const Case cases[] = {{"pane id", r.pane()}, {"session:window.pane", "t:0.0"}};
    size_t expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PtyRun run({WRENLET_BIN, "2400", "1"});
        start_picker(run, tags, "tmux:" + c.target, {{"TMUX", r.server.tmux_var()}});
        EXPECT_NE(run.screen().find("2400"), std::string::npos) << "BAUD shows as given";
        run.send("1\r");
        EXPECT_EQ(run.wait(), 0) << run.screen();
        expect_restored(run);
        expected += 80;
        ASSERT_TRUE(heard(r.server, r.file, expected));
        EXPECT_EQ(slurp(r.file).substr(expected - 80), sent_line(TAGLINE));
    }
    EXPECT_EQ(r.server.tmux({"list-buffers"}).out, "") << "no paste buffer left behind";
}

TEST(TmuxE2E, LineGoesWhereTheUserWasThoughTheFocusMoved) {
    ReaderServer r;
    UserDir other("pane-other");
    fs::path second = other.path / "typed";
    std::vector<std::string> split = {"split-window", "-d", "-t", "t:0.0"};
    for (const std::string &a : raw_reader(second))
        split.push_back(a);
    ASSERT_EQ(r.server.tmux(split).status, 0);
    ASSERT_TRUE(r.server.until([&] { return fs::exists(second.string() + ".ready"); }));
    OneTagDir tags("tmux-tags", TAGLINE);
    PtyRun run({WRENLET_BIN, "2400", "1"});
    start_picker(run, tags, "tmux:t:0", {{"TMUX", r.server.tmux_var()}});  // the active pane
    ASSERT_EQ(r.server.tmux({"select-pane", "-t", "t:0.1"}).status, 0);
    run.send("1\r");
    EXPECT_EQ(run.wait(), 0) << run.screen();
    ASSERT_TRUE(heard(r.server, r.file, 80));
    EXPECT_EQ(slurp(r.file), sent_line(TAGLINE));
    EXPECT_EQ(slurp(second), "");
}

// An early report: one line after the caller's screen as it stood.
void expect_early(const std::string &com1,
                  const std::vector<std::pair<std::string, std::string>> &env,
                  const std::string &reason, int status) {
    SCOPED_TRACE(com1);
    OneTagDir tags("early-tags", TAGLINE);
    const std::string caller = "caller$ wrenlet 2400 1";
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(tags.path.string()).env("WRENLET_COM1", com1).before(caller + "\n").unprivileged();
    for (const auto &[name, value] : env)
        run.env(name, value);
    run.start();
    expect_refused_at_start(run, caller, "wrenlet: nothing sent: COM1 (" + com1 + "): " + reason,
                            status);
}

TEST(TmuxE2E, TargetThatCannotBeUsedIsSaidAtStart) {
    ReaderServer r;
    UserDir empty("no-programs");
    std::string none = (r.server.dir.path / "none").string();
    expect_early("tmux:%999", {{"TMUX", r.server.tmux_var()}}, "tmux has no such pane", 2);
    expect_early("tmux:nosuch:4", {{"TMUX", r.server.tmux_var()}}, "tmux has no such pane", 2);
    expect_early("tmux:%0", {{"TMUX", none + ",1,0"}}, "tmux: no server runs on " + none, 2);
    expect_early("tmux:%0", {{"PATH", empty.path.string()}},
                 "tmux is not installed (no tmux on PATH)", 2);
    expect_early("tmux", {{"TMUX", ""}},
                 "tmux alone names the pane beneath a popup or the last pane, and this program "
                 "runs outside tmux (TMUX is not set): name the pane, as tmux:%N",
                 100);
    expect_early("tmux:", {}, "names no pane: give tmux:TARGET, or tmux alone", 100);
}

// A new window's tmux arguments with the program in its pane, run by a
// shell that keeps the program's exit status in a file and then holds the
// pane open to be read. tmux's own #{pane_dead_status} cannot be waited on:
// Debian's tmux runs its utempter helper with SIGCHLD at its default while
// it closes a pane whose terminal has ended, and a pane process that dies
// in that moment (a loaded machine makes it likely) is left a zombie, its
// pane dead without a status.
std::vector<std::string> keeping_status(std::vector<std::string> window, const fs::path &status) {
    window.insert(window.end(),
                  {"sh", "-c", "wrenlet 2400 1; echo $? >'" + status.string() + "'; exec cat"});
    return window;
}

// The program's exit status once the shell has written it whole; "" if it
// did not end in time.
std::string status_kept(TmuxServer &server, const fs::path &status) {
    std::string kept;
    server.until([&] {
        kept = slurp(status);
        return !kept.empty() && kept.back() == '\n';
    });
    return chomp(kept);
}

TEST(TmuxE2E, OwnPaneIsRefusedAndAloneGoesToTheLastPane) {
    ReaderServer r(80, 26, bindir());  // a pane of 80x25 below the status line
    OneTagDir tags("own-tags", TAGLINE);
    // Its own pane, named: refused at start, in that pane.
    fs::path own_status = r.files.path / "own.status";
    std::string own =
        chomp(r.server
                  .tmux(keeping_status({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "t:5",
                                        "-c", tags.path.string(), "-e", "WRENLET_COM1=tmux:t:5"},
                                       own_status))
                  .out);
    EXPECT_EQ(status_kept(r.server, own_status), "100");
    const std::string said =
        "wrenlet: nothing sent: COM1 (tmux:t:5): is the pane this program runs in";
    std::string shown;
    EXPECT_TRUE(r.server.until([&] {
        shown = r.server.tmux({"capture-pane", "-p", "-S", "-", "-t", own}).out;
        return shown.find(said) != std::string::npos;
    })) << shown;
    // tmux alone in a window opened over the reader's: the reader's pane,
    // tmux's {last}.
    fs::path alone_status = r.files.path / "alone.status";
    ASSERT_EQ(r.server
                  .tmux(keeping_status({"new-window", "-t", "t:6", "-c", tags.path.string(), "-e",
                                        "WRENLET_COM1=tmux"},
                                       alone_status))
                  .status,
              0);
    ASSERT_TRUE(r.server.until([&] {
        return r.server.client->screen().find(PICKER) != std::string::npos;
    })) << r.server.client->screen();
    r.server.client->send("1\r");
    ASSERT_TRUE(heard(r.server, r.file, 80));
    EXPECT_EQ(slurp(r.file), sent_line(TAGLINE));
    EXPECT_EQ(status_kept(r.server, alone_status), "0");
}

TEST(TmuxE2E, PopupBindingTypesIntoThePaneBeneath) {
    OneTagDir tags("popup-tags", TAGLINE);
    for (auto [cols, rows] : {std::pair{80, 24}, std::pair{100, 30}}) {
        SCOPED_TRACE(std::to_string(cols) + "x" + std::to_string(rows));
        ReaderServer r(cols, rows, bindir());
        fs::path conf = r.server.dir.path / "wrenlet.tmux.conf";
        fs::copy_file(fs::path(EXAMPLES_DIR) / "wrenlet.tmux.conf", conf);
        fs::permissions(conf, fs::perms(0644));
        ASSERT_EQ(r.server.tmux({"source-file", conf.string()}).status, 0);
        ASSERT_EQ(r.server.tmux({"set-option", "-g", "@wrenlet-tags", tags.path.string()}).status,
                  0);
        PtyRun &client = *r.server.client;
        client.send("\x02T");  // the prefix, then T
        ASSERT_TRUE(client.waitText(PICKER)) << client.screen();
        // The box stands whole, its last row too (the 80x24 view on a
        // 24-row client).
        EXPECT_NE(client.screen().find("╘═════════════════╧══════╧═"), std::string::npos)
            << client.screen();
        client.send("1\r");
        ASSERT_TRUE(heard(r.server, r.file, 80));
        EXPECT_EQ(slurp(r.file), sent_line(TAGLINE));
        EXPECT_TRUE(client.waitFor([&] {
            return client.screen().find(PICKER) == std::string::npos;
        })) << "the popup closes";
    }
}

// ---------------------------------------------------------------- GNU screen

// A session name no other test meets.
std::string session_name() {
    static int n = 0;
    return "wrenlet" + std::to_string(getpid()) + "x" + std::to_string(++n);
}

TEST(ScreenE2E, WindowGetsTheLineExactly) {
    UserDir files("window");
    fs::path file = files.path / "typed";
    ScreenSession s(session_name(), raw_reader(file));
    ASSERT_FALSE(s.sty.empty());
    ASSERT_TRUE(until_changed(files.path, [&] { return fs::exists(file.string() + ".ready"); }));
    OneTagDir tags("screen-tags", TAGLINE);
    PtyRun run({WRENLET_BIN, "2400", "1"});
    start_picker(run, tags, "screen:" + s.name + "/0",
                 {{"SCREENDIR", s.sockets}, {"STY", ""}, {"HOME", s.dir.path.string()}});
    run.send("1\r");
    EXPECT_EQ(run.wait(), 0) << run.screen();
    expect_restored(run);
    ASSERT_TRUE(until_changed(files.path, [&] { return slurp(file).size() >= 80; }));
    EXPECT_EQ(slurp(file), sent_line(TAGLINE));
}

TEST(ScreenE2E, WindowThatCannotBeUsedIsSaidAtStart) {
    UserDir files("window");
    ScreenSession s(session_name(), {"sleep", "600"});
    ASSERT_FALSE(s.sty.empty());
    UserDir empty("no-programs");
    auto env = s.vars();
    expect_early("screen:" + s.name + "/7", env, "GNU screen session " + s.sty + " has no window 7",
                 2);
    expect_early("screen:nosuch" + s.name + "/0", env, "GNU screen has no session nosuch" + s.name,
                 2);
    expect_early("screen:" + s.name, env, "names no window: give screen:SESSION/WINDOW", 100);
    auto own = env;
    own.push_back({"STY", s.sty});
    own.push_back({"WINDOW", "0"});
    expect_early("screen:" + s.name + "/0", own, "is the window this program runs in", 100);
    expect_early("screen:" + s.name + "/0", {{"PATH", empty.path.string()}},
                 "GNU screen is not installed (no screen on PATH)", 2);
}

// ---------------------------------------------------------------- telnet

// A board of the test's own on a local TCP port: it asks for character
// mode (WILL ECHO, WILL SGA, DO SGA), refuses every other option, greets,
// and keeps what the client sends, the options taken out.
struct Board {
    int listener = -1, conn = -1;
    int port = 0;
    std::string typed;
    bool echo_agreed = false, sga_agreed = false;
    std::string pending;  // an option sequence not yet whole

    Board() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            throw std::runtime_error("board: no port");
        port = ntohs(a.sin_port);
    }
    ~Board() {
        for (int fd : {conn, listener})
            if (fd >= 0)
                close(fd);
    }
    void say(const std::string &bytes) { write_all(conn, bytes.data(), bytes.size()); }
    // Takes a client and what it sent; true when something happened.
    bool pump() {
        if (conn < 0) {
            conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (conn < 0)
                return false;
            say("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03"
                "Test board: message editor ready.\r\n");
            return true;
        }
        char buf[512];
        ssize_t n = read(conn, buf, sizeof buf);
        if (n <= 0)
            return false;
        pending.append(buf, size_t(n));
        parse();
        return true;
    }
    // Takes the options out of what came, answering them.
    void parse() {
        size_t i = 0;
        while (i < pending.size()) {
            unsigned char c = pending[i];
            if (c != 0xFF) {
                typed += char(c);
                ++i;
                continue;
            }
            if (i + 1 >= pending.size())
                break;
            unsigned char cmd = pending[i + 1];
            if (cmd == 0xFF) {
                typed += char(0xFF);
                i += 2;
            } else if (cmd >= 0xFB && cmd <= 0xFE) {  // WILL WONT DO DONT
                if (i + 2 >= pending.size())
                    break;
                answer(cmd, pending[i + 2]);
                i += 3;
            } else if (cmd == 0xFA) {  // a subnegotiation, to its IAC SE
                size_t se = pending.find("\xFF\xF0", i);
                if (se == std::string::npos)
                    break;
                i = se + 2;
            } else {
                i += 2;
            }
        }
        pending.erase(0, i);
    }
    void answer(unsigned char cmd, char opt) {
        if (cmd == 0xFD && opt == 1)
            echo_agreed = true;
        else if ((cmd == 0xFD || cmd == 0xFB) && opt == 3)
            sga_agreed = true;
        else if (cmd == 0xFB)  // WILL: DONT
            say(std::string("\xFF\xFE") + opt);
        else if (cmd == 0xFD)  // DO: WONT
            say(std::string("\xFF\xFC") + opt);
    }
};

TEST(TelnetE2E, TelnetClientInAPanePassesTheLineToTheBoard) {
    if (access("/usr/bin/telnet", X_OK) != 0)
        GTEST_SKIP() << "telnet is not installed (make test installs it)";
    Board board;
    TmuxServer server({"telnet", "127.0.0.1", std::to_string(board.port)});
    auto serve = [&](const std::function<bool()> &pred) {
        return server.until([&] {
            while (board.pump()) {}
            return pred();
        });
    };
    ASSERT_TRUE(serve([&] {
        return board.echo_agreed && board.sga_agreed &&
               server.client->screen().find("message editor ready") != std::string::npos;
    })) << server.client->screen();
    const std::string ascii = "Sent through telnet, as typed.";
    OneTagDir tags("telnet-tags", ascii);
    PtyRun run({WRENLET_BIN, "2400", "1"});
    start_picker(run, tags, "tmux:" + server.show("t:0.0", "#{pane_id}"),
                 {{"TMUX", server.tmux_var()}});
    run.send("1\r");
    EXPECT_EQ(run.wait(), 0) << run.screen();
    std::string want = std::string(SENTBANNER) + stored(ascii) + "\r";
    ASSERT_TRUE(serve([&] { return board.typed.size() >= want.size() + 2; })) << board.typed;
    EXPECT_EQ(board.typed, want + std::string("\0\n", 2));
}

}  // namespace
