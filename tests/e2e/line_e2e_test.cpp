// The serial line end to end: the real program with COM1 on a line shared
// with a holder (a terminal program's stand-in, or this test), the far end
// played on the master side of a pseudo-terminal pair. The line stays as
// the holder set it while the picker runs, changes only the rate, the frame
// and output processing for the send, and is the holder's again after it.
// A device that cannot be used (no line, not permitted, held for exclusive
// use) is said before the picker, the caller's screen untouched; a line
// that never takes the bytes is given up and reported.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "testfiles.h"

namespace {

const std::string TAGLINE = "Sent down a line that is a line.";
const std::string CALLER = "caller$ wrenlet";

// A directory of its own holding a one-tagline WRENLET.TAG, readable by an
// unprivileged run too.
struct TagDir : OneTagDir {
    TagDir() : OneTagDir("line", TAGLINE) {}
};

// Starts the program on COM1 at the device and waits for the picker.
void start_with(PtyRun &run, const TagDir &dir, const std::string &device) {
    run.cwd(dir.path.string()).env("WRENLET_COM1", device).start();
    ASSERT_TRUE(run.waitText("-> __ <--") && run.waitQuiet(100)) << run.screen();
}

// The program ended with the status, its terminal as found, and the report
// line written, standing on the caller's screen.
void expect_report(PtyRun &run, int status, const std::string &report) {
    EXPECT_EQ(run.wait(), status);
    expect_restored(run);
    EXPECT_NE(run.output().find(report + "\r\n"), std::string::npos) << run.screen();
    EXPECT_NE(run.screen().find(report.substr(0, 40)), std::string::npos) << run.screen();
}

// The program ended at start with the status and the report as the first
// thing it wrote, under the caller's line: no screen of its own was ever
// shown, no mode of the terminal changed.
void expect_early(PtyRun &run, int status, const std::string &report) {
    EXPECT_EQ(run.wait(), status);
    EXPECT_EQ(run.output(), CALLER + "\r\n" + report + "\r\n");
    EXPECT_TRUE(run.modesRestored());
    EXPECT_EQ(run.row(1).rfind(CALLER, 0), 0u) << run.screen();
}

// The settings of the line as the far end's side sees them (the slave's).
termios lineof(const SerialPair &pair) { return settings(pair); }

// The settings found with those of a send at the rate: output processing
// off, 8 data bits, no parity, 1 stop bit.
termios sendsettings(termios t, speed_t rate) {
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= CS8;
    cfsetospeed(&t, rate);
    cfsetispeed(&t, rate);
    return t;
}

// A cooked line at 9600 (or the rate given), as a terminal program may read
// it: CR to NL on input, XON/XOFF, output processing, signals, HUPCL, and
// blocking reads of at least one byte (VMIN 1, VTIME 0); no echo, which the
// far end does.
void set_cooked(const SerialPair &pair, speed_t rate = B9600) {
    termios t = settings(pair);
    t.c_iflag = ICRNL | IXON | IXOFF;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ISIG | IEXTEN;
    t.c_cflag = (t.c_cflag & ~tcflag_t(CBAUD)) | CS8 | CREAD | HUPCL | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetospeed(&t, rate);
    cfsetispeed(&t, rate);
    ASSERT_EQ(tcsetattr(pair.master(), TCSANOW, &t), 0);
}

// A process holding the line as a terminal program does, reading it with
// blocking reads and passing on what it reads, and "<EOF>" if a read ever
// ends the line (as cu then hangs up).
struct BlockingReader {
    pid_t pid = -1;
    int heard = -1;  // what it read
    std::string got;

    explicit BlockingReader(const std::string &device) {
        int p[2];
        if (pipe(p) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(p[0]);
            int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
            char buf[256];
            for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
                write_all(p[1], buf, size_t(n));
            write_all(p[1], "<EOF>", 5);
            _exit(0);
        }
        close(p[1]);
        heard = p[0];
    }
    ~BlockingReader() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(heard);
    }
    // Until the text has been read, within five seconds.
    bool hears(const std::string &text) {
        for (int k = 0; k < 500 && got.find(text) == std::string::npos; ++k) {
            pollfd p{heard, POLLIN, 0};
            char buf[256];
            ssize_t n = poll(&p, 1, 10) == 1 ? read(heard, buf, sizeof buf) : 0;
            if (n > 0)
                got.append(buf, size_t(n));
        }
        return got.find(text) != std::string::npos;
    }
};

