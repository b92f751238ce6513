// The serial communications unit on POSIX termios.
//
// The port table is fixed global data: one record per port 1 to 4. A port is
// open while its record holds a descriptor. The record keeps the device's
// line settings exactly as found at open, their speeds read back through
// termios2 (a custom speed does not survive a plain termios round trip), the
// errno of the port's last failure with its words when the system's text
// would mislead, and the count of bytes written and discarded since open.
//
// Sending is the kernel's: a write lands in the device's output queue and
// the driver sends it in the background, so a line of 80 bytes returns at
// once. Only a line that does not drain makes the write wait, and that wait
// is bounded like the one at close: the bytes' time at the line's rate plus
// one second. Neither kernel queue is ever emptied for the program's sake:
// they belong to the call, shared with the terminal program that holds it.
#include "async.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include "halt.h"
#include "proc.h"
#include "termios2.h"

namespace {

using Clock = std::chrono::steady_clock;

struct PortRecord {
    int fd = -1;           // the open device, -1 while closed
    int error = 0;         // errno of the last failure
    char reason[64] = "";  // that failure in words, when strerror would mislead
    termios saved{};       // line settings found at open, exactly
    uint32_t savedispeed = 0;
    uint32_t savedospeed = 0;
    size_t written = 0;    // bytes the device took since open
    size_t discarded = 0;  // of the queue, dropped at close after the wait
    bool givenup = false;  // a write gave up or was broken off: no wait at close
};

const uint32_t BASERATE = 115200;  // the rate of divisor 1

PortRecord PORTS[NUMPORTS];

const char *const PORTVARS[NUMPORTS] = {"WRENLET_COM1", "WRENLET_COM2", "WRENLET_COM3",
                                        "WRENLET_COM4"};
const char *const PORTDEVICES[NUMPORTS] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};

// The refusals, in the words the report gives after the device's name.
const char NOTTERMINAL[] = "is not a terminal device";
const char OWNTERMINAL[] = "is the terminal this program runs on";
const char PTYMASTER[] = "is a pseudo-terminal master, not a line";

// Fixed device numbers of Linux: /dev/tty and the pseudo-terminal multiplexer
// (/dev/ptmx and /dev/pts/ptmx alike).
const dev_t TTYDEVICE = makedev(5, 0);
const dev_t PTMXDEVICE = makedev(5, 2);

struct StandardSpeed {
    uint32_t rate;
    speed_t code;
};

// The rates 115200 / divisor can give that termios names itself.
// clang-format off
const StandardSpeed SPEEDS[] = {
    {50, B50},     {75, B75},     {110, B110},     {134, B134},     {150, B150},   {200, B200},
    {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},   {2400, B2400}, {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};
// clang-format on

}  // namespace

// The record of port n, or null for a number outside 1 to 4.
static PortRecord *port_rec(uint8_t n) { return ISPORT(n) ? &PORTS[n - 1] : nullptr; }

// The record of port n when it is open, else null.
static PortRecord *open_rec(uint8_t n) {
    PortRecord *p = port_rec(n);
    return p && p->fd >= 0 ? p : nullptr;
}

// The device path of port n (1 to 4) from the port table.
static const char *device_path(uint8_t n) {
    const char *named = std::getenv(PORTVARS[n - 1]);
    return named && *named ? named : PORTDEVICES[n - 1];
}

// Keeps a failure and, when given, its words.
static void fail(PortRecord &p, int err, const char *words = nullptr) {
    p.error = err;
    std::snprintf(p.reason, sizeof p.reason, "%s", words ? words : "");
}

// The exit procedure: closes every port still open.
static void close_all() {
    for (uint8_t n = 1; n <= NUMPORTS; ++n)
        CLOSECOM(n);
}

static void put_back(const PortRecord &p, int fd, bool keephupcl);

