// Two instances of the program on one line, each with its picker open: the
// second's send waits while the first has the line taken, then keeps the
// line's own settings as found, not the first's, and the line ends as it
// was before either ran. The far end holds the first's send with XOFF, so
// that the second surely comes while the first has the line.
#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "testfiles.h"

namespace {

// Whether a process waits in poll on nothing but the clock, as the send
// does while another instance has the line.
bool waiting_for_line(pid_t pid) {
    unsigned long long a[6] = {};
    return syscall_of(pid, a) == SYS_poll && a[0] == 0 && a[1] == 0;
}

// The output speed on the line now.
speed_t speedof(const SerialPair &pair) {
    termios t = settings(pair);
    return cfgetospeed(&t);
}

TEST(InstancesE2E, SecondSendWaitsAndKeepsTheLinesOwnSettings) {
    TempDir dir{"instances"};
    write_tagfile(dir.path / "WRENLET.TAG", {"From the first.", "From the second."});
    SerialPair pair;
    termios t = settings(pair);
    t.c_iflag |= IXON | ICRNL;
    t.c_oflag |= OPOST | ONLCR;
    t.c_cflag |= HUPCL;
    cfsetospeed(&t, B9600);
    cfsetispeed(&t, B9600);
    ASSERT_EQ(tcsetattr(pair.master(), TCSANOW, &t), 0);
    termios found = settings(pair);

    PtyRun first({WRENLET_BIN, "50", "1"}), second({WRENLET_BIN, "2400", "1"});
    for (PtyRun *run : {&first, &second}) {
        run->cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).start();
        ASSERT_TRUE(run->waitText("-> __ <--")) << run->screen();
    }
    expect_port_as_found(found, settings(pair), PORTWHOLE);

    pair.send("\x13");  // XOFF: the first's send waits with the line taken
    ASSERT_TRUE(first.waitFor([&] { return output_stopped(pair); }));
    first.send("1\r");
    ASSERT_TRUE(first.waitFor([&] { return speedof(pair) == B50; })) << "the first never sent";
    termios firsts = settings(pair);
    second.send("2\r");
    ASSERT_TRUE(second.waitFor([&] { return waiting_for_line(second.pid()); }))
        << "the second did not wait for the line";
    expect_port_as_found(firsts, settings(pair), PORTWHOLE);

    pair.send("\x11");  // XON
    EXPECT_EQ(pair.read(160), sent_line("From the first.") + sent_line("From the second."));
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
    expect_restored(first);
    expect_restored(second);
    expect_port_as_found(found, settings(pair), PORTWHOLE);
}

// A stop asked of the second while it waits for the line is held through
// its send and pause (the line taken) and never carried out: the program
// ends with its send done instead of stopping with the line at its settings.
TEST(InstancesE2E, StopAskedWhileWaitingForTheLineWaitsPastTheSend) {
    TempDir dir{"instances"};
    write_tagfile(dir.path / "WRENLET.TAG", {"From the first.", "From the second."});
    SerialPair pair;
    termios t = settings(pair);
    t.c_iflag |= IXON;
    ASSERT_EQ(tcsetattr(pair.master(), TCSANOW, &t), 0);
    termios found = settings(pair);
    PtyRun first({WRENLET_BIN, "50", "1"}), second({WRENLET_BIN, "2400", "1"});
    second.jobControl();
    for (PtyRun *run : {&first, &second}) {
        run->cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).start();
        ASSERT_TRUE(run->waitText("-> __ <--")) << run->screen();
    }
    pair.send("\x13");
    ASSERT_TRUE(first.waitFor([&] { return output_stopped(pair); }));
    first.send("1\r");
    ASSERT_TRUE(first.waitFor([&] { return speedof(pair) == B50; })) << "the first never sent";
    second.send("2\r");
    ASSERT_TRUE(second.waitFor([&] { return waiting_for_line(second.pid()); }))
        << "the second did not wait for the line";
    second.signal(SIGTSTP);
    pair.send("\x11");
    EXPECT_EQ(pair.read(160), sent_line("From the first.") + sent_line("From the second."));
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0) << "the second stopped with the line taken";
    // The terminal was given back once, at the end: no stop was begun.
    const std::string &out = second.output();
    size_t left = out.find("\x1b[?1049l");
    EXPECT_NE(left, std::string::npos);
    EXPECT_EQ(out.find("\x1b[?1049l", left + 1), std::string::npos) << "a stop was begun";
    expect_port_as_found(found, settings(pair), PORTWHOLE);
}

}  // namespace
