// The serial unit on pseudo-terminal pairs: port 1 names the slave through
// WRENLET_COM1, and the master side reads what goes out on the line and
// plays the far end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "async.h"
#include "halt.h"
#include "scripted.h"
#include "termios2.h"
#include "testfiles.h"

namespace {

// A line of '=' as the line sends it, CR LF not yet added.
const std::string RULE = std::string(SENTBANNER) + std::string(STOREDLEN, '=');

const char TAGTEXT[] = "Tabs\tbells\a, a\nnewline and \xB0\xCD go as they are.";

// The line settings of a device.
termios settings_of(int fd) {
    termios t{};
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    return t;
}

// The output speed in effect on a device.
uint32_t ospeedof(int fd) {
    uint32_t ispeed = 0, ospeed = 0;
    EXPECT_TRUE(READLINESPEED(fd, ispeed, ospeed));
    EXPECT_EQ(ispeed, ospeed);
    return ospeed;
}

// A line's whole settings: every termios field and both speeds in baud.
struct LINE {
    termios t{};
    uint32_t ispeed = 0, ospeed = 0;
};

LINE lineof(int fd) {
    LINE l;
    l.t = settings_of(fd);
    READLINESPEED(fd, l.ispeed, l.ospeed);
    return l;
}

// How two lines' settings differ, field by field; "" when they are the same.
std::string changes(const LINE &want, const LINE &got) {
    std::string d;
    if (got.t.c_iflag != want.t.c_iflag)
        d += " c_iflag";
    if (got.t.c_oflag != want.t.c_oflag)
        d += " c_oflag";
    if (got.t.c_lflag != want.t.c_lflag)
        d += " c_lflag";
    if (got.t.c_cflag != want.t.c_cflag)
        d += " c_cflag";
    if (got.t.c_line != want.t.c_line)
        d += " c_line";
    for (int i = 0; i < NCCS; ++i)
        if (got.t.c_cc[i] != want.t.c_cc[i])
            d += " c_cc[" + std::to_string(i) + "]";
    if (got.ispeed != want.ispeed)
        d += " input speed";
    if (got.ospeed != want.ospeed)
        d += " output speed";
    return d;
}

// Writes all the bytes to a descriptor (the far end's side).
void put_far(int fd, const std::string &bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// Everything that arrives on fd until it stays quiet (want bytes are given
// two seconds, anything after them a tenth of a second).
std::string arrived(int fd, size_t want) {
    std::string got;
    char buf[512];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, got.size() < want ? 2000 : 100) == 1 && (p.revents & POLLIN)) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    return got;
}

