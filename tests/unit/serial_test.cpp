// The serial unit on pseudo-terminal pairs: port 1 names the slave through
// WRENLET_COM1, and the master side reads what goes out on the line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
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
termios settingsof(int fd) {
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

class Serial : public ::testing::Test {
  protected:
    ScriptedConsole console;
    int master = -1;
    int slave = -1;
    std::string device;

    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        device = ttyname(slave);
        setenv("WRENLET_COM1", device.c_str(), 1);
        ASYNC_INIT();
    }

    void TearDown() override {
        CLOSECOM(1);
        unsetenv("WRENLET_COM1");
        if (master >= 0)
            close(master);
        close(slave);
    }

    // Opens port 1 at 8N1 and the given rate.
    void openline(int32_t baud = 2400) {
        ASSERT_TRUE(OPENCOM(1, 200, 200));
        COMPARAMS(1, baud, 8, 'N', 1);
        ASSERT_EQ(COMERROR(1), 0);
    }
};

// The settings that matter for restoring, with HUPCL taken out unless
// it is to come back as found.
void expectsame(const termios &want, const termios &got, bool withhupcl = false) {
    EXPECT_EQ(got.c_iflag, want.c_iflag);
    EXPECT_EQ(got.c_oflag, want.c_oflag);
    EXPECT_EQ(got.c_lflag, want.c_lflag);
    EXPECT_EQ(got.c_cflag, withhupcl ? want.c_cflag : want.c_cflag & ~tcflag_t(HUPCL));
    for (int i = 0; i < NCCS; ++i)
        EXPECT_EQ(got.c_cc[i], want.c_cc[i]) << "control character " << i;
}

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

TEST_F(Serial, RateIsTheNearestDivisorOf115200) {
    openline();
    for (const RATECASE &c : RATES) {
        SCOPED_TRACE(c.baud);
        EXPECT_EQ(COMDIVISOR(c.baud), c.divisor);
        COMPARAMS(1, c.baud, 8, 'N', 1);
        EXPECT_EQ(ospeedof(slave), c.rate);
    }
    EXPECT_EQ(COMERROR(1), 0);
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

TEST_F(Serial, FrameIsRawWithoutFlowControl) {
    ASSERT_TRUE(OPENCOM(1, 200, 200));
    for (const FRAMECASE &c : FRAMES) {
        SCOPED_TRACE(testing::Message() << int(c.wordsize) << c.parity << int(c.stopbits));
        COMPARAMS(1, 9600, c.wordsize, c.parity, c.stopbits);
        termios t = settingsof(slave);
        // A pseudo-terminal forces 8 data bits without parity; it keeps the rest.
        EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), c.flags & (PARODD | CSTOPB));
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CRTSCTS | HUPCL), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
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
    }
}

TEST_F(Serial, PortTableNamesTheDevices) {
    setenv("WRENLET_COM3", "/dev/ttyUSB0", 1);
    setenv("WRENLET_COM4", "", 1);
    EXPECT_EQ(COMDEVICE(1), device);
    EXPECT_EQ(COMDEVICE(2), "/dev/ttyS1");
    EXPECT_EQ(COMDEVICE(3), "/dev/ttyUSB0");
    EXPECT_EQ(COMDEVICE(4), "/dev/ttyS3");
    unsetenv("WRENLET_COM3");
    unsetenv("WRENLET_COM4");
}

TEST_F(Serial, SecondOpenOfAnOpenPortIsRefusedAndHarmless) {
    openline();
    EXPECT_FALSE(OPENCOM(1, 200, 200));
    EXPECT_EQ(COMERROR(1), 0);
    COMWRITELN(1, "once");
    EXPECT_EQ(arrived(master, 6), "once\r\n");
}

TEST_F(Serial, ClosedPortIgnoresEveryCall) {
    termios before = settingsof(slave);
    uint32_t speed = ospeedof(slave);
    COMPARAMS(1, 1000, 7, 'E', 2);
    COMWRITELN(1, "lost");
    CLOSECOM(1);
    openline();
    CLOSECOM(1);
    COMWRITELN(1, "lost after the close");
    COMPARAMS(1, 1000, 7, 'E', 2);
    EXPECT_EQ(arrived(master, 0), "");
    expectsame(before, settingsof(slave));
    EXPECT_EQ(ospeedof(slave), speed);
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
    int32_t baud;    // the rate the program sets
};

// clang-format off
const RESTORECASE RESTORES[] = {
    {"custom speed found, standard set", 1234, 300},
    {"standard speed found, custom set", 9600, 1000},
};
// clang-format on

TEST_F(Serial, CloseRestoresTheSettingsFoundWithHupclCleared) {
    for (const RESTORECASE &c : RESTORES) {
        SCOPED_TRACE(c.name);
        termios t = settingsof(slave);
        t.c_cflag |= HUPCL;
        t.c_lflag |= ICANON | ECHO;
        t.c_cflag &= ~CIBAUD;
        cfsetospeed(&t, B9600);
        cfsetispeed(&t, B9600);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
        if (c.found != 9600) {
            ASSERT_EQ(SETLINESPEED(slave, c.found, c.found), 0);
        }
        termios before = settingsof(slave);

        ASSERT_TRUE(OPENCOM(1, 200, 200));
        COMPARAMS(1, c.baud, 7, 'E', 2);
        COMWRITELN(1, "bye");
        CLOSECOM(1);

        expectsame(before, settingsof(slave));
        EXPECT_EQ(ospeedof(slave), c.found);
        EXPECT_EQ(arrived(master, 5), "bye\r\n");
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
        setenv("WRENLET_COM1", c.path, 1);
        EXPECT_FALSE(OPENCOM(1, 200, 200));
        EXPECT_EQ(COMERROR(1), c.error);
        EXPECT_EQ(COMREASON(1), c.reason);
        COMWRITELN(1, "never written");
        EXPECT_EQ(COMSENT(1), 0u);
    }
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4);

    setenv("WRENLET_COM1", device.c_str(), 1);
    EXPECT_TRUE(OPENCOM(1, 200, 200));
    EXPECT_EQ(COMERROR(1), 0);
    EXPECT_EQ(COMREASON(1), "");
}

