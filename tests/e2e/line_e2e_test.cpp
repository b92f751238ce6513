// The serial line end to end: the real program with COM1 on a device that is
// a line (a pseudo-terminal pair at 115200), on devices that are none (its
// own terminal, a pseudo-terminal master, /dev/null), and on a line that
// never drains. A refusal or a stall is reported after the screen is back,
// with the reason, and nothing reaches the wrong device.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "testfiles.h"

namespace {

const std::string TAGLINE = "Sent down a line that is a line.";

// A directory of its own holding a one-tagline WRENLET.TAG.
struct TagDir : TempDir {
    TagDir() : TempDir("line") { write_tagfile(path / "WRENLET.TAG", {TAGLINE}); }
};

// Starts the program on COM1 at the device and waits for the picker.
void startwith(PtyRun &run, const TagDir &dir, const std::string &device) {
    run.cwd(dir.path.string()).env("WRENLET_COM1", device).start();
    ASSERT_TRUE(run.waitText("-> __ <--") && run.waitQuiet(100)) << run.screen();
}

// The program ended with the status, its terminal as found, and the report
// line written, standing on the caller's screen.
void expectreport(PtyRun &run, int status, const std::string &report) {
    EXPECT_EQ(run.wait(), status);
    expectrestored(run);
    EXPECT_NE(run.output().find(report + "\r\n"), std::string::npos) << run.screen();
    EXPECT_NE(run.screen().find(report.substr(0, 40)), std::string::npos) << run.screen();
}

TEST(LineE2E, At115200TheLineRunsAt115200) {
    TagDir dir;
    SerialPair pair;
    PtyRun run({WRENLET_BIN, "115200", "1"});
    startwith(run, dir, pair.slavePath());
    EXPECT_EQ(run.text(1, 24, 19), "│ Baud Rate:115200│");
    EXPECT_EQ(run.text(1, 25, 19), "╘═════════════════╧");
    termios t = settings(pair);
    EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));
    run.send("1\r");
    EXPECT_EQ(pair.read(80), sent_line(TAGLINE));
    EXPECT_EQ(run.wait(), 0);
}

struct REFUSAL {
    const char *device;
    const char *reason;
};

// The program's own terminal (by two names), a pseudo-terminal master, and
// a device that is no terminal.
// clang-format off
const REFUSAL REFUSALS[] = {
    {"/dev/tty", "is the terminal this program runs on"},
    {"/proc/self/fd/0", "is the terminal this program runs on"},
    {"/dev/ptmx", "is a pseudo-terminal master, not a line"},
    {"/dev/null", "is not a terminal device"},
};
// clang-format on

TEST(LineE2E, WhatIsNoSerialLineIsRefusedWithItsReason) {
    for (const REFUSAL &r : REFUSALS) {
        SCOPED_TRACE(r.device);
        TagDir dir;
        PtyRun run({WRENLET_BIN, "2400", "1"});
        startwith(run, dir, r.device);
        run.send("1\r");
        expectreport(run, 100,
                     std::string("wrenlet: nothing sent: COM1 (") + r.device + "): " + r.reason);
        EXPECT_EQ(run.output().find(SENTBANNER), std::string::npos)
            << "the line reached the terminal";
    }
}

// Fills a line's output queue until the far end, which reads nothing, takes
// no more for a tenth of a second.
void fill(const std::string &device) {
    int fd = open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'q');
    pollfd room{fd, POLLOUT, 0};
    for (int idle = 0; idle < 100;) {
        if (write(fd, block.data(), block.size()) > 0)
            idle = 0;
        else if (poll(&room, 1, 100) != 1)
            break;
        else
            ++idle;
    }
    close(fd);
}

TEST(LineE2E, ALineThatNeverDrainsIsGivenUpAndReported) {
    TagDir dir;
    SerialPair pair;
    PtyRun run({WRENLET_BIN, "2400", "1"});
    startwith(run, dir, pair.slavePath());
    fill(pair.slavePath());
    run.send("1\r");
    expectreport(run, 100,
                 "wrenlet: nothing sent: COM1 (" + pair.slavePath() +
                     "): the line did not drain within 1.3 seconds");
}

}  // namespace