// Runs the body in a child as a user who is not root: nobody when the tests
// run as root (no supplementary groups), else the user running them. The
// child's exit status; 200 when it could not drop root.
int as_unprivileged(const std::function<int()> &body) {
    pid_t child = fork();
    if (child == 0) {
        if (!drop_root())
            _exit(200);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class Serial : public ::testing::Test {
  protected:
    ScriptedConsole console;
    int master = -1;
    int slave = -1;
    std::string device;
    std::optional<ScopedEnv> com1;  // the port table's COM1: the pair's slave

    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        device = ttyname(slave);
        com1.emplace("WRENLET_COM1", device.c_str());
        ASYNC_INIT();
    }

    void TearDown() override {
        CLOSECOM(1);
        com1.reset();
        if (master >= 0)
            close(master);
        close(slave);
    }

    // Opens port 1 for 8N1 at the given rate.
    void openline(int32_t baud = 2400) {
        ASSERT_TRUE(OPENCOM(1, 200, 200));
        COMPARAMS(1, baud, 8, 'N', 1);
        ASSERT_EQ(COMERROR(1), 0);
    }

    // A cooked line as a terminal program may leave it: echo and canonical
    // input, CR to NL on input, XON/XOFF both ways, output processing with
    // NL to CR NL, HUPCL, at 9600.
    void make_cooked() {
        termios t = settings_of(slave);
        t.c_iflag |= ICRNL | IXON | IXOFF | IXANY;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        t.c_cflag |= HUPCL | CLOCAL;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        t.c_cflag &= ~CIBAUD;
        cfsetospeed(&t, B9600);
        cfsetispeed(&t, B9600);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    }
};

struct RATECASE {
    int32_t baud;
    uint16_t divisor;
    uint32_t rate;
};

// clang-format off
const RATECASE RATES[] = {
    {0, 2304, 50},       {-300, 2304, 50},   {110, 1047, 110}, {300, 384, 300},
    {2400, 48, 2400},    {46080, 3, 38400},  {49664, 2, 57600}, {115200, 1, 115200},
    {1000000, 1, 115200}, {1000, 115, 1002}, {250, 461, 250},
};
// clang-format on

TEST_F(Serial, SendRunsAtTheNearestDivisorOf115200) {
    uint32_t found = ospeedof(slave);
    for (const RATECASE &c : RATES) {
        SCOPED_TRACE(c.baud);
        EXPECT_EQ(COMDIVISOR(c.baud), c.divisor);
        openline(c.baud);
        EXPECT_EQ(ospeedof(slave), found) << "set before the send";
        COMWRITELN(1, "x");
        EXPECT_EQ(ospeedof(slave), c.rate);
        CLOSECOM(1);
        EXPECT_EQ(ospeedof(slave), found);
        EXPECT_EQ(COMERROR(1), 0);
        EXPECT_EQ(arrived(master, 3), "x\r\n");
    }
}

TEST_F(Serial, OpenLeavesTheLineAsFound) {
    make_cooked();
    LINE found = lineof(slave);
    put_far(master, "waiting\r");
    int waiting = 0;
    for (int k = 0; k < 200 && waiting == 0; ++k, poll(nullptr, 0, 5))
        ioctl(slave, FIONREAD, &waiting);
    ASSERT_GT(waiting, 0);
    openline(300);
    EXPECT_EQ(changes(found, lineof(slave)), "");
    int after = 0;
    ioctl(slave, FIONREAD, &after);
    EXPECT_EQ(after, waiting);
    CLOSECOM(1);
    EXPECT_EQ(changes(found, lineof(slave)), "");
}

struct FRAMECASE {
    uint8_t wordsize;
    char parity;
    uint8_t stopbits;
    tcflag_t flags;
};

// clang-format off
const FRAMECASE FRAMES[] = {
    {8, 'N', 1, CS8},          {7, 'E', 2, CS7 | PARENB | CSTOPB},
    {5, 'o', 1, CS5 | PARENB | PARODD}, {6, 'N', 2, CS6 | CSTOPB},
    {9, 'X', 3, CS8},
};
// clang-format on

TEST_F(Serial, SendChangesOnlyRateFrameAndOutputProcessing) {
    make_cooked();
    LINE found = lineof(slave);
    for (const FRAMECASE &c : FRAMES) {
        SCOPED_TRACE(testing::Message() << int(c.wordsize) << c.parity << int(c.stopbits));
        ASSERT_TRUE(OPENCOM(1, 200, 200));
        COMPARAMS(1, 2400, c.wordsize, c.parity, c.stopbits);
        COMWRITELN(1, "line");
        LINE send = lineof(slave);
        LINE want = found;
        want.t.c_oflag &= ~tcflag_t(OPOST);
        // A pseudo-terminal keeps 8 data bits without parity; it keeps the
        // rest of the frame as set.
        want.t.c_cflag =
            (found.t.c_cflag & ~(CBAUD | PARODD | CSTOPB)) | B2400 | (c.flags & (PARODD | CSTOPB));
        want.ispeed = want.ospeed = 2400;
        EXPECT_EQ(changes(want, send), "");
        CLOSECOM(1);
        EXPECT_EQ(changes(found, lineof(slave)), "");
        EXPECT_EQ(arrived(master, 6), "line\r\n") << "output processing was on";
    }
}

TEST_F(Serial, PortsOutsideOneToFourDoNothing) {
    for (uint8_t n : {0, 5, 255}) {
        SCOPED_TRACE(int(n));
        EXPECT_FALSE(OPENCOM(n, 200, 200));
        COMPARAMS(n, 2400, 8, 'N', 1);
        COMWRITELN(n, "lost");
        CLOSECOM(n);
        EXPECT_EQ(COMERROR(n), 0);
        EXPECT_EQ(COMDEVICE(n), "");
        EXPECT_EQ(COMLOOK(n).DEVICE, "");
    }
}

TEST_F(Serial, PortTableNamesTheDevices) {
    ScopedEnv com3("WRENLET_COM3", "/dev/ttyUSB0"), com4("WRENLET_COM4", "");
    EXPECT_EQ(COMDEVICE(1), device);
    EXPECT_EQ(COMDEVICE(2), "/dev/ttyS1");
    EXPECT_EQ(COMDEVICE(3), "/dev/ttyUSB0");
    EXPECT_EQ(COMDEVICE(4), "/dev/ttyS3");
}

TEST_F(Serial, SecondOpenOfAnOpenPortIsRefusedAndHarmless) {
    openline();
    EXPECT_FALSE(OPENCOM(1, 200, 200));
    EXPECT_EQ(COMERROR(1), 0);
    COMWRITELN(1, "once");
    EXPECT_EQ(arrived(master, 6), "once\r\n");
}

TEST_F(Serial, ClosedPortIgnoresEveryCall) {
    LINE found = lineof(slave);
    COMPARAMS(1, 1000, 7, 'E', 2);
    COMWRITELN(1, "lost");
    CLOSECOM(1);
    openline();
    CLOSECOM(1);
    COMWRITELN(1, "lost after the close");
    COMPARAMS(1, 1000, 7, 'E', 2);
    EXPECT_EQ(arrived(master, 0), "");
    EXPECT_EQ(changes(found, lineof(slave)), "");
}

TEST_F(Serial, LineGoesOutByteForByteWithCrLf) {
    openline();
    std::string text = std::string(SENTBANNER) + stored(TAGTEXT);
    COMWRITELN(1, text);
    std::string got = arrived(master, 80);
    EXPECT_EQ(got, sent_line(TAGTEXT));
    EXPECT_EQ(got.size(), 80u);
    CLOSECOM(1);
    EXPECT_EQ(COMSENT(1), 80u);
    EXPECT_EQ(COMQUEUED(1), 0u);
    EXPECT_EQ(COMERROR(1), 0);
}

TEST_F(Serial, CloseKeepsWhatASlowReaderHasNotRead) {
    openline(300);
    std::string line = RULE;
    COMWRITELN(1, line);
    CLOSECOM(1);
    EXPECT_EQ(arrived(master, 80), line + "\r\n");
    EXPECT_EQ(COMERROR(1), 0);
}

struct RESTORECASE {
    const char *name;
    uint32_t found;  // the device's speed before the open
    int32_t baud;    // the rate the program sends at
};

// clang-format off
const RESTORECASE RESTORES[] = {
    {"custom speed found, standard set", 1234, 300},
    {"standard speed found, custom set", 9600, 1000},
};
// clang-format on

TEST_F(Serial, CloseRestoresTheSettingsFoundExactly) {
    for (const RESTORECASE &c : RESTORES) {
        SCOPED_TRACE(c.name);
        make_cooked();
        if (c.found != 9600) {
            ASSERT_EQ(SETLINESPEED(slave, c.found, c.found), 0);
        }
        LINE found = lineof(slave);

        ASSERT_TRUE(OPENCOM(1, 200, 200));
        COMPARAMS(1, c.baud, 7, 'E', 2);
        COMWRITELN(1, "bye");
        CLOSECOM(1);

        // This process holds the line: HUPCL stays as found too.
        EXPECT_EQ(changes(found, lineof(slave)), "");
        EXPECT_EQ(ospeedof(slave), c.found);
        EXPECT_EQ(arrived(master, 5), "bye\r\n");
    }
}

// A holder's change of its line while the send has it, made through the
// far end's descriptor as a terminal program makes it through its own.
struct HOLDERCASE {
    const char *name;
    void (*change)(termios &);  // on the line as it stands, in the take
    uint32_t rate;              // a custom rate the holder sets; 0 none
    void (*after)(LINE &);      // the line after the give-back, from that found
};

// The speed codes of a rate in baud, output and input, as termios2 sets
// them (<termios.h> does not name them).
const tcflag_t BOTHERCODES = 0010000 | 0010000 << 16;

// Its settings kept as a pseudo-terminal keeps them: 8 data bits, no parity.
// clang-format off
const HOLDERCASE HOLDERCHANGES[] = {
    {"nothing", [](termios &) {}, 0, [](LINE &) {}},
    {"the rate",
     [](termios &t) { cfsetospeed(&t, B600); cfsetispeed(&t, B600); }, 0,
     [](LINE &l) {
         l.t.c_cflag = (l.t.c_cflag & ~tcflag_t(CBAUD)) | B600;
         l.ispeed = l.ospeed = 600;
     }},
    {"a custom rate", [](termios &) {}, 1234,
     [](LINE &l) {
         l.t.c_cflag = (l.t.c_cflag & ~tcflag_t(CBAUD | CIBAUD)) | BOTHERCODES;
         l.ispeed = l.ospeed = 1234;
     }},
    {"the frame", [](termios &t) { t.c_cflag |= PARENB | PARODD | CSTOPB; }, 0,
     [](LINE &l) { l.t.c_cflag |= PARODD | CSTOPB; }},
    {"output processing",
     [](termios &t) { t.c_oflag |= OPOST | OCRNL; }, 0,
     [](LINE &l) { l.t.c_oflag |= OCRNL; }},
    {"what the send never changes",
     [](termios &t) { t.c_iflag &= ~tcflag_t(IXON); t.c_cc[VMIN] = 0; t.c_cflag &= ~tcflag_t(HUPCL); },
     0,
     [](LINE &l) { l.t.c_iflag &= ~tcflag_t(IXON); l.t.c_cc[VMIN] = 0; l.t.c_cflag &= ~tcflag_t(HUPCL); }},
};
// clang-format on

TEST_F(Serial, GiveBackKeepsWhatTheHolderChangedMeanwhile) {
    for (const HOLDERCASE &c : HOLDERCHANGES) {
        SCOPED_TRACE(c.name);
        make_cooked();
        LINE found = lineof(slave);
        openline(2400);
        COMWRITELN(1, "held");
        ASSERT_EQ(ospeedof(slave), 2400u);
        termios t = settings_of(master);
        c.change(t);
        ASSERT_EQ(tcsetattr(master, TCSANOW, &t), 0);
        if (c.rate != 0) {
            ASSERT_EQ(SETLINESPEED(master, c.rate, c.rate), 0);
        }
        COMGIVEBACK(1);
        LINE want = found;
        c.after(want);
        EXPECT_EQ(changes(want, lineof(slave)), "");
        CLOSECOM(1);
        EXPECT_EQ(changes(want, lineof(slave)), "") << "changed again at the close";
        EXPECT_EQ(arrived(master, 6), "held\r\n");
    }
}

TEST_F(Serial, GiveBackBeforeTheCloseKeepsThePortAndTheTake) {
    make_cooked();
    LINE found = lineof(slave);
    openline(2400);
    COMWRITELN(1, "one");
    COMGIVEBACK(1);
    EXPECT_EQ(changes(found, lineof(slave)), "");
    EXPECT_GT(STOPSHELD, 0) << "stops let go before the close";
    COMWRITELN(1, "two");
    EXPECT_EQ(ospeedof(slave), 2400u) << "written again at the line's own settings";
    CLOSECOM(1);
    EXPECT_EQ(STOPSHELD, 0);
    EXPECT_EQ(changes(found, lineof(slave)), "");
    EXPECT_EQ(arrived(master, 10), "one\r\ntwo\r\n");
    EXPECT_EQ(COMERROR(1), 0);
}

struct HANGUPCASE {
    const char *name;
    bool written;    // a line was written before the hang-up
    bool givenback;  // and the line given back
    int error;       // COMERROR after the close
    bool hung_up;    // COMHUNGUP after it
};

// clang-format off
const HANGUPCASE HANGUPS[] = {
    {"after the give-back", true, true, 0, true},
    {"before the drain", true, false, EIO, false},
    {"with nothing written", false, false, 0, false},
};
// clang-format on

TEST_F(Serial, LineThatHangsUpAfterTheBytesLeftIsNoFailure) {
    for (const HANGUPCASE &c : HANGUPS) {
        SCOPED_TRACE(c.name);
        int far = -1, near = -1;  // a pair of its own, hung up in the case
        ASSERT_EQ(openpty(&far, &near, nullptr, nullptr, nullptr), 0);
        ScopedEnv line("WRENLET_COM1", ttyname(near));
        openline(2400);
        if (c.written) {
            COMWRITELN(1, "whole");
            EXPECT_EQ(arrived(far, 7), "whole\r\n");
        }
        if (c.givenback)
            COMGIVEBACK(1);
        close(far);  // the kernel hangs the slave up
        CLOSECOM(1);
        EXPECT_EQ(COMERROR(1), c.error);
        EXPECT_EQ(COMHUNGUP(1), c.hung_up);
        EXPECT_EQ(COMSENT(1), c.written ? 7u : 0u);
        close(near);
    }
}

TEST_F(Serial, FailedOpensKeepTheirReason) {
    TempDir dir{"wrenlet-serial"};
    dir.put("plain", "keep");
    const std::string file = (dir.path / "plain").string();
    struct CASE {
        const char *path;
        int error;
        const char *reason;
    } cases[] = {
        {"/nonexistent-wrenlet/ttyS9", ENOENT, "No such file or directory"},
        {file.c_str(), ENOTTY, "is not a terminal device"},
        {"/dev/null", ENOTTY, "is not a terminal device"},
        {"/tmp", ENOTTY, "is not a terminal device"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.path);
        ScopedEnv line("WRENLET_COM1", c.path);
        EXPECT_FALSE(OPENCOM(1, 200, 200));
        EXPECT_EQ(COMERROR(1), c.error);
        EXPECT_EQ(COMREASON(1), c.reason);
        COMWRITELN(1, "never written");
        EXPECT_EQ(COMSENT(1), 0u);
    }
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);

    EXPECT_TRUE(OPENCOM(1, 200, 200));
    EXPECT_EQ(COMERROR(1), 0);
    EXPECT_EQ(COMREASON(1), "");
}

