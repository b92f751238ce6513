// The program beside terminal programs nobody here wrote, each holding a
// live call on a pseudo-terminal line whose far end (this test, on the
// master side) plays a remote that echoes what it gets:
//
// - cu, in one window, reads its line with blocking reads; the program runs
//   in a second window. cu must keep the call through the picker (a read
//   that ended would hang it up), show what the remote sends meanwhile and
//   the echo of the tagline, and have its line as it set it afterwards.
// - GNU screen holds its line for exclusive use (TIOCEXCL): an ordinary
//   user's run says so at start, before any picker, and leaves the line
//   alone; root, whom TIOCEXCL does not stop, sends beside screen.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "remote.h"
#include "testfiles.h"

namespace {

const std::string GREETING = "Test BBS: message editor ready.";
const std::string TAGLINE = "Typed in the middle of a call.";

// A directory with a one-tagline WRENLET.TAG, readable by anyone.
struct TagDir : OneTagDir {
    TagDir() : OneTagDir("termprogs", TAGLINE) {}
};

// The program in a window of its own on the line, its picker open.
void start_picker(PtyRun &run, Remote &remote, const TagDir &dir) {
    run.cwd(dir.path.string()).env("WRENLET_COM1", remote.slave).start();
    ASSERT_TRUE(waittext(run, remote, "-> __ <--")) << run.screen();
}

TEST(CuE2E, CuKeepsItsCallThroughThePickerAndGetsTheEcho) {
    if (access("/usr/bin/cu", X_OK) != 0)
        GTEST_SKIP() << "cu is not installed (make test installs it)";
    Remote remote;
    ASSERT_FALSE(remote.slave.empty());
    TempDir home("cu-home");
    PtyRun cu({"/usr/bin/cu", "-l", remote.slave, "-s", "9600"});
    cu.env("HOME", home.path.string()).start();
    ASSERT_TRUE(waittext(cu, remote, "Connected.")) << cu.screen();
    remote.say(GREETING + "\r\n");
    ASSERT_TRUE(waittext(cu, remote, GREETING)) << cu.screen();
    termios cus = remote.settings();
    EXPECT_NE(cus.c_cc[VMIN], 0) << "cu's reads block";

    TagDir dir;
    PtyRun run({WRENLET_BIN, "9600", "1"});
    start_picker(run, remote, dir);
    expect_port_as_found(cus, remote.settings(), PORTWHOLE);
    remote.say("Still there?\r\n");
    EXPECT_TRUE(waittext(cu, remote, "Still there?")) << cu.screen();
    EXPECT_EQ(cu.screen().find("Disconnected"), std::string::npos) << cu.screen();

    std::string line = sent_line(TAGLINE);
    run.send("1\r");
    ASSERT_TRUE(run.waitFor([&] {
        while (remote.pump()) {}
        return remote.heard.size() >= line.size();
    })) << run.screen();
    EXPECT_EQ(remote.heard, line);
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
    EXPECT_TRUE(waittext(cu, remote, std::string(SENTBANNER) + TAGLINE)) << cu.screen();
    expect_port_as_found(cus, remote.settings(), PORTWHOLE);

    remote.say("Carrier still up.\r\n");
    EXPECT_TRUE(waittext(cu, remote, "Carrier still up.")) << cu.screen();
    EXPECT_EQ(cu.screen().find("Disconnected"), std::string::npos) << cu.screen();
    cu.send("\r~.");
    EXPECT_TRUE(waittext(cu, remote, "Disconnected.")) << cu.screen();
    EXPECT_EQ(cu.wait(), 0);
}

TEST(ScreenE2E, ExclusiveLineIsSaidAtStartAndTheLineLeftAlone) {
    if (access("/usr/bin/screen", X_OK) != 0)
        GTEST_SKIP() << "GNU screen is not installed (make test installs it)";
    Remote remote;
    ASSERT_FALSE(remote.slave.empty());
    remote.echo = false;  // screen's line echoes what the remote sends
    TempDir home("screen-home"), sockets("screen-sockets");
    PtyRun screen({"/usr/bin/screen", remote.slave, "9600"});
    screen.env("HOME", home.path.string()).env("SCREENDIR", sockets.path.string()).start();
    // screen has the line once it has set it up (raw: no canonical input),
    // which empties its input queue.
    ASSERT_TRUE(screen.waitFor([&] {
        return remote.held() && screen.altScreen() && !(remote.settings().c_lflag & ICANON);
    })) << screen.screen();
    remote.say(GREETING + "\r\n");
    ASSERT_TRUE(waittext(screen, remote, GREETING)) << screen.screen();
    termios screens = remote.settings();

    // As an ordinary user: refused at start, one line, the caller's screen
    // as it stood.
    TagDir dir;
    const std::string caller = "caller$ wrenlet 9600 1";
    PtyRun user({WRENLET_BIN, "9600", "1"});
    user.cwd(dir.path.string())
        .env("WRENLET_COM1", remote.slave)
        .before(caller + "\n")
        .unprivileged()
        .start();
    EXPECT_EQ(user.wait(), 100);
    EXPECT_EQ(user.output(), caller + "\r\nwrenlet: nothing sent: COM1 (" + remote.slave +
                                 "): is held for exclusive use by another program (GNU screen "
                                 "does this); call through one that shares the line instead, "
                                 "such as minicom, picocom, tio or cu\r\n");
    expect_port_as_found(screens, remote.settings(), PORTWHOLE);
    while (remote.pump()) {}
    EXPECT_EQ(remote.heard.find(SENTBANNER), std::string::npos) << "sent through screen's line";

    // Root opens a line held for exclusive use all the same, and sends
    // beside screen, which shows the echo and has its line back.
    if (geteuid() == 0) {
        PtyRun root({WRENLET_BIN, "9600", "1"});
        start_picker(root, remote, dir);
        root.send("1\r");
        std::string line = sent_line(TAGLINE);
        ASSERT_TRUE(root.waitFor([&] {
            while (remote.pump()) {}
            return remote.heard.find(line) != std::string::npos;
        })) << root.screen();
        EXPECT_EQ(root.wait(), 0);
        remote.say(line);  // the board's echo
        EXPECT_TRUE(waittext(screen, remote, std::string(SENTBANNER) + TAGLINE)) << screen.screen();
        expect_port_as_found(screens, remote.settings(), PORTWHOLE);
    }

    // Ctrl-A k y: screen kills its window and ends.
    screen.send("\x01k");
    ASSERT_TRUE(waittext(screen, remote, "Really kill this window")) << screen.screen();
    screen.send("y");
    EXPECT_EQ(screen.wait(), 0);
}

}  // namespace