// The crash restore: the line settings found back on every open port, by
// ioctls alone (async-signal-safe). Whether another process holds the line
// cannot be looked up here, so HUPCL is cleared: the call stays up.
static void restore_lines() {
    for (PortRecord &p : PORTS)
        if (p.fd >= 0)
            put_back(p, p.fd, false);
}

// Start-up: every port closed, the stop path closes what opens later.
void ASYNC_INIT() {
    ADDCRASHPROC(restore_lines);
    for (uint8_t n = 1; n <= NUMPORTS; ++n) {
        CLOSECOM(n);
        fail(PORTS[n - 1], 0);
        PORTS[n - 1].written = PORTS[n - 1].discarded = 0;
    }
    ADDEXITPROC(close_all);
}

// ---------------------------------------------------------------- open

// Raw mode for sending bytes as they are: no flow control, no modem wait,
// no hang-up at close.
static termios raw_line(termios t) {
    cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cflag &= ~(CRTSCTS | HUPCL);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return t;
}

// The controlling terminal's device number; 0 for none.
static dev_t controlling_terminal() {
    PROCSTAT st;
    return READPROCSTAT(0, st) ? st.TTY : 0;
}

// The terminal device behind a descriptor (through an alias such as
// /dev/console too), or 0 when it is no terminal.
static dev_t terminal_of(int fd) {
    if (!isatty(fd))
        return 0;
    unsigned int nr = 0;
    if (ioctl(fd, TIOCGDEV, &nr) == 0)
        return KERNELDEVICE(nr);
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_rdev : 0;
}

// Whether a terminal device is the program's own terminal: that of standard
// input, output or error, or the controlling terminal.
static bool own_terminal(dev_t device) {
    if (device == 0)
        return false;
    for (int fd = 0; fd <= 2; ++fd)
        if (terminal_of(fd) == device)
            return true;
    return device == controlling_terminal();
}

// The refusal of a path before it is opened, or null: what is no character
// device is never opened (a regular file named by mistake is not written),
// and /dev/ptmx would make a pseudo-terminal only to throw it away.
static const char *refuse_before(const struct stat &st) {
    if (!S_ISCHR(st.st_mode))
        return NOTTERMINAL;
    if (st.st_rdev == TTYDEVICE || own_terminal(st.st_rdev))
        return OWNTERMINAL;
    return st.st_rdev == PTMXDEVICE ? PTYMASTER : nullptr;
}

// The refusal of an opened device before its settings are touched, or null.
static const char *refuse_after(int fd) {
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return NOTTERMINAL;
    unsigned int ptn = 0;
    if (ioctl(fd, TIOCGPTN, &ptn) == 0)
        return PTYMASTER;
    dev_t device = terminal_of(fd);
    return device != 0 && own_terminal(device) ? OWNTERMINAL : nullptr;
}

// The errno a refusal is kept with: the own terminal is busy, the rest are
// no serial line.
static int refusal_errno(const char *why) { return why == OWNTERMINAL ? EBUSY : ENOTTY; }

// Keeps the device's settings and their speeds, then goes raw with blocking
// writes. Returns false with errno.
static bool take_line(PortRecord &p, int fd) {
    if (tcgetattr(fd, &p.saved) != 0 || !READLINESPEED(fd, p.savedispeed, p.savedospeed))
        return false;
    termios raw = raw_line(p.saved);
    if (tcsetattr(fd, TCSANOW, &raw) != 0)
        return false;
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Opens the device without becoming its controlling terminal and without
// waiting for a carrier, refuses what is no serial line, and takes the line.
// Keeps the failure; true on success.
static bool open_device(PortRecord &p, const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        fail(p, errno);
        return false;
    }
    if (const char *why = refuse_before(st)) {
        fail(p, refusal_errno(why), why);
        return false;
    }
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail(p, errno);
        return false;
    }
    const char *why = refuse_after(fd);
    if (why || !take_line(p, fd)) {
        int err = why ? refusal_errno(why) : errno;
        close(fd);
        fail(p, err, why ? why : err == ENOTTY ? NOTTERMINAL : nullptr);
        return false;
    }
    fail(p, 0);
    p.fd = fd;
    p.written = p.discarded = 0;
    p.givenup = false;
    return true;
}