// Until the line's output speed is the rate (the program has taken it),
// within five seconds, the terminal's output pumped meanwhile.
bool wait_taken(PtyRun &run, const SerialPair &pair, speed_t rate) {
    return run.waitFor([&] {
        termios t = settings(pair);
        return cfgetospeed(&t) == rate;
    });
}

TEST(LineE2E, CookedHolderKeepsItsLineThroughThePickerAndAfterTheSend) {
    TagDir dir;
    SerialPair pair;
    set_cooked(pair);
    BlockingReader holder(pair.slavePath());
    ASSERT_GT(holder.pid, 0);
    pair.send("ready\r");
    ASSERT_TRUE(holder.hears("ready\n"));
    termios found = lineof(pair);

    PtyRun run({WRENLET_BIN, "300", "1"});
    run.before(CALLER + "\n");
    start_with(run, dir, pair.slavePath());
    // The picker is open: the line is the holder's, whole, and its reads go on.
    expect_port_as_found(found, lineof(pair), PORTWHOLE);
    pair.send("during the picker\r");
    EXPECT_TRUE(holder.hears("during the picker\n")) << holder.got;
    EXPECT_EQ(holder.got.find("<EOF>"), std::string::npos) << "the holder's read ended the line";

    // The far end's XOFF holds the send; meanwhile the line has the send's
    // settings and no others.
    pair.send("\x13");
    ASSERT_TRUE(run.waitFor([&] { return output_stopped(pair); }));
    run.send("1\r");
    ASSERT_TRUE(wait_taken(run, pair, B300)) << run.screen();
    expect_port_as_found(sendsettings(found, B300), lineof(pair), PORTWHOLE);
    EXPECT_EQ(pair.readAll(0), "") << "written through the far end's XOFF";
    pair.send("\x11");
    EXPECT_EQ(pair.read(80), sent_line(TAGLINE));
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);

    expect_port_as_found(found, lineof(pair), PORTWHOLE);
    pair.send("after the run\r");
    EXPECT_TRUE(holder.hears("after the run\n")) << holder.got;
    EXPECT_EQ(holder.got.find("<EOF>"), std::string::npos) << "the holder's read ended the line";
}

// Traces a program from now on, stopped at once; st is the stop. False,
// with errno, when it cannot be traced.
bool seize(pid_t pid, int &st) {
    return ptrace(PTRACE_SEIZE, pid, 0, PTRACE_O_TRACESYSGOOD) == 0 &&
           ptrace(PTRACE_INTERRUPT, pid, 0, 0) == 0 && waitpid(pid, &st, __WALL) == pid;
}

// Holds a seized program (st its stop) at the entry of its first ppoll
// after a write on the descriptor fd, passing on every signal it gets
// meanwhile; false if it ended or the tracing failed. It stays held there
// until detached. The write itself is watched, as the bytes reach the far
// end's side of the pair only later, when the kernel gets round to it.
bool hold_at_ppoll_after_write(pid_t pid, int st, int fd) {
    bool written = false;
    for (;;) {
        int sig = 0;
        if (WIFSTOPPED(st) && WSTOPSIG(st) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                if (info.entry.nr == SYS_write && info.entry.args[0] == static_cast<__u64>(fd))
                    written = true;
                else if (info.entry.nr == SYS_ppoll && written)
                    return true;
            }
        } else if (WIFSTOPPED(st) && (st >> 16) == 0 && WSTOPSIG(st) != SIGTRAP) {
            sig = WSTOPSIG(st);  // a signal on its way to the program
        } else if (!WIFSTOPPED(st)) {
            return false;
        }
        if (ptrace(PTRACE_SYSCALL, pid, 0, sig) != 0 || waitpid(pid, &st, __WALL) != pid)
            return false;
    }
}

