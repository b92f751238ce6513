// The program as a user runs it from a terminal program nobody here wrote:
// minicom on a pseudo-terminal line whose far end (this test, on the master
// side) plays a remote editor that echoes what it gets. minicom is suspended
// with Ctrl-A J from an interactive shell with job control, the program run
// from that shell, a tagline chosen, and minicom brought back with `fg`.
//
// What the remote sent while minicom was away (its prompt, the echo of the
// line) must wait in the line's input queue for minicom to show, and the
// line must have minicom's settings again, HUPCL included, since minicom
// still had it open.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "remote.h"
#include "testfiles.h"

namespace {

const std::string SHELLPROMPT = "shell$ ";
const std::string GREETING = "Test BBS: message editor ready.";
const std::string EDITPROMPT = "Message text, /S to save:";

// Tagline k of the example WRENLET.TAG in its 60-byte form.
std::string example_tag(int k) {
    std::ifstream in(EXAMPLES_DIR "/WRENLET.TAG", std::ios::binary);
    std::string all{std::istreambuf_iterator<char>(in), {}};
    size_t at = 0;
    for (int i = 1; i < k; ++i)
        at = all.find("\r\n", at) + 2;
    return stored(all.substr(at, all.find("\r\n", at) - at));
}

// The bytes waiting unread in the line's input queue, counted through a
// descriptor of its own that is closed again (a close that is not the last
// one, so harmless).
int waiting(const Remote &remote) {
    int fd = open(remote.slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int n = -1;
    if (fd >= 0 && ioctl(fd, FIONREAD, &n) != 0)
        n = -1;
    if (fd >= 0)
        close(fd);
    return n;
}

// The shell's prompt stands at the start of the cursor's row.
bool atprompt(const PtyRun &run) { return run.row(run.cursorY()).find(SHELLPROMPT) == 0; }

// The row on which a text starts, or 0.
int rowof(const PtyRun &run, const std::string &text) {
    for (int y = 1; y <= run.rows(); ++y)
        if (run.row(y).find(text) != std::string::npos)
            return y;
    return 0;
}

TEST(MinicomE2E, SuspendedMinicomGetsTheRemotesBytesAndItsLineBack) {
    if (access("/usr/bin/minicom", X_OK) != 0)
        GTEST_SKIP() << "minicom is not installed (make test installs it)";
    Remote remote;
    ASSERT_FALSE(remote.slave.empty());
    TempDir home("minicom-home");  // minicom's HOME: it reads no user's files
    PtyRun run({"/bin/bash", "--norc", "--noprofile", "-i"});
    run.cwd(EXAMPLES_DIR)
        .env("HOME", home.path.string())
        .env("PS1", SHELLPROMPT)
        .env("MINICOM", "")
        .env("WRENLET_COM1", remote.slave)
        .start();
    ASSERT_TRUE(waittext(run, remote, SHELLPROMPT)) << run.screen();

    // minicom on the line, the remote's greeting shown.
    run.send("minicom -D " + remote.slave + " -b 2400 -o -c off\r");
    ASSERT_TRUE(waittext(run, remote, "CTRL-A Z for help")) << run.screen();
    remote.say(GREETING + "\r\n");
    ASSERT_TRUE(waittext(run, remote, GREETING)) << run.screen();

    // Ctrl-A J: minicom stops, the shell takes the terminal back.
    run.send("\x01j");
    ASSERT_TRUE(waittext(run, remote, "Stopped")) << run.screen();
    ASSERT_TRUE(waitboth(run, remote, [&] { return atprompt(run); })) << run.screen();
    termios minicoms = remote.settings();
    EXPECT_NE(minicoms.c_cflag & HUPCL, 0u) << "minicom's line hangs up at its last close";

    // The remote prompts while minicom is away; the prompt waits unread.
    std::string prompt = EDITPROMPT + "\r\n";
    remote.say(prompt);
    ASSERT_TRUE(waitboth(run, remote, [&] { return waiting(remote) == int(prompt.size()); }));

    // The program from the same shell: tagline 5 goes out, the remote echoes it.
    run.send(std::string(WRENLET_BIN) + " 2400 1\r");
    ASSERT_TRUE(waittext(run, remote, "-> __ <--")) << run.screen();
    std::string line = sent_line(example_tag(5));
    run.send("5\r");
    ASSERT_TRUE(waitboth(run, remote, [&] { return remote.heard.size() >= line.size(); }))
        << run.screen();
    EXPECT_EQ(remote.heard, line);
    run.send("echo status=$?\r");
    ASSERT_TRUE(waittext(run, remote, "status=0")) << run.screen();
    EXPECT_EQ(waiting(remote), int(prompt.size() + line.size()));
    expect_port_as_found(minicoms, remote.settings(), PORTWHOLE);

    // fg: minicom shows the prompt and, under it, the echo of the line.
    run.send("fg\r");
    ASSERT_TRUE(waittext(run, remote, std::string(SENTBANNER) + example_tag(5).substr(0, 40)))
        << run.screen();
    int y = rowof(run, EDITPROMPT);
    ASSERT_GT(y, 0) << run.screen();
    EXPECT_EQ(run.text(1, y + 1, 78), std::string(SENTBANNER) + example_tag(5)) << run.screen();
    EXPECT_LT(rowof(run, GREETING), y) << run.screen();

    // Ctrl-A Q leaves minicom without a reset; the shell ends.
    run.send("\x01q");
    ASSERT_TRUE(waittext(run, remote, "Leave without reset")) << run.screen();
    run.send("\r");
    ASSERT_TRUE(waitboth(run, remote, [&] { return atprompt(run); })) << run.screen();
    run.send("exit\r");
    EXPECT_EQ(run.wait(), 0);
}

}  // namespace