// Opens a closed port's device; the kernel's queues stand for the sizes asked.
bool OPENCOM(uint8_t COMPORT, uint16_t, uint16_t) {
    PortRecord *p = port_rec(COMPORT);
    if (!p || p->fd >= 0)
        return false;
    if (!open_device(*p, device_path(COMPORT)))
        return false;
    ADDEXITPROC(close_all);
    return true;
}

// ---------------------------------------------------------------- line set-up

// The divisor of 115200 nearest to the clamped rate, halves up.
uint16_t COMDIVISOR(int32_t BAUD) {
    int64_t rate = BAUD < 50 ? 50 : BAUD > int32_t(BASERATE) ? BASERATE : BAUD;
    return uint16_t((2 * BASERATE + rate) / (2 * rate));
}

// The termios code of a rate, or B0 when termios has none for it.
static speed_t standard_speed(uint32_t rate) {
    for (const StandardSpeed &s : SPEEDS)
        if (s.rate == rate)
            return s.code;
    return B0;
}

// Word size, parity and stop bits into the control flags.
static void set_frame(termios &t, uint8_t wordsize, char parity, uint8_t stopbits) {
    static const tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= wordsize >= 5 && wordsize <= 8 ? SIZES[wordsize - 5] : CS8;
    if (parity == 'E' || parity == 'e')
        t.c_cflag |= PARENB;
    else if (parity == 'O' || parity == 'o')
        t.c_cflag |= PARENB | PARODD;
    if (stopbits == 2)
        t.c_cflag |= CSTOPB;
}

// Sets frame and rate: a standard speed through termios, any other through
// termios2. Returns false with errno.
static bool set_line(int fd, uint32_t rate, uint8_t wordsize, char parity, uint8_t stopbits) {
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return false;
    set_frame(t, wordsize, parity, stopbits);
    speed_t code = standard_speed(rate);
    if (code != B0) {
        t.c_cflag &= ~CIBAUD;  // input speed follows the output speed
        cfsetospeed(&t, code);
        cfsetispeed(&t, code);
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return false;
    return code != B0 || SETLINESPEED(fd, rate, rate) == 0;
}

// Raises DTR and RTS; a device without modem lines (ENOTTY, EINVAL) is fine.
static bool raise_lines(int fd) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    return ioctl(fd, TIOCMBIS, &lines) == 0 || errno == ENOTTY || errno == EINVAL;
}

// Sets the line of an open port; what its queues hold stays there.
void COMPARAMS(uint8_t COMPORT, int32_t BAUD, uint8_t WORDSIZE, char PARITY, uint8_t STOPBITS) {
    PortRecord *p = open_rec(COMPORT);
    if (!p)
        return;
    uint16_t divisor = COMDIVISOR(BAUD);
    uint32_t rate = (BASERATE + divisor / 2) / divisor;  // the divisor's rate, to the baud
    // A line that cannot be set up as asked still carries bytes at the
    // rate it has: only a failed open or write means nothing was sent.
    set_line(p->fd, rate, WORDSIZE, PARITY, STOPBITS);
    raise_lines(p->fd);
}

// ---------------------------------------------------------------- sending

// Bits on the line per byte: start bit, data bits, parity bit, stop bits.
static unsigned frame_bits(const termios &t) {
    tcflag_t size = t.c_cflag & CSIZE;
    unsigned data = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    return 1 + data + ((t.c_cflag & PARENB) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1);
}

// The bound of every wait for n bytes: their time at the line's rate plus
// one second, in milliseconds.
static int64_t bound_ms(int fd, size_t n) {
    termios t;
    uint32_t ispeed = 0, ospeed = 0;
    unsigned bits = tcgetattr(fd, &t) == 0 ? frame_bits(t) : 10;
    READLINESPEED(fd, ispeed, ospeed);
    return 1000 + (ospeed > 0 ? int64_t(n) * bits * 1000 / ospeed : 0);
}