// The line is given back before the pause after the send, its bytes gone:
// the program is held at the start of its pause (traced, at the entry of
// the pause's wait once the line has been written), where its line is
// compared whole with the line found.
TEST(LineE2E, TheLineIsGivenBackBeforeThePauseAfterTheSend) {
    TagDir dir;
    SerialPair pair;
    set_cooked(pair);
    termios found = lineof(pair);
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.jobControl();
    start_with(run, dir, pair.slavePath());
    int line = fdof(run.pid(), pair.slavePath());
    ASSERT_GE(line, 0) << "the program does not hold the line open";
    // Traced before the key goes, so that its write cannot pass unseen.
    int st = 0;
    if (!seize(run.pid(), st)) {
        if (errno == EPERM)
            GTEST_SKIP() << "the program cannot be traced here (ptrace: EPERM)";
        FAIL() << "the program could not be traced: " << std::strerror(errno);
    }
    run.send("1\r");
    ASSERT_TRUE(hold_at_ppoll_after_write(run.pid(), st, line))
        << "the program was not held in its pause";
    termios pause = lineof(pair);
    ptrace(PTRACE_DETACH, run.pid(), 0, 0);
    expect_port_as_found(found, pause, PORTWHOLE);
    EXPECT_EQ(pair.read(80), sent_line(TAGLINE));
    EXPECT_EQ(run.wait(), 0);
    expect_port_as_found(found, lineof(pair), PORTWHOLE);
}

TEST(LineE2E, FarEndsXoffBeforeTheRunIsStillInForceAfterIt) {
    TagDir dir;
    SerialPair pair;
    set_cooked(pair);
    int holder = open(pair.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    pair.send("\x13");
    PtyRun run({WRENLET_BIN, "115200", "1"});
    start_with(run, dir, pair.slavePath());
    ASSERT_TRUE(run.waitFor([&] { return output_stopped(pair); }));
    ASSERT_EQ(write(holder, "q", 1), -1) << "the far end's XOFF did not stop the line";
    termios found = lineof(pair);
    run.send("1\r");
    expect_report(run, 100,
                  "wrenlet: nothing sent: COM1 (" + pair.slavePath() +
                      "): the line did not drain within 1.0 seconds");
    expect_port_as_found(found, lineof(pair), PORTWHOLE);
    EXPECT_EQ(write(holder, "q", 1), -1) << "the far end's stop was lifted";
    pair.send("\x11");
    EXPECT_EQ(pair.readAll(), "") << "the given-up line went after all";
    EXPECT_EQ(write(holder, "q", 1), 1);
    EXPECT_EQ(pair.readAll(), "q");
    close(holder);
}

TEST(LineE2E, HolderOfAnotherUserKeepsHupcl) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a holder of another user than the program's needs the tests run as root";
    TagDir dir;
    SerialPair pair;  // this test, as root, holds the line
    set_cooked(pair);
    ASSERT_EQ(chmod(pair.slavePath().c_str(), 0666), 0);
    termios found = lineof(pair);
    ASSERT_NE(found.c_cflag & HUPCL, 0u);
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.unprivileged();
    start_with(run, dir, pair.slavePath());
    run.send("1\r");
    EXPECT_EQ(pair.read(80), sent_line(TAGLINE));
    EXPECT_EQ(run.wait(), 0);
    expect_port_as_found(found, lineof(pair), PORTWHOLE);
}

TEST(LineE2E, SentAtTheRateGiven) {
    TagDir dir;
    SerialPair pair;
    set_cooked(pair);
    termios found = lineof(pair);
    PtyRun run({WRENLET_BIN, "115200", "1"});
    start_with(run, dir, pair.slavePath());
    EXPECT_EQ(run.text(1, 24, 19), "│ Baud Rate:115200│");
    EXPECT_EQ(run.text(1, 25, 19), "╘═════════════════╧");
    pair.send("\x13");
    ASSERT_TRUE(run.waitFor([&] { return output_stopped(pair); }));
    run.send("1\r");
    ASSERT_TRUE(wait_taken(run, pair, B115200)) << run.screen();
    pair.send("\x11");
    EXPECT_EQ(pair.read(80), sent_line(TAGLINE));
    EXPECT_EQ(run.wait(), 0);
    expect_port_as_found(found, lineof(pair), PORTWHOLE);
}

