// wrenlet --list end to end: four ports on a missing device, a regular file,
// a pseudo-terminal held by a process the user can see, and one the user may
// not open; run unprivileged, on a terminal and with no terminal at all, the
// same lines and status 0, the line's settings untouched.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

extern "C" char **environ;

// The program's standard output with no terminal anywhere (standard input
// /dev/null, output a pipe, a session of its own), run unprivileged with
// the variables added; its exit status in status.
std::string without_terminal(const std::vector<std::string> &vars, int &status) {
    int out[2];
    if (pipe(out) != 0)
        return "";
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string name = std::string(*e).substr(0, std::string(*e).find('='));
        if (std::none_of(vars.begin(), vars.end(),
                         [&](const std::string &v) { return v.rfind(name + "=", 0) == 0; }))
            env.push_back(*e);
    }
    env.insert(env.end(), vars.begin(), vars.end());
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bin = reachable(WRENLET_BIN), opt = "--list";
    char *argv[] = {bin.data(), opt.data(), nullptr};
    pid_t child = fork();
    if (child == 0) {
        setsid();
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(null, 2);
        if (!drop_root())
            _exit(127);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(out[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        got.append(buf, size_t(n));
    close(out[0]);
    waitpid(child, &status, 0);
    status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return got;
}

// A process of the unprivileged user holding the device open, that the
// program, as that user, may look at.
struct SeenHolder {
    pid_t pid = -1;
    explicit SeenHolder(const std::string &device) {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            if (!drop_root())
                _exit(1);
            prctl(PR_SET_DUMPABLE, 1);  // its /proc entries are its user's again
            int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
            if (fd >= 0 && write(ready[1], "r", 1) == 1)
                pause();
            _exit(1);
        }
        close(ready[1]);
        char r = 0;
        if (read(ready[0], &r, 1) != 1)
            pid = -1;
        close(ready[0]);
    }
    ~SeenHolder() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(ListE2E, PortsWithTheirDevicesStatesAndHolders) {
    TempDir dir{"list"};
    dir.put("plain", "not a line");
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    SerialPair seen, denied;
    ASSERT_EQ(chmod(seen.slavePath().c_str(), 0666), 0);
    std::string hint;
    if (geteuid() == 0) {
        group *g = getgrnam("dialout");
        ASSERT_NE(g, nullptr) << "no group dialout on this system to give the device";
        ASSERT_EQ(chown(denied.slavePath().c_str(), 0, g->gr_gid), 0);
        ASSERT_EQ(chmod(denied.slavePath().c_str(), 0660), 0);
        hint = dialout_hint(false);
    } else {
        ASSERT_EQ(chmod(denied.slavePath().c_str(), 0), 0);
        hint = std::string("(the device is open to its owner ") + getpwuid(getuid())->pw_name +
               " only)";
    }
    SeenHolder holder(seen.slavePath());
    ASSERT_GT(holder.pid, 0);
    termios found = settings(seen);
    const std::string missing = (dir.path / "ttyUSB0").string();
    const std::string plain = (dir.path / "plain").string();
    PathDir bin(false);  // no sudo on PATH
    std::vector<std::string> vars = {
        "WRENLET_COM1=" + missing, "WRENLET_COM2=" + plain, "WRENLET_COM3=" + seen.slavePath(),
        "WRENLET_COM4=" + denied.slavePath(), "PATH=" + bin.path.string()};

    int status = -1;
    std::string out = without_terminal(vars, status);
    EXPECT_EQ(status, 0);
    // The holder is seen by name and number, and so is this test, which
    // holds the pair's slave too, where the program may look at it (run as
    // the test's own user, not root); /proc lists processes by number.
    // Whether every other process could be looked at depends on the
    // machine, so that tail is cut off.
    std::vector<pid_t> holders = {holder.pid};
    if (geteuid() != 0)
        holders.push_back(getpid());
    std::sort(holders.begin(), holders.end());
    std::string held = "  held by:           ";
    for (size_t k = 0; k < holders.size(); ++k)
        held +=
            (k ? ", " : "") + std::string("list_e2e_test (pid ") + std::to_string(holders[k]) + ")";
    std::string want = "COM1  " + missing +
                       "  (WRENLET_COM1)\n"
                       "  exists:            no: No such file or directory\n"
                       "COM2  " +
                       plain +
                       "  (WRENLET_COM2)\n"
                       "  exists:            yes\n"
                       "  terminal:          no\n"
                       "  opens for writing: not tried: is not a terminal device\n"
                       "COM3  " +
                       seen.slavePath() +
                       "  (WRENLET_COM3)\n"
                       "  exists:            yes\n"
                       "  terminal:          yes\n"
                       "  opens for writing: yes\n" +
                       held;
    EXPECT_EQ(out.substr(0, want.size()), want) << out;
    size_t com4 = out.find("COM4  ");
    ASSERT_NE(com4, std::string::npos) << out;
    std::string wantcom4 = "COM4  " + denied.slavePath() +
                           "  (WRENLET_COM4)\n"
                           "  exists:            yes\n"
                           "  terminal:          cannot tell: it did not open\n"
                           "  opens for writing: no: Permission denied " +
                           hint + "\n  held by:           ";
    EXPECT_EQ(out.substr(com4, wantcom4.size()), wantcom4) << out;

    // On a terminal: the same lines (the terminal's own CR before each LF),
    // no screen of its own.
    PtyRun run({WRENLET_BIN, "--list"}, 120, 40);
    for (const std::string &v : vars)
        run.env(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
    run.unprivileged().start();
    EXPECT_EQ(run.wait(), 0);
    std::string onterm = out;
    for (size_t at = 0; (at = onterm.find('\n', at)) != std::string::npos; at += 2)
        onterm.replace(at, 1, "\r\n");
    EXPECT_EQ(run.output(), onterm);
    expect_port_as_found(found, settings(seen), PORTWHOLE);
}

}  // namespace

namespace fs = std::filesystem;

namespace {

// A pseudo-terminal whose slave nobody holds (only its master is open), with
// a watch on the slave's opens: inotify reports every open of the node, by
// any process, and a look that only stats it reports none.
struct WatchedPty {
    int master = -1, watch = -1;
    std::string slave;
    WatchedPty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave = ptsname(master);
        chmod(slave.c_str(), 0666);  // an unprivileged run may write it
        watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch >= 0 && inotify_add_watch(watch, slave.c_str(), IN_OPEN) < 0) {
            close(watch);
            watch = -1;
        }
    }
    ~WatchedPty() {
        if (watch >= 0)
            close(watch);
        if (master >= 0)
            close(master);
    }
    // The opens seen since the last call; all of them have been queued by
    // the time the opener's open returned.
    int opens() {
        alignas(inotify_event) char buf[4096];
        int n = 0;
        for (ssize_t got; (got = read(watch, buf, sizeof buf)) > 0;)
            for (char *p = buf; p < buf + got;
                 p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
                n += (reinterpret_cast<inotify_event *>(p)->mask & IN_OPEN) != 0;
        return n;
    }
};

TEST(ListE2E, ADeviceNobodyHoldsIsNeverOpened) {
    WatchedPty pty;
    ASSERT_GE(pty.watch, 0) << "no inotify watch on the pseudo-terminal";
    // The watch itself sees an open.
    int fd = open(pty.slave.c_str(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(pty.opens(), 1) << "the watch does not see opens";

    int status = -1;
    std::string out = without_terminal({"WRENLET_COM1=" + pty.slave}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pty.opens(), 0) << "a device that nobody holds was opened";
    std::string want = "COM1  " + pty.slave +
                       "  (WRENLET_COM1)\n"
                       "  exists:            yes\n"
                       "  terminal:          yes\n"
                       "  opens for writing: yes, by its modes (not opened: no program was seen "
                       "holding it)\n"
                       "  held by:           ";
    EXPECT_EQ(out.substr(0, want.size()), want) << out;

    // One this user may not write is said so, still unopened.
    std::string hint;
    if (geteuid() == 0) {
        group *g = getgrnam("dialout");
        ASSERT_NE(g, nullptr) << "no group dialout on this system to give the device";
        ASSERT_EQ(chown(pty.slave.c_str(), 0, g->gr_gid), 0);
        ASSERT_EQ(chmod(pty.slave.c_str(), 0660), 0);
        hint = dialout_hint(false);
    } else {
        ASSERT_EQ(chmod(pty.slave.c_str(), 0), 0);
        hint = std::string("(the device is open to its owner ") + getpwuid(getuid())->pw_name +
               " only)";
    }
    PathDir bin(false);
    out = without_terminal({"WRENLET_COM1=" + pty.slave, "PATH=" + bin.path.string()}, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pty.opens(), 0) << "a device that nobody holds was opened";
    want = "COM1  " + pty.slave +
           "  (WRENLET_COM1)\n"
           "  exists:            yes\n"
           "  terminal:          yes\n"
           "  opens for writing: no: Permission denied " +
           hint + "\n  held by:           ";
    EXPECT_EQ(out.substr(0, want.size()), want) << out;
    ASSERT_EQ(chmod(pty.slave.c_str(), 0666), 0);

    // Held by a process the program can see, it may be opened as a run
    // opens it: its line is up already.
    SeenHolder holder(pty.slave);
    ASSERT_GT(holder.pid, 0);
    pty.opens();
    out = without_terminal({"WRENLET_COM1=" + pty.slave}, status);
    EXPECT_EQ(status, 0);
    want = "COM1  " + pty.slave +
           "  (WRENLET_COM1)\n"
           "  exists:            yes\n"
           "  terminal:          yes\n"
           "  opens for writing: yes\n"
           "  held by:           list_e2e_test (pid " +
           std::to_string(holder.pid) + ")";
    EXPECT_EQ(out.substr(0, want.size()), want) << out;
}

TEST(ListE2E, TheMachinesSerialDevicesAndTheDefaultsFollow) {
    int status = -1;
    std::string out = without_terminal(
        {"WRENLET_BAUD=2400", "WRENLET_PORT=1", "WRENLET_TAGS=/srv/tags dir"}, status);
    EXPECT_EQ(status, 0);
    size_t machine = out.find("Serial devices of this machine:");
    ASSERT_NE(machine, std::string::npos) << out;
    EXPECT_LT(out.find("COM4  "), machine) << out;
    EXPECT_NE(out.find("Defaults:\n"
                       "  WRENLET_BAUD:      \"2400\" (BAUD 2400 when the command line has none)\n"
                       "  WRENLET_PORT:      \"1\" (PORT 1 when the command line has none)\n"
                       "  WRENLET_TAGS:      \"/srv/tags dir\" (the tag files' directory)\n",
                       machine),
              std::string::npos)
        << out;
    // Each ttyS listed has a UART behind it, as sysfs says; each is judged
    // as a port is.
    for (size_t at = out.find("\n/dev/ttyS", machine); at != std::string::npos;
         at = out.find("\n/dev/ttyS", at + 1)) {
        std::string name = out.substr(at + 6, out.find('\n', at + 1) - at - 6);
        SCOPED_TRACE(name);
        std::ifstream type("/sys/class/tty/" + name + "/type");
        std::string t;
        if (type >> t) {
            EXPECT_NE(t, "0");
        }
        const std::string exists = "  exists:            yes\n";
        EXPECT_EQ(out.substr(out.find('\n', at + 1) + 1, exists.size()), exists) << out;
    }
}

// Each send target is labelled by its kind, "screen" alone included.
TEST(ListE2E, TargetsAreLabelledByTheirKind) {
    PtyRun run({WRENLET_BIN, "--list"}, 120, 40);
    run.env("WRENLET_COM1", "screen")
        .env("WRENLET_COM2", "screen:bbs/0")
        .env("WRENLET_COM3", "tmux")
        .env("WRENLET_COM4", "tmux:%9")
        .env("TMUX", "")
        .env("STY", "")
        .start();
    EXPECT_EQ(run.wait(), 0);
    const std::string &out = run.output();
    const std::pair<const char *, const char *> table[] = {
        {"COM1  screen  (WRENLET_COM1)\r\n", "  screen window:"},
        {"COM2  screen:bbs/0  (WRENLET_COM2)\r\n", "  screen window:"},
        {"COM3  tmux  (WRENLET_COM3)\r\n", "  tmux pane:"},
        {"COM4  tmux:%9  (WRENLET_COM4)\r\n", "  tmux pane:"},
    };
    for (auto [head, label] : table) {
        size_t at = out.find(head);
        ASSERT_NE(at, std::string::npos) << head << out;
        EXPECT_EQ(out.compare(at + std::strlen(head), std::strlen(label), label), 0) << out;
    }
}

// The tag file a run would load, last: found or not, its lines, line ends
// and charset, and the charsets' variables among the defaults.
TEST(ListE2E, TheTagFileAndItsFormatEnd) {
    TempDir tags("list-tags");
    fs::permissions(tags.path, fs::perms(0755));
    std::string many;
    for (int k = 1; k <= 100; ++k)
        many += "line\n";
    struct Case {
        const char *what;
        const char *bytes;  // null: no tag file
        std::string charset;
        std::string report;
    };
    const std::string at = "WRENLET.TAG in " + tags.path.string();
    const Case cases[] = {
        {"none", nullptr, "",
         "  WRENLET.TAG:       not found: " + at + " (cannot open: No such file or directory)\n"},
        {"DOS", "Caf\x82\r\nbar\r\n", "",
         "  WRENLET.TAG:       found: " + at +
             "\n  lines:             2\n  line ends:         CR LF\n"
             "  charset:           code page 437 (by its bytes)\n"},
        {"nano's", "Café\n", "",
         "  WRENLET.TAG:       found: " + at +
             "\n  lines:             1\n  line ends:         LF\n"
             "  charset:           UTF-8 (by its bytes)\n"},
        {"forced, of 100 lines", many.c_str(), "cp437",
         "  WRENLET.TAG:       found: " + at +
             "\n  lines:             more than 99 (the first 99 are shown)\n"
             "  line ends:         LF\n  charset:           code page 437 (WRENLET_CHARSET)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(tags.path / "WRENLET.TAG");
        if (c.bytes)
            write_file(tags.path / "WRENLET.TAG", c.bytes);
        int status = -1;
        std::string out =
            without_terminal({"WRENLET_TAGS=" + tags.path.string(), "WRENLET_CHARSET=" + c.charset,
                              "WRENLET_LINE_CHARSET=utf-8"},
                             status);
        EXPECT_EQ(status, 0);
        EXPECT_NE(out.find("  WRENLET_LINE_CHARSET: \"utf-8\" (the line gets UTF-8)\n"
                           "Tag file:\n" +
                           c.report),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.substr(out.size() - c.report.size()), c.report) << "the report's end";
    }
}

}  // namespace
