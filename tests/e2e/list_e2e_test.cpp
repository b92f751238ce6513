// wrenlet --list end to end: four ports on a missing device, a regular file,
// a pseudo-terminal held by a process the user can see, and one the user may
// not open; run unprivileged, on a terminal and with no terminal at all, the
// same lines and status 0, the line's settings untouched.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "testfiles.h"

namespace {

extern "C" char **environ;

// The program's standard output with no terminal anywhere (standard input
// /dev/null, output a pipe, a session of its own), run unprivileged with
// the variables added; its exit status in status.
std::string withoutterminal(const std::vector<std::string> &vars, int &status) {
    int out[2];
    if (pipe(out) != 0)
        return "";
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.push_back(*e);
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
        hint =
            "(the device belongs to group dialout: sudo usermod -aG dialout $USER, then log "
            "in again)";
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
    std::vector<std::string> vars = {"WRENLET_COM1=" + missing, "WRENLET_COM2=" + plain,
                                     "WRENLET_COM3=" + seen.slavePath(),
                                     "WRENLET_COM4=" + denied.slavePath()};

    int status = -1;
    std::string out = withoutterminal(vars, status);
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