// Whether the program sleeps in the pause after the send: the console's
// timed wait (ppoll with a time limit), which no other wait after the send
// is.
bool inpause(pid_t pid) {
    unsigned long long a[6] = {};
    return syscall_of(pid, a) == SYS_ppoll && a[2] != 0;
}

// A holder's change of its line, as a terminal program makes it on its
// user's command: 9600 baud, 7 data bits, odd parity, 2 stop bits.
void holders_change(termios &t) {
    t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE)) | CS7 | PARENB | PARODD | CSTOPB;
    cfsetospeed(&t, B9600);
    cfsetispeed(&t, B9600);
}

// The same as a pseudo-terminal keeps it: 8 data bits without parity, the
// rest as set.
void holders_change_kept(termios &t) {
    holders_change(t);
    t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8;
}

// What the line meets in the pause after the send, the bytes all gone.
struct PAUSECASE {
    const char *name;
    std::function<void(PtyRun &, SerialPair &)> meet;
    int status;
    void (*after)(termios &);  // the line after the run, from that found; null: not compared
    std::function<std::string(const SerialPair &)> report;  // its line; "" for none
};

const PAUSECASE PAUSES[] = {
    {"the holder changes its line",
     [](PtyRun &, SerialPair &pair) {
         termios t = lineof(pair);
         holders_change(t);
         ASSERT_EQ(tcsetattr(pair.master(), TCSANOW, &t), 0);
     },
     0, holders_change_kept, [](const SerialPair &) { return std::string(); }},
    {"SIGKILL", [](PtyRun &run, SerialPair &) { run.signal(SIGKILL); }, 128 + SIGKILL,
     [](termios &) {}, [](const SerialPair &) { return std::string(); }},
    {"the line hangs up", [](PtyRun &, SerialPair &pair) { pair.hangup(); }, 0, nullptr,
     [](const SerialPair &pair) {
         return "wrenlet: sent: COM1 (" + pair.slavePath() + "): the line hung up after the send";
     }},
};

// The line is the holder's again in the pause after the send: what it
// does then stays, and a SIGKILL there leaves the line as found. A line
// that hangs up then has had its tagline whole: a send, said so.
TEST(LineE2E, InThePauseAfterTheSendTheLineIsTheHolders) {
    for (const PAUSECASE &c : PAUSES)
        for (bool unprivileged : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (unprivileged ? ", unprivileged" : ""));
            TagDir dir;
            SerialPair pair;
            set_cooked(pair, B38400);
            ASSERT_EQ(chmod(pair.slavePath().c_str(), 0666), 0);
            termios found = lineof(pair);
            PtyRun run({WRENLET_BIN, "2400", "1"});
            run.unprivileged(unprivileged);
            start_with(run, dir, pair.slavePath());
            run.send("1\r");
            ASSERT_EQ(pair.read(80), sent_line(TAGLINE));
            ASSERT_TRUE(run.waitFor([&] { return inpause(run.pid()); }))
                << "the program did not pause";
            c.meet(run, pair);
            std::string report = c.report(pair);
            if (report.empty())
                EXPECT_EQ(run.wait(), c.status);
            else
                expect_report(run, c.status, report);
            if (c.after) {
                termios want = found;
                c.after(want);
                expect_port_as_found(want, lineof(pair), PORTWHOLE);
            }
        }
}

struct EARLY {
    const char *name;
    std::function<std::string(const SerialPair &, const TagDir &)> device;  // COM1
    bool unprivileged;
    int status;
    std::function<std::string()> reason;
};