TEST_F(Serial, DeviceWithoutPermissionFailsWithEacces) {
    // Root opens any device: the child gives up root (or, as an ordinary
    // user, the device's permissions) before it tries.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 ? setgid(65534) != 0 || setuid(65534) != 0
                           : chmod(device.c_str(), 0) != 0)
            _exit(200);
        _exit(!OPENCOM(1, 200, 200) && COMERROR(1) == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 200) {
        GTEST_SKIP() << "cannot drop the permission to open the device here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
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
int shareline(const std::string &device) {
    return open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Sets a device raw, as a terminal program sets its line.
void makeraw(int fd) {
    termios t = settingsof(fd);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

// Writes all the bytes to a descriptor (the far end's side).
void put(int fd, const std::string &bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// Waits until the device's input queue holds n bytes (at most two seconds),
// so that they stand there before the next step; the count it holds.
int waitinput(int fd, int n) {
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
    put(master, want);
    ASSERT_EQ(waitinput(slave, int(want.size())), int(want.size()));
    openline();
    put(master, "(typed meanwhile)");
    want += "(typed meanwhile)";
    std::string line = RULE;
    COMWRITELN(1, line);
    ASSERT_EQ(arrived(master, 80), line + "\r\n");
    put(master, line + "\r\n");  // the remote editor's echo
    want += line + "\r\n";
    ASSERT_EQ(waitinput(slave, int(want.size())), int(want.size()));
    CLOSECOM(1);
    EXPECT_EQ(COMERROR(1), 0);
    EXPECT_EQ(arrived(slave, want.size()), want);
}

TEST_F(Serial, OutputQueuedBeforeTheOpenStillGoes) {
    makeraw(slave);
    int far = shareline(device);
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

TEST_F(Serial, CloseKeepsHupclWhenAnotherProcessHoldsTheLine) {
    for (bool elsewhere : {true, false}) {
        SCOPED_TRACE(elsewhere ? "held by another process" : "held by this one alone");
        termios t = settingsof(slave);
        t.c_cflag |= HUPCL;
        t.c_lflag |= ICANON | ECHO;
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
        termios before = settingsof(slave);
        uint32_t speed = ospeedof(slave);
        {
            std::unique_ptr<Holder> holder(elsewhere ? new Holder : nullptr);
            ASSERT_TRUE(!holder || holder->pid > 0);
            ASSERT_TRUE(OPENCOM(1, 200, 200));
            COMPARAMS(1, 1000, 7, 'E', 2);
            COMWRITELN(1, "bye");
            CLOSECOM(1);
        }
        termios after = settingsof(slave);
        expectsame(before, after, elsewhere);
        EXPECT_EQ(after.c_cflag & HUPCL, elsewhere ? tcflag_t(HUPCL) : 0u);
        EXPECT_EQ(ospeedof(slave), speed);
        EXPECT_EQ(arrived(master, 5), "bye\r\n");
    }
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
        setenv("WRENLET_COM1", c.path.c_str(), 1);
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
    termios before = settingsof(slave);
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
        expectsame(before, settingsof(slave), true);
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
    int far = shareline(device);
    ASSERT_GE(far, 0);
    ASSERT_GT(fillline(far), 0u);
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
    }
    close(far);
}

using SerialStop = Serial;

// Whether a process is blocked in a write call.
bool inwrite(pid_t pid) {
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/syscall").c_str(), "r");
    long number = -1;
    bool in = f && fscanf(f, "%ld", &number) == 1 && number == SYS_write;
    if (f)
        fclose(f);
    return in;
}

TEST_F(SerialStop, BreakDuringAStuckWriteStopsAtOnce) {
    makeraw(slave);
    int far = shareline(device);
    ASSERT_GE(far, 0);
    ASSERT_GT(fillline(far), 0u);
    int64_t took = timed([&] {
        EXPECT_EXIT(
            {
                struct sigaction brk {};
                brk.sa_handler = [](int) { BREAKPENDING = 1; };
                sigaction(SIGINT, &brk, nullptr);
                pid_t self = getpid();
                // Another process breaks once the write is blocked; it gives
                // up unsent when this one is gone.
                if (fork() == 0) {
                    while (getppid() == self && !inwrite(self))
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

TEST_F(SerialStop, StopClosesTheOpenPort) {
    termios before = settingsof(slave);
    EXPECT_EXIT(
        {
            openline(1000);
            COMWRITELN(1, "last words");
            HALT(0);
        },
        testing::ExitedWithCode(0), "");
    expectsame(before, settingsof(slave));
    EXPECT_EQ(arrived(master, 12), "last words\r\n");
}

TEST_F(SerialStop, StopAfterCloseLeavesThePortAlone) {
    EXPECT_EXIT(
        {
            openline();
            CLOSECOM(1);
            termios t = settingsof(slave);
            cfsetospeed(&t, B600);
            cfsetispeed(&t, B600);
            tcsetattr(slave, TCSANOW, &t);
            RUNERROR(2);
        },
        testing::ExitedWithCode(2), "Runtime error 002");
    EXPECT_EQ(ospeedof(slave), 600u);
}

}  // namespace
