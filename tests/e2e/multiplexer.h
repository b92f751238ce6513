// tmux and GNU screen for the tests that send into a pane or a window: a
// server of the test's own (tmux on a private socket in the test's
// directory, screen with a SCREENDIR of its own), run as UNPRIVILEGED when
// the tests run as root, since tmux's socket is its user's; a pane that
// reads raw and keeps every byte typed into it; and commands run as that
// user with their output taken. Header-only, over the harness.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "expect.h"
#include "harness.h"
#include "testfiles.h"

extern char **environ;

// What a command run for the test gave.
struct Answer {
    int status = -1;
    std::string out;  // standard output and error, in order
};

// A user who is not root, whom the tests run programs as when they run as
// root: UNPRIVILEGED unless named.
struct User {
    unsigned uid = UNPRIVILEGED, gid = UNPRIVILEGED;
};

// A second user who is not root, whom every Debian system has: daemon. Not
// nobody, since screen's access lists give its special user nobody no
// commands on a session a display shows (its keys and queries are refused);
// also the owner of a tmux server that is not the program's own.
inline User daemon_user() {
    const passwd *pw = getpwnam("daemon");
    if (pw == nullptr)
        throw std::runtime_error("no user daemon");
    return {pw->pw_uid, pw->pw_gid};
}

// Runs argv directly, as the user when the tests run as root, with the
// test's environment and the extra variables, standard input on /dev/null;
// waits for its end.
inline Answer runas(const std::vector<std::string> &argv,
                    const std::vector<std::pair<std::string, std::string>> &extra = {},
                    User who = {}) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        bool overridden = false;
        for (const auto &x : extra)
            overridden = overridden || entry.compare(0, x.first.size() + 1, x.first + "=") == 0;
        if (!overridden)
            env.push_back(entry);
    }
    for (const auto &[name, value] : extra)
        env.push_back(name + "=" + value);
    std::vector<char *> argp, envp;
    for (const auto &a : argv)
        argp.push_back(const_cast<char *>(a.c_str()));
    argp.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        if (!drop_root(who.uid, who.gid))
            _exit(127);
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    Answer a;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        a.out.append(buf, size_t(n));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    a.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return a;
}

// The end of a run whose target was refused at start: the status, and the
// caller's screen as it stood with one line more, written once the
// terminal was given back (the look at the target answers during the
// banner roll, which it then ends).
inline void expect_refused_at_start(PtyRun &run, const std::string &caller, const std::string &line,
                                    int status) {
    EXPECT_EQ(run.wait(), status) << run.screen();
    const std::string &out = run.output();
    std::string said = line + "\r\n";
    ASSERT_GE(out.size(), said.size()) << out;
    EXPECT_EQ(out.substr(out.size() - said.size()), said) << "the last thing written";
    EXPECT_EQ(out.substr(0, caller.size() + 2), caller + "\r\n");
    std::string shown;
    for (int y = 2; y <= run.rows(); ++y)
        shown += run.row(y);
    while (!shown.empty() && shown.back() == ' ')
        shown.pop_back();
    EXPECT_EQ(run.row(1).substr(0, caller.size()), caller);
    EXPECT_EQ(shown, line) << run.screen();
    expect_restored(run);
}