// The group the serial devices of Debian belong to, or -1.
gid_t dialout() {
    group *g = getgrnam("dialout");
    return g ? g->gr_gid : gid_t(-1);
}

// The early reports: devices that are no line, one that is missing, one the
// user may not open (as root the pair goes to group dialout, which the
// unprivileged run is not in; as a user it is made mode 0) and one held for
// exclusive use.
const EARLY EARLIES[] = {
    {"/dev/tty", [](auto &, auto &) { return std::string("/dev/tty"); }, false, 100,
     [] { return std::string("is the terminal this program runs on"); }},
    {"own standard input", [](auto &, auto &) { return std::string("/proc/self/fd/0"); }, false,
     100, [] { return std::string("is the terminal this program runs on"); }},
    {"/dev/ptmx", [](auto &, auto &) { return std::string("/dev/ptmx"); }, false, 100,
     [] { return std::string("is a pseudo-terminal master, not a line"); }},
    {"/dev/null", [](auto &, auto &) { return std::string("/dev/null"); }, false, 100,
     [] { return std::string("is not a terminal device"); }},
    {"a regular file", [](auto &, const TagDir &d) { return (d.path / "WRENLET.TAG").string(); },
     false, 100, [] { return std::string("is not a terminal device"); }},
    {"missing", [](auto &, const TagDir &d) { return (d.path / "ttyUSB0").string(); }, false, 2,
     [] { return std::string("No such file or directory"); }},
    {"not permitted",
     [](const SerialPair &p, auto &) {
         bool made = geteuid() == 0 ? chown(p.slavePath().c_str(), 0, dialout()) == 0 &&
                                          chmod(p.slavePath().c_str(), 0660) == 0
                                    : chmod(p.slavePath().c_str(), 0) == 0;
         return made ? p.slavePath() : std::string();
     },
     true, 5,
     [] {
         if (geteuid() == 0)
             return "Permission denied " + dialout_hint(true);
         return std::string("Permission denied (the device is open to its owner ") +
                getpwuid(getuid())->pw_name + " only)";
     }},
    {"held for exclusive use",
     [](const SerialPair &p, auto &) {
         int fd = open(p.slavePath().c_str(), O_RDWR | O_NOCTTY);
         bool made = chmod(p.slavePath().c_str(), 0666) == 0 && ioctl(fd, TIOCEXCL) == 0;
         close(fd);
         return made ? p.slavePath() : std::string();
     },
     true, 100,
     [] {
         return std::string(
             "is held for exclusive use by another program (GNU screen does "
             "this); call through one that shares the line instead, such as "
             "minicom, picocom, tio or cu");
     }},
};

TEST(LineE2E, PortThatCannotBeUsedIsSaidBeforeThePicker) {
    for (const EARLY &e : EARLIES) {
        SCOPED_TRACE(e.name);
        if (std::string(e.name) == "not permitted" && geteuid() == 0 && dialout() == gid_t(-1)) {
            ADD_FAILURE() << "no group dialout on this system to give the device";
            continue;
        }
        TagDir dir;
        SerialPair pair;
        termios found = lineof(pair);
        std::string device = e.device(pair, dir);
        ASSERT_FALSE(device.empty()) << "the device could not be made so";
        PathDir bin(true);  // the hints name sudo
        PtyRun run({WRENLET_BIN, "2400", "1"});
        run.cwd(dir.path.string()).env("WRENLET_COM1", device).env("PATH", bin.path.string());
        run.before(CALLER + "\n");
        if (e.unprivileged)
            run.unprivileged();
        run.start();
        expect_early(run, e.status, "wrenlet: nothing sent: COM1 (" + device + "): " + e.reason());
        expect_port_as_found(found, lineof(pair), PORTWHOLE);
        EXPECT_EQ(pair.readAll(0), "");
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
    start_with(run, dir, pair.slavePath());
    fill(pair.slavePath());
    run.send("1\r");
    expect_report(run, 100,
                  "wrenlet: nothing sent: COM1 (" + pair.slavePath() +
                      "): the line did not drain within 1.3 seconds");
}

}  // namespace