// The group the serial devices of Debian belong to, or -1.
gid_t dialout() {
    group *g = getgrnam("dialout");
    return g ? g->gr_gid : gid_t(-1);
}

TEST_F(Serial, DeviceWithoutPermissionNamesItsGroup) {
    // As root the device goes to group dialout, which the unprivileged child
    // is not in; as an ordinary user it is made the user's alone, mode 0.
    // The group's hint runs through sudo where PATH has it, else as root.
    for (bool withsudo : {true, false}) {
        SCOPED_TRACE(withsudo ? "sudo on PATH" : "no sudo on PATH");
        PathDir bin(withsudo);
        ScopedEnv path("PATH", bin.path.c_str());
        std::string want;
        if (geteuid() == 0) {
            if (dialout() == gid_t(-1))
                GTEST_SKIP() << "no group dialout on this system to give the device";
            ASSERT_EQ(chown(device.c_str(), 0, dialout()), 0);
            ASSERT_EQ(chmod(device.c_str(), 0660), 0);
            want = "Permission denied " + dialout_hint(withsudo);
        } else {
            ASSERT_EQ(chmod(device.c_str(), 0), 0);
            passwd *me = getpwuid(getuid());
            ASSERT_NE(me, nullptr);
            want = std::string("Permission denied (the device is open to its owner ") +
                   me->pw_name + " only)";
        }
        int status = as_unprivileged([&] {
            bool refused = !OPENCOM(1, 200, 200) && COMERROR(1) == EACCES;
            COMSTATE st = COMLOOK(1);
            return refused && COMREASON(1) == want && st.EXISTS && !st.OPENED &&
                           st.ERROR == EACCES && st.REASON == want
                       ? 0
                       : 1;
        });
        ASSERT_NE(status, 200) << "cannot drop root here";
        EXPECT_EQ(status, 0) << "wanted: " << want;
    }
}