// Keeps the failure of a wait that ran out.
static void timed_out(PortRecord &p, int64_t ms) {
    char words[sizeof p.reason];
    std::snprintf(words, sizeof words, "the line did not drain within %lld.%lld seconds",
                  static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000 / 100));
    fail(p, ETIMEDOUT, words);
}

static struct sigaction OLDALARM;  // SIGALRM's handling outside a write

// Wakes a blocked write; the write's loop does the rest. A SIGALRM that
// someone sent rather than the tick goes on to the handling it had outside
// the write, so that it still ends the program as it would have.
static void wake_write(int sig, siginfo_t *info, void *context) {
    if (info == nullptr || info->si_code != SI_KERNEL) {
        if (OLDALARM.sa_flags & SA_SIGINFO)
            OLDALARM.sa_sigaction(sig, info, context);
        else if (OLDALARM.sa_handler == SIG_DFL) {
            sigaction(SIGALRM, &OLDALARM, nullptr);
            raise(sig);  // held until this handler returns, then acted on
        } else if (OLDALARM.sa_handler != SIG_IGN)
            OLDALARM.sa_handler(sig);
    }
}

// Interrupts a blocked write every tenth of a second while a line is being
// written, so that its loop can look at the clock and at Ctrl-Break. Without
// SA_RESTART the write comes back, with what it wrote or with EINTR.
static void start_tick() {
    struct sigaction tick {};
    tick.sa_sigaction = wake_write;
    tick.sa_flags = SA_SIGINFO;
    sigemptyset(&tick.sa_mask);
    sigaction(SIGALRM, &tick, &OLDALARM);
    itimerval every{{0, 100000}, {0, 100000}};
    setitimer(ITIMER_REAL, &every, nullptr);
}

// Stops the tick before the old handling of SIGALRM comes back.
static void stop_tick() {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &OLDALARM, nullptr);
}

// Writes the bytes, waiting while the output queue is full until the
// deadline; keeps the failure and returns false on error or when time ran
// out. A Ctrl-Break while a stalled line holds the write stops the program
// there, rather than after the wait.
static bool write_bounded(PortRecord &p, const char *data, size_t n, int64_t ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (n > 0) {
        if (BREAKPENDING) {
            p.givenup = true;
            stop_tick();
            CHECKBREAK();
        }
        if (Clock::now() >= deadline) {
            p.givenup = true;
            timed_out(p, ms);
            return false;
        }
        ssize_t done = write(p.fd, data, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0) {
            fail(p, errno);
            return false;
        }
        data += done;
        n -= size_t(done);
        p.written += size_t(done);
    }
    return true;
}

// Queues the text and CR LF, within the line's time plus a second.
void COMWRITELN(uint8_t COMPORT, std::string_view ST) {
    PortRecord *p = open_rec(COMPORT);
    if (!p)
        return;
    std::string line(ST);
    line += "\r\n";
    start_tick();
    write_bounded(*p, line.data(), line.size(), bound_ms(p->fd, line.size()));
    stop_tick();
}

// ---------------------------------------------------------------- close

// The bytes still in the device's output queue: 0 when it cannot tell, -1
// with errno when the device has failed (an adapter unplugged meanwhile).
static int queued(int fd) {
    int n = 0;
    if (ioctl(fd, TIOCOUTQ, &n) == 0)
        return n;
    return errno == ENOTTY || errno == EINVAL ? 0 : -1;
}

