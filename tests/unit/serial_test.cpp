// The serial unit on pseudo-terminal pairs: port 1 names the slave through
// WRENLET_COM1, and the master side reads what goes out on the line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "async.h"
#include "halt.h"
#include "scripted.h"
#include "termios2.h"
#include "testfiles.h"

namespace {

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

// The settings that matter for restoring, with HUPCL taken out.
void expectsame(const termios &want, const termios &got) {
    EXPECT_EQ(got.c_iflag, want.c_iflag);
    EXPECT_EQ(got.c_oflag, want.c_oflag);
    EXPECT_EQ(got.c_lflag, want.c_lflag);
    EXPECT_EQ(got.c_cflag, want.c_cflag & ~tcflag_t(HUPCL));
    for (int i = 0; i < NCCS; ++i)
        EXPECT_EQ(got.c_cc[i], want.c_cc[i]) << "control character " << i;
}

struct RATECASE {
    int32_t baud;
    uint16_t divisor;
    uint32_t rate;
};

const RATECASE RATES[] = {
    {0, 2304, 50},       {-300, 2304, 50},   {110, 1047, 110}, {300, 384, 300},
    {2400, 48, 2400},    {46080, 3, 38400},  {49664, 2, 57600}, {115200, 1, 115200},
    {1000000, 1, 115200}, {1000, 115, 1002}, {250, 461, 250},
};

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

const FRAMECASE FRAMES[] = {
    {8, 'N', 1, CS8},          {7, 'E', 2, CS7 | PARENB | CSTOPB},
    {5, 'o', 1, CS5 | PARENB | PARODD}, {6, 'N', 2, CS6 | CSTOPB},
    {9, 'X', 3, CS8},
};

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
    EXPECT_EQ(got, text + "\r\n");
    EXPECT_EQ(got.size(), 80u);
}

TEST_F(Serial, CloseKeepsWhatASlowReaderHasNotRead) {
    openline(300);
    std::string line = std::string(SENTBANNER) + std::string(60, '=');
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

const RESTORECASE RESTORES[] = {
    {"custom speed found, standard set", 1234, 300},
    {"standard speed found, custom set", 9600, 1000},
};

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
    char file[] = "/tmp/wrenlet-serial-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "keep", 4), 4);
    close(fd);
    struct CASE {
        const char *path;
        int error;
    } cases[] = {{"/nonexistent-wrenlet/ttyS9", ENOENT}, {file, ENOTTY}, {"/dev/null", ENOTTY}};
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.path);
        setenv("WRENLET_COM1", c.path, 1);
        EXPECT_FALSE(OPENCOM(1, 200, 200));
        EXPECT_EQ(COMERROR(1), c.error);
        COMWRITELN(1, "never written");
    }
    struct stat st;
    ASSERT_EQ(stat(file, &st), 0);
    EXPECT_EQ(st.st_size, 4);
    unlink(file);

    setenv("WRENLET_COM1", device.c_str(), 1);
    EXPECT_TRUE(OPENCOM(1, 200, 200));
    EXPECT_EQ(COMERROR(1), 0);
}

TEST_F(Serial, DeviceWithoutPermissionFailsWithEacces) {
    // Root opens any device: the child gives up root (or, as an ordinary
    // user, the device's permissions) before it tries.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 ? setgid(65534) != 0 || setuid(65534) != 0 : chmod(device.c_str(), 0) != 0)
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
    CLOSECOM(1);
}

using SerialStop = Serial;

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