TEST_F(Serial, LineHeldForExclusiveUseIsBusyWithWhatToDo) {
    ASSERT_EQ(fchmod(slave, 0666), 0);  // open to the unprivileged child but for TIOCEXCL
    ASSERT_EQ(ioctl(slave, TIOCEXCL), 0);
    int status = as_unprivileged([&] {
        return !OPENCOM(1, 200, 200) && COMERROR(1) == EBUSY &&
                       COMREASON(1) ==
                           "is held for exclusive use by another program (GNU screen does this); "
                           "call through one that shares the line instead, such as minicom, "
                           "picocom, tio or cu"
                   ? 0
                   : 1;
    });
    ASSERT_NE(status, 200) << "cannot drop root here";
    EXPECT_EQ(status, 0);
    ioctl(slave, TIOCNXCL);
}

TEST_F(Serial, WriteErrorIsKept) {
    openline();
    close(master);
    master = -1;
    COMWRITELN(1, "the adapter is gone");
    EXPECT_EQ(COMERROR(1), EIO);
    EXPECT_EQ(COMREASON(1), "Input/output error");
    CLOSECOM(1);
}

// ---------------------------------------------------------------- a shared line

// A second descriptor on the line's device, as the terminal program that
// holds the call keeps one: non-blocking, not the controlling terminal.
int share_line(const std::string &device) {
    return open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Sets a device raw, as a terminal program sets its line.
void makeraw(int fd) {
    termios t = settings_of(fd);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

// Waits until the device's input queue holds n bytes (at most two seconds),
// so that they stand there before the next step; the count it holds.
int wait_input(int fd, int n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int have = 0;
    while (ioctl(fd, FIONREAD, &have) == 0 && have < n &&
           std::chrono::steady_clock::now() < deadline)
        poll(nullptr, 0, 1);
    return have;
}

// Fills the line's output from a non-blocking descriptor until the far end,
// which reads nothing, takes no more for a tenth of a second. The bytes queued.
size_t fillline(int fd) {
    std::string block(4096, 'q');
    size_t filled = 0;
    pollfd room{fd, POLLOUT, 0};
    for (int idle = 0; idle < 100;) {
        ssize_t n = write(fd, block.data(), block.size());
        if (n > 0) {
            filled += size_t(n);
            idle = 0;
        } else if (poll(&room, 1, 100) != 1) {
            break;
        } else {
            ++idle;  // room said to be there, none taken
        }
    }
    return filled;
}

// Milliseconds a call takes.
int64_t timed(const std::function<void()> &call) {
    auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

TEST_F(Serial, WhatTheFarEndSendsWaitsUnreadAfterTheRun) {
    makeraw(slave);
    std::string want = "Message text, /S to save:\r\n";
    put_far(master, want);
    ASSERT_EQ(wait_input(slave, int(want.size())), int(want.size()));
    openline();
    put_far(master, "(typed meanwhile)");
    want += "(typed meanwhile)";
    std::string line = RULE;
    COMWRITELN(1, line);
    ASSERT_EQ(arrived(master, 80), line + "\r\n");
    put_far(master, line + "\r\n");  // the remote editor's echo
    want += line + "\r\n";
    ASSERT_EQ(wait_input(slave, int(want.size())), int(want.size()));
    CLOSECOM(1);
    EXPECT_EQ(COMERROR(1), 0);
    EXPECT_EQ(arrived(slave, want.size()), want);
}

TEST_F(Serial, OutputQueuedBeforeTheOpenStillGoes) {
    makeraw(slave);
    int far = share_line(device);
    ASSERT_GE(far, 0);
    size_t filled = fillline(far);
    ASSERT_GT(filled, 4096u) << "the far end's queue is more than what it has read";
    openline();
    CLOSECOM(1);
    EXPECT_EQ(arrived(master, filled).size(), filled);
    close(far);
}

// A process that holds a device open (inherited) until it is let go.
struct Holder {
    pid_t pid = -1;
    int release = -1;
    Holder() {
        int p[2];
        if (pipe(p) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(p[1]);
            char c;
            _exit(read(p[0], &c, 1) < 0 ? 1 : 0);
        }
        close(p[0]);
        release = p[1];
    }
    ~Holder() {
        close(release);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
};

// Runs the body in a child that has a process namespace and a /proc of its
// own (mounted with the options given): it sees only the processes it
// starts, all of them. Its exit status; 201 when no such namespace can be
// made here.
int in_own_processes(const char *procoptions, const std::function<int()> &body) {
    pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0)
            _exit(201);
        pid_t first = fork();  // process 1 of the new namespace
        if (first == 0) {
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, procoptions) != 0)
                _exit(201);
            _exit(body());
        }
        int status = 0;
        waitpid(first, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 202);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// HUPCL after a send on a line found with HUPCL set, in a child: 1 set, 0
// clear, else a failure.
int hupcl_after(const std::string &device) {
    ScopedEnv com1("WRENLET_COM1", device.c_str());
    ASYNC_INIT();
    if (!OPENCOM(1, 200, 200))
        return 3;
    COMPARAMS(1, 1000, 7, 'E', 2);
    COMWRITELN(1, "bye");
    CLOSECOM(1);
    int fd = open(device.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    termios t{};
    if (fd < 0 || tcgetattr(fd, &t) != 0)
        return 4;
    close(fd);
    return (t.c_cflag & HUPCL) ? 1 : 0;
}

TEST_F(Serial, HupclClearedOnlyWhenNoOneElseCanHoldTheLine) {
    make_cooked();
    ASSERT_EQ(fchmod(slave, 0666), 0);
    LINE found = lineof(slave);
    ASSERT_NE(found.t.c_cflag & HUPCL, 0u);
    // Another process holds the line: HUPCL stays.
    {
        Holder holder;
        ASSERT_GT(holder.pid, 0);
        ASSERT_TRUE(OPENCOM(1, 200, 200));
        COMPARAMS(1, 1000, 7, 'E', 2);
        COMWRITELN(1, "bye");
        CLOSECOM(1);
        EXPECT_EQ(changes(found, lineof(slave)), "");
        EXPECT_EQ(arrived(master, 5), "bye\r\n");
    }
    // Every process seen, none holding it but the sender: HUPCL is cleared.
    // (This test's own descriptor lies outside the namespace, unseen.)
    int alone = in_own_processes("", [&] { return hupcl_after(device); });
    if (alone == 201)
        GTEST_SKIP() << "no process namespace of its own can be made here, which the "
                        "look through /proc needs to see every process";
    EXPECT_EQ(alone, 0) << "HUPCL kept though no one else could hold the line";
    LINE cleared = found;
    cleared.t.c_cflag &= ~tcflag_t(HUPCL);
    EXPECT_EQ(changes(cleared, lineof(slave)), "");
    EXPECT_EQ(arrived(master, 5), "bye\r\n");
    make_cooked();
}

TEST_F(Serial, HupclKeptWhenTheHoldersCannotBeSeen) {
    make_cooked();
    ASSERT_EQ(fchmod(slave, 0666), 0);
    if (geteuid() != 0)
        GTEST_SKIP() << "a holder of another user, or a /proc that hides one, needs the "
                        "tests run as root";
    // This test holds the line as root; the sender, unprivileged, may not
    // read root's descriptors.
    EXPECT_EQ(as_unprivileged([&] { return hupcl_after(device); }), 1) << "another user's holder";
    // The holder hidden outright: /proc mounted with hidepid, the sender
    // alone with a holder of another user in a namespace of their own.
    int hidden = in_own_processes("hidepid=invisible", [&] {
        Holder holder;
        return holder.pid > 0 ? as_unprivileged([&] { return hupcl_after(device); }) : 5;
    });
    if (hidden == 201)
        GTEST_SKIP() << "no process namespace of its own can be made here";
    EXPECT_EQ(hidden, 1) << "a holder hidden by hidepid";
    EXPECT_NE(settings_of(slave).c_cflag & HUPCL, 0u);
}

TEST_F(Serial, LookNamesTheHoldersAndGivesUpInTime) {
    Holder holder;
    ASSERT_GT(holder.pid, 0);
    COMSTATE st = COMLOOK(1);
    EXPECT_EQ(st.DEVICE, device);
    EXPECT_TRUE(st.NAMED);
    EXPECT_TRUE(st.EXISTS && st.OPENED && st.TERMINAL && st.USABLE);
    bool seen = false;
    for (int k = 0; k < st.HOLDERS.count && k < MAX_HOLDERS; ++k)
        seen = seen || st.HOLDERS.seen[k].PID == holder.pid;
    EXPECT_TRUE(seen) << "the holder was not found";
    for (int k = 0; k < st.HOLDERS.count && k < MAX_HOLDERS; ++k)
        EXPECT_NE(st.HOLDERS.seen[k].PID, getpid()) << "this process counted as a holder";
    COMSTATE late = COMLOOK(1, 0);
    EXPECT_FALSE(late.HOLDERS.all_seen) << "a look out of time saw everything";
    int alone = in_own_processes("", [&] {
        COMSTATE own = COMLOOK(1);
        return own.HOLDERS.all_seen && own.HOLDERS.count == 0 ? 0 : 1;
    });
    if (alone == 201)
        GTEST_SKIP() << "no process namespace of its own can be made here";
    EXPECT_EQ(alone, 0) << "a namespace with no other process was not seen whole";
}

// A FUSE mount whose server never answers, not even the kernel's first
// request: any question about a file there waits for good (until SIGKILL).
struct StalledMount {
    TempDir dir{"wrenlet-stalled"};
    int fuse = -1;
    bool mounted = false;
    StalledMount() {
        fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0)
            return;
        std::string opts = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
        mounted = mount("wrenlet-stalled", dir.path.c_str(), "fuse", MS_NOSUID | MS_NODEV,
                        opts.c_str()) == 0;
    }
    ~StalledMount() {
        if (mounted)
            umount2(dir.path.c_str(), MNT_DETACH);
        if (fuse >= 0)
            close(fuse);  // aborts the connection: every waiting question fails
    }
};

TEST_F(Serial, LookThroughProcNeverAsksAnotherFilesystem) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a stalled FUSE mount needs root to make";
    StalledMount stalled;
    if (!stalled.mounted)
        GTEST_SKIP() << "no FUSE mount can be made here (/dev/fuse: " << std::strerror(errno)
                     << ")";
    // A process holding the mount's root (O_PATH asks the server nothing),
    // which says so once it does.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        close(slave);  // it holds the mount alone, not the line
        close(master);
        int fd = open(stalled.dir.path.c_str(), O_PATH | O_DIRECTORY);
        if (fd >= 0 && write(ready[1], "r", 1) == 1)
            pause();
        _exit(1);
    }
    ASSERT_GT(holder, 0);
    close(ready[1]);
    char r = 0;
    ASSERT_EQ(read(ready[0], &r, 1), 1) << "the holder could not open the mount";
    close(ready[0]);
    Holder line;  // and one holding the line, to be found
    // The look runs in a child, so that a look that hangs can be killed.
    pid_t looker = fork();
    if (looker == 0) {
        COMSTATE st = COMLOOK(1);
        bool found = false;
        for (int k = 0; k < st.HOLDERS.count && k < MAX_HOLDERS; ++k)
            found = found || st.HOLDERS.seen[k].PID == line.pid;
        _exit(found ? 0 : 1);
    }
    ASSERT_GT(looker, 0);
    int status = -1;
    for (int k = 0; k < 1000 && waitpid(looker, &status, WNOHANG) == 0; ++k)
        poll(nullptr, 0, 10);
    bool ended = kill(looker, 0) != 0 || waitpid(looker, &status, WNOHANG) == looker;
    if (!ended) {
        kill(looker, SIGKILL);
        waitpid(looker, &status, 0);
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_TRUE(ended) << "the look hung on the stalled mount";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the line's holder was not found";
}

TEST_F(Serial, PseudoTerminalMastersAndTtyAreRefused) {
    const std::string masterpath = "/proc/self/fd/" + std::to_string(master);
    struct CASE {
        std::string path;
        int error;
        const char *reason;
    } cases[] = {
        {"/dev/tty", EBUSY, "is the terminal this program runs on"},
        {"/dev/ptmx", ENOTTY, "is a pseudo-terminal master, not a line"},
        {"/dev/pts/ptmx", ENOTTY, "is a pseudo-terminal master, not a line"},
        {masterpath, ENOTTY, "is a pseudo-terminal master, not a line"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.path);
        struct stat st;
        if (stat(c.path.c_str(), &st) != 0)
            continue;  // no such device here
        ScopedEnv line("WRENLET_COM1", c.path.c_str());
        EXPECT_FALSE(OPENCOM(1, 200, 200));
        EXPECT_EQ(COMERROR(1), c.error);
        EXPECT_EQ(COMREASON(1), c.reason);
        COMWRITELN(1, "never written");
        CLOSECOM(1);
    }
    EXPECT_EQ(arrived(slave, 0), "");
}

// How the line becomes the program's own terminal, in a child process.
struct OWNCASE {
    const char *name;
    void (*make)(int line);
};

// Standard input, standard error, or the controlling terminal alone.
// clang-format off
const OWNCASE OWNS[] = {
    {"standard input", [](int line) { dup2(line, 0); }},
    {"standard error", [](int line) { dup2(line, 2); }},
    {"controlling terminal",
     [](int line) {
         int null = open("/dev/null", O_RDWR);
         for (int fd = 0; fd <= 2; ++fd)
             dup2(null, fd);
         if (setsid() < 0 || ioctl(line, TIOCSCTTY, 0) != 0)
             _exit(2);
     }},
};
// clang-format on

TEST_F(Serial, TheProgramsOwnTerminalIsRefusedUntouched) {
    LINE found = lineof(slave);
    for (const OWNCASE &c : OWNS) {
        SCOPED_TRACE(c.name);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            c.make(slave);
            bool refused = !OPENCOM(1, 200, 200) && COMERROR(1) == EBUSY &&
                           COMREASON(1) == "is the terminal this program runs on";
            COMPARAMS(1, 300, 7, 'E', 2);
            COMWRITELN(1, "never written");
            CLOSECOM(1);
            _exit(refused ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(changes(found, lineof(slave)), "");
        EXPECT_EQ(arrived(master, 0), "");
    }
}

struct STALLCASE {
    int32_t baud;
    int64_t bound;  // the bytes' time at the rate plus a second, in ms
    const char *reason;
};

// clang-format off
const STALLCASE STALLS[] = {
    {115200, 1006, "the line did not drain within 1.0 seconds"},
    {2400, 1333, "the line did not drain within 1.3 seconds"},
};
// clang-format on

TEST_F(Serial, WriteOnALineThatDoesNotDrainGivesUpInTime) {
    makeraw(slave);
    int far = share_line(device);
    ASSERT_GE(far, 0);
    size_t filled = fillline(far);
    ASSERT_GT(filled, 0u);
    for (const STALLCASE &c : STALLS) {
        SCOPED_TRACE(c.baud);
        openline(c.baud);
        std::string line = RULE;
        int64_t took = timed([&] { COMWRITELN(1, line); });
        EXPECT_GE(took, c.bound);
        EXPECT_LT(took, c.bound + 2000);
        EXPECT_EQ(COMERROR(1), ETIMEDOUT);
        EXPECT_EQ(COMREASON(1), c.reason);
        EXPECT_EQ(COMSENT(1), 0u);
        EXPECT_LT(timed([] { CLOSECOM(1); }), 1000) << "the close waited again";
        EXPECT_EQ(COMERROR(1), ETIMEDOUT);
        EXPECT_EQ(COMSENT(1), 0u);
        EXPECT_EQ(COMQUEUED(1), 0u);
    }
    // Nothing the far end's side had queued was thrown away.
    EXPECT_EQ(arrived(master, filled).size(), filled);
    close(far);
}

TEST_F(Serial, FarEndsXoffHoldsTheSendAndStaysInForce) {
    make_cooked();
    LINE found = lineof(slave);
    int far = share_line(device);
    ASSERT_GE(far, 0);
    put_far(master, "\x13");  // XOFF
    for (int k = 0; k < 200 && write(far, "q", 1) == 1; ++k)
        poll(nullptr, 0, 5);  // until the stop is in force
    ASSERT_EQ(write(far, "q", 1), -1) << "the far end's XOFF did not stop the line";
    arrived(master, 0);
    openline(115200);
    COMWRITELN(1, "held");
    EXPECT_EQ(COMERROR(1), ETIMEDOUT);
    EXPECT_EQ(COMSENT(1), 0u);
    CLOSECOM(1);
    EXPECT_EQ(changes(found, lineof(slave)), "");
    EXPECT_EQ(write(far, "q", 1), -1) << "the line's stop was lifted";
    put_far(master, "\x11");  // XON
    EXPECT_EQ(arrived(master, 0), "") << "the given-up line went after all";
    close(far);
}

using SerialStop = Serial;

// Whether a process waits in poll (the write's wait for room).
bool inpoll(pid_t pid) {
    unsigned long long a[6] = {};
    return syscall_of(pid, a) == SYS_poll;
}

TEST_F(SerialStop, BreakDuringAStuckWriteStopsAtOnce) {
    makeraw(slave);
    int far = share_line(device);
    ASSERT_GE(far, 0);
    ASSERT_GT(fillline(far), 0u);
    int64_t took = timed([&] {
        EXPECT_EXIT(
            {
                struct sigaction brk {};
                brk.sa_handler = [](int) { BREAKPENDING = 1; };
                sigaction(SIGINT, &brk, nullptr);
                pid_t self = getpid();
                // Another process breaks once the write waits; it gives up
                // unsent when this one is gone.
                if (fork() == 0) {
                    while (getppid() == self && !inpoll(self))
                        poll(nullptr, 0, 1);
                    if (getppid() == self)
                        kill(self, SIGINT);
                    _exit(0);
                }
                openline(50);  // a bound of 17 seconds
                COMWRITELN(1, RULE);
                _exit(1);
            },
            testing::ExitedWithCode(255), "\\^C");
    });
    EXPECT_LT(took, 8000);
    close(far);
}

TEST_F(SerialStop, StopGivesTheTakenLineBack) {
    LINE found = lineof(slave);
    EXPECT_EXIT(
        {
            openline(1000);
            COMWRITELN(1, "last words");
            HALT(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(changes(found, lineof(slave)), "");
    EXPECT_EQ(arrived(master, 12), "last words\r\n");
}

TEST_F(SerialStop, StopAfterCloseLeavesThePortAlone) {
    EXPECT_EXIT(
        {
            openline();
            CLOSECOM(1);
            termios t = settings_of(slave);
            cfsetospeed(&t, B600);
            cfsetispeed(&t, B600);
            tcsetattr(slave, TCSANOW, &t);
            RUNERROR(2);
        },
        testing::ExitedWithCode(2), "Runtime error 002");
    EXPECT_EQ(ospeedof(slave), 600u);
}

TEST_F(SerialStop, StopsWaitWhileTheLineIsTaken) {
    make_cooked();
    LINE found = lineof(slave);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A group of its own, with its parent outside it: not orphaned, so
        // that a stop stops it wherever the tests run.
        setpgid(0, 0);
        signal(SIGTSTP, SIG_DFL);
        openline(300);
        COMWRITELN(1, "taken");
        bool held = STOPSHELD > 0;
        kill(getpid(), SIGTSTP);  // waits for the give-back
        CLOSECOM(1);              // stopped here, the line given back first
        _exit(held && STOPSHELD == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the stop never came";
    EXPECT_EQ(changes(found, lineof(slave)), "") << "stopped with the send's settings";
    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(arrived(master, 7), "taken\r\n");
}

TEST_F(SerialStop, SecondInstanceWaitsForTheLineAndGivesUp) {
    LINE found = lineof(slave);
    // The first instance takes the line and is stopped by SIGSTOP, which
    // nothing can hold: the line stays taken.
    pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        openline(115200);
        COMWRITELN(1, "first");
        raise(SIGSTOP);
        CLOSECOM(1);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, WUNTRACED), first);
    ASSERT_TRUE(WIFSTOPPED(status));
    LINE firsts = lineof(slave);
    openline(2400);
    int64_t took = timed([] { COMWRITELN(1, "second"); });
    EXPECT_GE(took, 3000);  // the pause plus twice the first's line time at 115200
    EXPECT_EQ(COMERROR(1), EBUSY);
    EXPECT_EQ(COMREASON(1), "another wrenlet kept the line for more than 3.0 seconds");
    EXPECT_EQ(changes(firsts, lineof(slave)), "") << "the second touched the first's line";
    CLOSECOM(1);
    kill(first, SIGCONT);
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_EQ(changes(found, lineof(slave)), "");
    EXPECT_EQ(arrived(master, 7), "first\r\n");
}

}  // namespace