// A file's whole content; "" when it is not there.
inline std::string slurp(const std::filesystem::path &file) {
    std::ifstream f(file, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The text without its last line end.
inline std::string chomp(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// Until pred() holds, looked at again after each change to the files in
// dir (as inotify reports them), or timeout_ms passes; for what no terminal
// of the test's own shows, as a detached screen session's window.
inline bool until_changed(const std::filesystem::path &dir, const std::function<bool()> &pred,
                          int timeout_ms = 10000) {
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0 || inotify_add_watch(fd, dir.c_str(),
                                    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        if (fd >= 0)
            close(fd);
        return pred();
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool held;
    while (!(held = pred())) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) == 0)
            break;
        char events[4096];
        while (read(fd, events, sizeof events) > 0) {}
    }
    if (!held)
        held = pred();
    close(fd);
    return held;
}

// A directory the unprivileged user owns, for sockets and files it writes.
struct UserDir : TempDir {
    explicit UserDir(std::string_view stem, User who = {}) : TempDir(stem) {
        if (geteuid() == 0 && chown(path.c_str(), who.uid, who.gid) != 0)
            throw std::runtime_error("chown " + path.string());
        std::filesystem::permissions(path, std::filesystem::perms(0700));
    }
};

// The argument vector of a pane or window that reads raw (no echo, no
// line editing, no signals, no ^V) and appends every byte to the file,
// after it marks itself ready with the file ".ready" beside it. The shell
// stays the pane's or window's program, cat under it (the exit keeps sh
// from exec'ing its last command), so that the program a ready file marks
// no longer changes: in the midst of an exec /proc shows a program without
// its environment, and a screen window's program is known by it.
inline std::vector<std::string> raw_reader(const std::filesystem::path &file) {
    std::string f = file.string();
    return {"sh", "-c",
            "stty raw -echo -iexten && : >'" + f + ".ready' && cat >>'" + f + "'; exit"};
}

// A tmux server of the test's own, with a client attached on a
// pseudo-terminal of the given size; its first session "t" has one window
// whose pane runs the first command.
struct TmuxServer {
    UserDir dir{"tmux"};
    std::string sock = (dir.path / "sock").string();
    std::string path;  // PATH of the server, and so of its panes and popups
    std::unique_ptr<PtyRun> client;

    TmuxServer(const std::vector<std::string> &first, int cols = 80, int rows = 24,
               std::string bindir = "") {
        path = (bindir.empty() ? "" : bindir + ":") + "/usr/local/bin:/usr/bin:/bin";
        std::vector<std::string> argv = {
            "new-session",           "-d", "-s", "t", "-x", std::to_string(cols), "-y",
            std::to_string(rows - 1)};
        argv.insert(argv.end(), first.begin(), first.end());
        Answer a = tmux(argv);
        if (a.status != 0)
            throw std::runtime_error("tmux new-session: " + a.out);
        client = std::make_unique<PtyRun>(
            std::vector<std::string>{"tmux", "-S", sock, "attach", "-t", "t"}, cols, rows);
        client->env("PATH", path).env("LC_ALL", "C.UTF-8").unprivileged().start();
        if (!client->waitFor([&] {
                return chomp(tmux({"list-clients", "-F", "#{client_tty}"}).out) != "";
            }))
            throw std::runtime_error("tmux client did not attach: " + client->screen());
    }
    ~TmuxServer() { tmux({"kill-server"}); }

    // A tmux command on this server, as the unprivileged user. The server
    // and its panes get a UTF-8 locale and a shell whatever the test was
    // started with: without SHELL tmux takes the user's login shell for its
    // panes, and the unprivileged user's is nologin (vim then refuses `:!`).
    Answer tmux(std::vector<std::string> args) const {
        args.insert(args.begin(), {"tmux", "-S", sock, "-f", "/dev/null"});
        return runas(args,
                     {{"PATH", path}, {"TMUX", ""}, {"SHELL", "/bin/sh"}, {"LC_ALL", "C.UTF-8"}});
    }
    // A format expanded for a target.
    std::string show(const std::string &target, const std::string &format) const {
        return chomp(tmux({"display-message", "-p", "-t", target, format}).out);
    }
    // TMUX as a program on this server finds it in its environment.
    std::string tmux_var() const { return sock + "," + show("t:", "#{pid}") + ",0"; }
    // A new window (not made current) running argv; its pane's id. The
    // session is named "t:", since a bare "t" is first taken as the start
    // of a window's name, and tmux names a window after its pane's program
    // ("tmux" itself, seen before the pane's exec).
    std::string window(const std::vector<std::string> &argv) const {
        std::vector<std::string> args = {"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "t:"};
        args.insert(args.end(), argv.begin(), argv.end());
        return chomp(tmux(args).out);
    }
    // Pumps the client until the predicate holds.
    bool until(const std::function<bool()> &pred, int timeout_ms = 10000) {
        return client->waitFor(pred, timeout_ms);
    }
};

// A GNU screen session of the test's own, detached, its window 0 running
// argv, its configuration file config; SCREENDIR names its socket
// directory, and more variables go to it and every command on it; run as
// the user.
struct ScreenSession {
    User who;
    UserDir dir{"screen", who};
    std::string sockets = (dir.path / "sockets").string();
    std::string name;
    std::string sty;  // PID.NAME
    std::vector<std::pair<std::string, std::string>> more;

    ScreenSession(std::string session, const std::vector<std::string> &argv,
                  const std::string &config = "/dev/null",
                  std::vector<std::pair<std::string, std::string>> extra = {}, User user = {})
        : who(user), name(std::move(session)), more(std::move(extra)) {
        std::filesystem::create_directory(sockets);
        if (geteuid() == 0 && chown(sockets.c_str(), who.uid, who.gid) != 0)
            throw std::runtime_error("chown " + sockets);
        std::filesystem::permissions(sockets, std::filesystem::perms(0700));
        std::vector<std::string> args = {"screen", "-dmS", name, "-c", config};
        args.insert(args.end(), argv.begin(), argv.end());
        if (runas(args, vars(), who).status != 0)
            throw std::runtime_error("screen -dmS failed");
        // screen -dm can return before the session's socket is made.
        until_changed(sockets, [&] {
            std::string ls = runas({"screen", "-ls", name}, vars(), who).out;
            size_t tab = ls.find('\t');
            if (tab != std::string::npos)
                sty = ls.substr(tab + 1, ls.find('\t', tab + 1) - tab - 1);
            return !sty.empty();
        });
    }
    ~ScreenSession() { runas({"screen", "-S", sty, "-X", "quit"}, vars(), who); }

    // The environment of every screen command on this session.
    std::vector<std::pair<std::string, std::string>> vars() const {
        std::vector<std::pair<std::string, std::string>> all = {
            {"SCREENDIR", sockets}, {"HOME", dir.path.string()}, {"STY", ""}, {"SHELL", "/bin/sh"}};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
};