// Waits until the queued bytes have left, for at most their time at the
// line's rate plus one second (no time after a write that gave up, and no
// longer once a Ctrl-Break is pending), then discards whatever is still
// queued and keeps that as a failure. Keeps the failure of a device that
// failed meanwhile.
static void drain_bounded(PortRecord &p, int fd) {
    int n = queued(fd);
    if (n < 0) {
        fail(p, errno);
        return;
    }
    if (n == 0)
        return;
    int64_t ms = p.givenup ? 0 : bound_ms(fd, size_t(n));
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (n > 0 && !BREAKPENDING && Clock::now() < deadline) {
        poll(nullptr, 0, 10);
        if ((n = queued(fd)) < 0) {
            fail(p, errno);
            return;
        }
    }
    if (n > 0) {
        tcflush(fd, TCOFLUSH);
        p.discarded = size_t(n);
        if (p.error == 0)
            timed_out(p, ms);
    }
}

// Whether a process other than this one has the character device open,
// looked for as fuser does: an entry of some /proc/PID/fd that is the same
// device. Processes whose descriptors cannot be read do not count.
static bool held_elsewhere(dev_t device) {
    DIR *proc = opendir("/proc");
    if (!proc)
        return false;
    long self = getpid();
    bool found = false;
    while (!found) {
        dirent *e = readdir(proc);
        if (!e)
            break;
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        char path[48];
        std::snprintf(path, sizeof path, "/proc/%ld/fd", pid);
        int dirfd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *fds = dirfd >= 0 ? fdopendir(dirfd) : nullptr;
        if (!fds) {
            if (dirfd >= 0)
                close(dirfd);
            continue;
        }
        while (dirent *f = readdir(fds)) {
            struct stat st;
            if (f->d_name[0] != '.' && fstatat(dirfd, f->d_name, &st, 0) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == device) {
                found = true;
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return found;
}

// Puts back the settings found at open, HUPCL as found only when another
// process keeps the line open, and their speeds where a plain termios write
// could not.
static void restore_line(const PortRecord &p, int fd) {
    struct stat st;
    put_back(p, fd, fstat(fd, &st) == 0 && held_elsewhere(st.st_rdev));
}

// Writes the settings found at open back, with HUPCL as found or cleared, by
// ioctls alone.
static void put_back(const PortRecord &p, int fd, bool keephupcl) {
    termios t = p.saved;
    if (!keephupcl)
        t.c_cflag &= ~HUPCL;
    // The queue has been waited for already: nothing more to drain.
    while (tcsetattr(fd, TCSANOW, &t) != 0 && errno == EINTR) {}
    uint32_t ispeed = 0, ospeed = 0;
    if (READLINESPEED(fd, ispeed, ospeed) && (ispeed != p.savedispeed || ospeed != p.savedospeed))
        SETLINESPEED(fd, p.savedispeed, p.savedospeed);
}

// Lets the queued bytes leave (bounded), restores the line and closes the
// device, once; received bytes stay for the next reader.
void CLOSECOM(uint8_t COMPORT) {
    PortRecord *p = open_rec(COMPORT);
    if (!p)
        return;
    int fd = p->fd;
    p->fd = -1;  // closed from here on, whatever stops the program meanwhile
    drain_bounded(*p, fd);
    restore_line(*p, fd);
    close(fd);
}

// ---------------------------------------------------------------- queries

// The kept errno of a port.
int COMERROR(uint8_t COMPORT) {
    PortRecord *p = port_rec(COMPORT);
    return p ? p->error : 0;
}

// The kept failure in words.
std::string COMREASON(uint8_t COMPORT) {
    PortRecord *p = port_rec(COMPORT);
    if (!p || p->error == 0)
        return "";
    return p->reason[0] ? p->reason : std::strerror(p->error);
}

// Bytes written less those dropped at close: the line's tail is the program's.
size_t COMSENT(uint8_t COMPORT) {
    PortRecord *p = port_rec(COMPORT);
    if (!p)
        return 0;
    return p->written - (p->discarded < p->written ? p->discarded : p->written);
}

// The device a port names.
std::string COMDEVICE(uint8_t COMPORT) { return port_rec(COMPORT) ? device_path(COMPORT) : ""; }
