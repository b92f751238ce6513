// The serial communications unit on POSIX termios.
//
// The port table is fixed global data: one record per port 1 to 4. A port is
// open while its record holds a descriptor, and taken from the send to the
// close; the line holds the send's settings from the take until they are
// given back, at the give-back or the close. The record keeps the settings
// the send is to use, the device's line settings exactly as found at the
// take and those the send left on it, as read back (their speeds read
// through termios2: a custom speed does not survive a plain termios round
// trip), the errno of the port's last failure with its words when the
// system's text would mislead or a hint helps, the count of bytes written
// and of those still queued at the close, and whether the line hung up
// after they had all left.
//
// Sending is the kernel's: a write lands in the device's output queue and
// the driver sends it in the background, so a line of 80 bytes returns at
// once. The descriptor stays non-blocking; a line that does not take the
// bytes makes the write wait in poll, a tenth of a second at a time, so that
// it can look at the clock and at a Ctrl-Break. Neither kernel queue is ever
// emptied: they belong to the call, shared with the terminal program.
#include "async.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "accounts.h"
#include "halt.h"
#include "holders.h"
#include "monotonic.h"
#include "proc.h"
#include "sysfs.h"
#include "targets.h"
#include "termios2.h"
#include "visible.h"

namespace {

struct PortRecord {
    int fd = -1;            // the open device, -1 while closed
    bool taken = false;     // the lock and the held stops, until the close
    bool given = true;      // the line holds none of the send's settings
    bool locked = false;    // holds the lock between instances
    int error = 0;          // errno of the last failure
    char reason[256] = "";  // that failure in words, when strerror would mislead
    dev_t device = 0;       // the device number, for the look through /proc
    char name[256] = "";    // the device's path as /proc shows it
    bool params = false;    // COMPARAMS gave the send's settings
    uint32_t rate = 0;
    uint8_t wordsize = 8;
    char parity = 'N';
    uint8_t stopbits = 1;
    termios saved{};  // line settings found at the take, exactly
    uint32_t saved_ispeed = 0;
    uint32_t saved_ospeed = 0;
    termios sent{};  // line settings the send left, as read back
    uint32_t sent_ispeed = 0;
    uint32_t sent_ospeed = 0;
    size_t written = 0;     // bytes the device took since open
    size_t queued = 0;      // of those, still queued when the close stopped waiting
    bool given_up = false;  // a write gave up or was broken off: no wait at close
    bool hung_up = false;   // the line hung up after every byte written had left
    bool target = false;    // open on a tmux pane or screen window, not a device
    SENDTARGET sendto;      // that pane or window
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
const char OWNPANE[] = "is the pane this program runs in";
const char EXCLUSIVE[] =
    "is held for exclusive use by another program (GNU screen does this); "
    "call through one that shares the line instead, such as minicom, "
    "picocom, tio or cu";

// Fixed device numbers of Linux: /dev/tty and the pseudo-terminal multiplexer
// (/dev/ptmx and /dev/pts/ptmx alike).
const dev_t TTYDEVICE = makedev(5, 0);
const dev_t PTMXDEVICE = makedev(5, 2);

// The byte of the device the lock between instances covers: one that no
// other program locks, so that only instances of this one meet there.
const off_t LOCKBYTE = 0x7772656e;

// The pause a send's instance holds the line for after its write.
const int64_t PAUSEMS = 1000;

// Instances of a taken line, for the stop signals held meanwhile.
int takes = 0;
sigset_t unheld;  // the signal mask before the first take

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
    return p && (p->fd >= 0 || p->target) ? p : nullptr;
}

// WRENLET_COMn when it is set and not empty, else null.
static const char *named_device(uint8_t n) {
    const char *named = std::getenv(PORTVARS[n - 1]);
    return named && *named ? named : nullptr;
}

// The device WRENLET_COMn names, else the PC's ttyS(n-1).
static const char *device_path(uint8_t n) {
    const char *named = named_device(n);
    return named ? named : PORTDEVICES[n - 1];
}

// Keeps a failure and, when given, its words.
static void fail(PortRecord &p, int err, const char *words = nullptr) {
    p.error = err;
    std::snprintf(p.reason, sizeof p.reason, "%s", words ? words : "");
}

// A record's failure in words: its own, else the system's text; "" for none.
static std::string reason_of(const PortRecord &p) {
    if (p.error == 0)
        return "";
    return p.reason[0] ? p.reason : std::strerror(p.error);
}

static void give_back_settings(const PortRecord &p, int fd, bool keep_hupcl);

// Every port closed, taken lines given back first.
static void close_all() {
    for (uint8_t n = 1; n <= NUMPORTS; ++n)
        CLOSECOM(n);
}

// Only the taken lines given back and closed: on the stop path this runs
// ahead of the terminal's restore, which can block on a terminal that does
// not read.
static void give_back_taken() {
    for (uint8_t n = 1; n <= NUMPORTS; ++n)
        if (PORTS[n - 1].taken)
            CLOSECOM(n);
}

// The crash restore, by ioctls alone (async-signal-safe): every line that
// holds the send's settings given back. Whether another process holds it
// cannot be looked up here, so HUPCL stays as found.
static void restore_taken() {
    for (PortRecord &p : PORTS)
        if (p.taken && !p.given && p.fd >= 0)
            give_back_settings(p, p.fd, true);
}

void ASYNC_INIT() {
    for (uint8_t n = 1; n <= NUMPORTS; ++n) {
        CLOSECOM(n);
        PortRecord &p = PORTS[n - 1];
        fail(p, 0);
        p.written = p.queued = 0;
        p.params = false;
        p.hung_up = false;
    }
    ADDEXITPROC(close_all);
}

// ---------------------------------------------------------------- open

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

// The refusal of an opened device, or null; tcgetattr fails on a
// descriptor that is no terminal.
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

// The errno a refusal is kept with: the own terminal and an exclusive line
// are busy, the rest are no serial line.
static int refusal_errno(const char *why) {
    return why == OWNTERMINAL || why == EXCLUSIVE ? EBUSY : ENOTTY;
}

// Whether a program of the name is on PATH, executable, as a shell finds it.
static bool on_path(const char *program) {
    const char *path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (!dirs.empty()) {
        size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
        std::string file = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st;
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// Permission denied, and what would give it: the group that may write the
// device and how to join it (or, for a user made a member since this login,
// to log in again); else whom the device is open to.
static void permission_denied(PortRecord &p, const struct stat &st) {
    std::string group, owner, user, members;
    bool named = id_name("/etc/group", st.st_gid, group, &members);
    std::string g = VISIBLE(named ? group : std::to_string(st.st_gid));
    char words[sizeof p.reason];
    if ((st.st_mode & S_IWGRP) && st.st_gid != 0 && named && group != "tty") {
        std::string me = ",";
        bool member = id_name("/etc/passwd", getuid(), user) &&
                      members.find(me.append(user).append(",")) != std::string::npos;
        if (member && !in_group(st.st_gid))
            std::snprintf(words, sizeof words,
                          "Permission denied (the device belongs to group %s, which this "
                          "login is not in yet: log in again)",
                          g.c_str());
        else if (on_path("sudo"))
            std::snprintf(words, sizeof words,
                          "Permission denied (the device belongs to group %s: sudo usermod "
                          "-aG %s $USER, then log in again)",
                          g.c_str(), g.c_str());
        else  // a Debian installed with a root password has no sudo
            std::snprintf(words, sizeof words,
                          "Permission denied (the device belongs to group %s; as root: su -c "
                          "\"usermod -aG %s $USER\", then log in again)",
                          g.c_str(), g.c_str());
    } else {
        bool known = id_name("/etc/passwd", st.st_uid, owner);
        std::string o = VISIBLE(known ? owner : std::to_string(st.st_uid));
        std::snprintf(words, sizeof words,
                      "Permission denied (the device is open to its owner %s%s%s only)", o.c_str(),
                      (st.st_mode & S_IWGRP) ? " and group " : "",
                      (st.st_mode & S_IWGRP) ? g.c_str() : "");
    }
    fail(p, EACCES, words);
}

// How far a device got through the checks of open_device.
enum class Stage { NOPATH, REFUSED, NOOPEN, OPENED, USABLE };

// Opens the device for writing, without becoming its controlling terminal
// and without waiting for a carrier, and refuses what is no serial line,
// leaving the line as it is. Keeps the failure and how far it got; the
// descriptor, or -1.
static int open_device(PortRecord &p, const char *path, struct stat &st, Stage &stage) {
    stage = Stage::NOPATH;
    if (stat(path, &st) != 0) {
        fail(p, errno);
        return -1;
    }
    stage = Stage::REFUSED;
    if (const char *why = refuse_before(st)) {
        fail(p, refusal_errno(why), why);
        return -1;
    }
    stage = Stage::NOOPEN;
    int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == EACCES)
            permission_denied(p, st);
        else if (err == EBUSY)
            fail(p, EBUSY, EXCLUSIVE);  // TIOCEXCL: only root opens it now
        else
            fail(p, err);
        return -1;
    }
    stage = Stage::OPENED;
    if (const char *why = refuse_after(fd)) {
        close(fd);
        fail(p, refusal_errno(why), why);
        return -1;
    }
    stage = Stage::USABLE;
    fail(p, 0);
    return fd;
}

// The path of an open descriptor as /proc shows it, which is how the
// holders' descriptors show it too.
static void name_of(int fd, char *name, size_t size) {
    char link[48];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, name, size - 1);
    name[n > 0 ? n : 0] = '\0';
}

// A tmux pane or screen window in a device's place, found and fixed now;
// never the pane this program runs in. No descriptor is held.
static bool open_target(PortRecord &p, const char *name) {
    int err = 0;
    std::string why;
    if (!TARGETFIND(name, p.sendto, err, why)) {
        fail(p, err, why.c_str());
        return false;
    }
    if (own_terminal(p.sendto.TTY)) {
        fail(p, EBUSY, OWNPANE);
        return false;
    }
    fail(p, 0);
    return true;
}

// The kernel's queues stand for the sizes asked.
bool OPENCOM(uint8_t COMPORT, uint16_t, uint16_t) {
    PortRecord *p = port_rec(COMPORT);
    if (!p || p->fd >= 0 || p->target)
        return false;
    if (ISTARGET(device_path(COMPORT))) {
        p->written = p->queued = 0;
        p->given_up = p->hung_up = false;
        p->params = false;
        p->target = open_target(*p, device_path(COMPORT));
        return p->target;
    }
    struct stat st;
    Stage stage;
    int fd = open_device(*p, device_path(COMPORT), st, stage);
    if (fd < 0)
        return false;
    p->fd = fd;
    p->taken = p->locked = false;
    p->device = st.st_rdev;
    name_of(fd, p->name, sizeof p->name);
    p->written = p->queued = 0;
    p->given_up = false;
    p->hung_up = false;
    p->params = false;
    ADDEXITPROC(close_all);
    return true;
}

// ---------------------------------------------------------------- line set-up

uint16_t COMDIVISOR(int32_t BAUD) {
    int64_t rate = BAUD < 50 ? 50 : BAUD > int32_t(BASERATE) ? BASERATE : BAUD;
    return uint16_t((2 * BASERATE + rate) / (2 * rate));
}

// Only noted: the line is set at the take.
void COMPARAMS(uint8_t COMPORT, int32_t BAUD, uint8_t WORDSIZE, char PARITY, uint8_t STOPBITS) {
    PortRecord *p = open_rec(COMPORT);
    if (!p)
        return;
    uint16_t divisor = COMDIVISOR(BAUD);
    p->rate = (BASERATE + divisor / 2) / divisor;  // the divisor's rate, to the baud
    p->wordsize = WORDSIZE;
    p->parity = PARITY;
    p->stopbits = STOPBITS;
    p->params = true;
}

// The termios code of a rate, or B0 when termios has none for it.
static speed_t standard_speed(uint32_t rate) {
    for (const StandardSpeed &s : SPEEDS)
        if (s.rate == rate)
            return s.code;
    return B0;
}

// Word size, parity and stop bits into the control flags; nothing else of
// them changes.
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

// The settings found with the send's own: its frame and rate, and output
// processing off so that the bytes go as they are; a rate that is no
// standard speed is set through termios2 after. Returns false with errno.
static bool set_send(const PortRecord &p, int fd) {
    termios t = p.saved;
    t.c_oflag &= ~OPOST;
    set_frame(t, p.params ? p.wordsize : 8, p.params ? p.parity : 'N', p.params ? p.stopbits : 1);
    speed_t code = p.params ? standard_speed(p.rate) : B0;
    if (code != B0) {
        t.c_cflag &= ~CIBAUD;  // input speed follows the output speed
        cfsetospeed(&t, code);
        cfsetispeed(&t, code);
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return false;
    return !p.params || code != B0 || SETLINESPEED(fd, p.rate, p.rate) == 0;
}

// ---------------------------------------------------------------- sending

// Bits on the line per byte: start bit, data bits, parity bit, stop bits.
static unsigned frame_bits(const termios &t) {
    tcflag_t size = t.c_cflag & CSIZE;
    unsigned data = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    return 1 + data + ((t.c_cflag & PARENB) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1);
}

// The bound of every wait for n bytes: their time at the line's present
// rate plus one second, in milliseconds.
static int64_t bound_ms(int fd, size_t n) {
    termios t;
    uint32_t ispeed = 0, ospeed = 0;
    unsigned bits = tcgetattr(fd, &t) == 0 ? frame_bits(t) : 10;
    READLINESPEED(fd, ispeed, ospeed);
    return 1000 + (ospeed > 0 ? int64_t(n) * bits * 1000 / ospeed : 0);
}

// Keeps the failure of a wait that ran out: what did not happen within ms
// milliseconds, said in seconds to a tenth.
static void ran_out(PortRecord &p, int err, const char *what, int64_t ms) {
    char words[sizeof p.reason];
    std::snprintf(words, sizeof words, "%s %lld.%lld seconds", what,
                  static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000 / 100));
    fail(p, err, words);
}

// Keeps the failure of a drain that ran out.
static void timed_out(PortRecord &p, int64_t ms) {
    ran_out(p, ETIMEDOUT, "the line did not drain within", ms);
}

// The bytes still to leave the device: those in its output queue, and one
// more while a UART's transmitter is not yet empty (its FIFO, its shift
// register), whose bytes a change of rate would garble. 0 when it cannot
// tell; -1 with errno when the device has failed (an adapter unplugged).
static int queued(int fd) {
    int n = 0;
    if (ioctl(fd, TIOCOUTQ, &n) != 0)
        return errno == ENOTTY || errno == EINVAL ? 0 : -1;
    unsigned int lsr = 0;
    if (ioctl(fd, TIOCSERGETLSR, &lsr) == 0 && !(lsr & TIOCSER_TEMT))
        ++n;
    return n;
}

// Waits, until the deadline and while no Ctrl-Break is pending, for the
// device's output to leave; what is still to leave then, or -1 with errno.
static int wait_drained(int fd, int64_t deadline) {
    int n = queued(fd);
    while (n > 0 && !BREAKPENDING && monotonic_ns() < deadline) {
        poll(nullptr, 0, 10);
        n = queued(fd);
    }
    return n;
}

// Signals that stop the process by default: held while the line is taken.
static sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU})
        sigaddset(&set, sig);
    return set;
}

// Holds stops from the take on: the console's stop requests wait, and the
// stop signals are blocked, so that no stop leaves the line at the send's
// settings.
static void hold_stops() {
    if (takes++ == 0) {
        sigset_t set = stop_signals();
        sigprocmask(SIG_BLOCK, &set, &unheld);
    }
    STOPSHELD = STOPSHELD + 1;
}

// Lets stops go again once no line is taken; a stop signal that came
// meanwhile is acted on now.
static void release_stops() {
    if (takes == 0)
        return;
    STOPSHELD = STOPSHELD - 1;
    if (--takes == 0)
        sigprocmask(SIG_SETMASK, &unheld, nullptr);
}

// Sets (F_WRLCK) or lets go (F_UNLCK) the lock between instances on the
// device's byte, without waiting; fcntl's result.
static int line_lock(int fd, short type) {
    struct flock lk {};
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    lk.l_start = LOCKBYTE;
    lk.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lk);
}

// The lock between instances on the device's byte, waited for at most ms:
// false with the failure kept when another instance keeps it longer. A
// system without such locks (EINVAL) sends unserialised, as before them.
static bool lock_line(PortRecord &p, int64_t ms) {
    int64_t deadline = deadline_after(ms);
    for (;;) {
        if (line_lock(p.fd, F_WRLCK) == 0) {
            p.locked = true;
            return true;
        }
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return true;
        CHECKBREAK();
        if (monotonic_ns() >= deadline) {
            ran_out(p, EBUSY, "another wrenlet kept the line for more than", ms);
            return false;
        }
        poll(nullptr, 0, 10);
    }
}

// Lets the lock between instances go.
static void unlock_line(PortRecord &p) {
    if (!p.locked)
        return;
    line_lock(p.fd, F_UNLCK);
    p.locked = false;
}

// The settings found kept, the bytes another program queued let go first
// (within their own bound, at the line's rate as found), then the send's
// settings set and read back, which the give-back compares the line with.
// Keeps the failure and returns false; from the first change on the line
// holds the send's settings (given false), whatever follows.
static bool set_line(PortRecord &p) {
    if (tcgetattr(p.fd, &p.saved) != 0 || !READLINESPEED(p.fd, p.saved_ispeed, p.saved_ospeed)) {
        fail(p, errno);
        return false;
    }
    int theirs = queued(p.fd);
    if (theirs > 0)
        theirs = wait_drained(p.fd, deadline_after(bound_ms(p.fd, size_t(theirs))));
    if (theirs < 0) {
        fail(p, errno);
        return false;
    }
    p.sent = p.saved;
    p.sent_ispeed = p.saved_ispeed;
    p.sent_ospeed = p.saved_ospeed;
    p.given = false;
    bool set = set_send(p, p.fd);
    int err = errno;
    tcgetattr(p.fd, &p.sent);
    READLINESPEED(p.fd, p.sent_ispeed, p.sent_ospeed);
    if (!set)
        fail(p, err);
    return set;
}

// Takes the line: the lock and the held stops, then the send's settings.
// Keeps the failure and returns false when the line cannot be taken; a
// line whose settings changed stays taken until the close, whatever
// follows.
static bool take_line(PortRecord &p, size_t n) {
    if (!lock_line(p, PAUSEMS + 2 * bound_ms(p.fd, n)))
        return false;
    hold_stops();
    ADDEXITPROC(give_back_taken);
    ADDCRASHPROC(restore_taken);
    p.taken = true;
    p.given = true;
    if (set_line(p))
        return true;
    if (p.given) {  // nothing changed: no take
        p.taken = false;
        unlock_line(p);
        release_stops();
    }
    return false;
}

// Writes the bytes, waiting in poll while the line takes none, until the
// deadline; keeps the failure and returns false on error or when time ran
// out. A Ctrl-Break while a stalled line holds the write stops the program
// there, rather than after the wait.
static bool write_bounded(PortRecord &p, const char *data, size_t n, int64_t ms) {
    int64_t deadline = deadline_after(ms);
    while (n > 0) {
        if (BREAKPENDING) {
            p.given_up = true;
            CHECKBREAK();
        }
        ssize_t done = write(p.fd, data, n);
        if (done > 0) {
            data += done;
            n -= size_t(done);
            p.written += size_t(done);
            continue;
        }
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno != EAGAIN) {
            fail(p, errno);
            return false;
        }
        int64_t left = ms_until(deadline);
        if (left == 0) {
            p.given_up = true;
            timed_out(p, ms);
            return false;
        }
        pollfd room{p.fd, POLLOUT, 0};
        poll(&room, 1, int(left < 100 ? left : 100));
    }
    return true;
}

// A line already taken is written again without a second take; one given
// back gets the send's settings again.
void COMWRITELN(uint8_t COMPORT, std::string_view ST) {
    PortRecord *p = open_rec(COMPORT);
    if (!p)
        return;
    std::string line(ST);
    line += "\r\n";
    if (p->target) {  // typed at once, whole or not at all
        int err = 0;
        std::string why;
        if (TARGETTYPE(p->sendto, line, err, why))
            p->written += line.size();
        else
            fail(*p, err, why.c_str());
        return;
    }
    bool ready = p->taken ? !p->given || set_line(*p) : take_line(*p, line.size());
    if (!ready)
        return;
    write_bounded(*p, line.data(), line.size(), bound_ms(p->fd, line.size()));
}

// ---------------------------------------------------------------- close

// Waits until the queued bytes have left, for at most their time at the
// line's rate plus one second (no time after a write that gave up, and no
// longer once a Ctrl-Break is pending). What is still queued then stays
// there, counted as this program's as far as it can be, and is kept as a
// failure. Keeps the failure of a device that failed meanwhile.
static void drain_bounded(PortRecord &p, int fd) {
    int n = queued(fd);
    if (n <= 0) {
        if (n < 0)
            fail(p, errno);
        return;
    }
    int64_t ms = p.given_up ? 0 : bound_ms(fd, size_t(n));
    n = wait_drained(fd, deadline_after(ms));
    if (n < 0) {
        fail(p, errno);
        return;
    }
    if (n > 0) {
        p.queued = size_t(n) < p.written ? size_t(n) : p.written;
        if (p.error == 0)
            timed_out(p, ms);
    }
}

// ---------------------------------------------------------------- give back

// The frame's flags in the control flags: word size, parity, stop bits.
const tcflag_t FRAMEFLAGS = CSIZE | PARENB | PARODD | CSTOPB;

// Puts back what the send changed, by ioctls alone: the rate, the frame and
// output processing as found at the take, each only where the line still
// holds the send's value, so that what its holder changed meanwhile (a
// terminal program's new rate or parity) stays as it set it; every other
// setting is left as it stands. HUPCL as it stands or cleared.
static void give_back_settings(const PortRecord &p, int fd, bool keep_hupcl) {
    termios t;
    uint32_t ispeed = 0, ospeed = 0;
    if (tcgetattr(fd, &t) != 0 || !READLINESPEED(fd, ispeed, ospeed))
        return;  // a line hung up: nothing to give back
    if ((t.c_oflag & OPOST) == (p.sent.c_oflag & OPOST))
        t.c_oflag = (t.c_oflag & ~OPOST) | (p.saved.c_oflag & OPOST);
    if ((t.c_cflag & FRAMEFLAGS) == (p.sent.c_cflag & FRAMEFLAGS))
        t.c_cflag = (t.c_cflag & ~FRAMEFLAGS) | (p.saved.c_cflag & FRAMEFLAGS);
    bool rate = ispeed == p.sent_ispeed && ospeed == p.sent_ospeed;
    if (rate) {
        t.c_cflag = (t.c_cflag & ~(CBAUD | CIBAUD)) | (p.saved.c_cflag & (CBAUD | CIBAUD));
        t.c_ispeed = p.saved.c_ispeed;
        t.c_ospeed = p.saved.c_ospeed;
        ispeed = p.saved_ispeed;
        ospeed = p.saved_ospeed;
    }
    if (!keep_hupcl)
        t.c_cflag &= ~HUPCL;
    while (tcsetattr(fd, TCSANOW, &t) != 0 && errno == EINTR) {}
    uint32_t inow = 0, onow = 0;
    if (READLINESPEED(fd, inow, onow) && (inow != ispeed || onow != ospeed))
        SETLINESPEED(fd, ispeed, ospeed);
}

// Gives the send's settings back, with HUPCL cleared only when a look
// through /proc sees every process and none but this one holding the line.
static void give_back(PortRecord &p) {
    Holders h = find_holders(p.device, p.name, SCANMS, true);
    give_back_settings(p, p.fd, h.count > 0 || !h.all_seen);
    p.given = true;
}

// Drained (bounded) first, as at the close; the lock and the held stops
// stay until the close.
void COMGIVEBACK(uint8_t COMPORT) {
    PortRecord *p = open_rec(COMPORT);
    if (!p || !p->taken || p->given)
        return;
    drain_bounded(*p, p->fd);
    give_back(*p);
}

// Whether the line has hung up (its carrier lost, its adapter unplugged, a
// pseudo-terminal's master side closed): the kernel then polls it POLLHUP.
static bool hung_up(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

// A taken line drained (bounded), given back and let go; the descriptor
// closed; received bytes stay for the next reader. A line that hung up
// once every byte written had left is noted, no failure.
void CLOSECOM(uint8_t COMPORT) {
    PortRecord *p = open_rec(COMPORT);
    if (!p)
        return;
    if (p->target) {
        p->target = false;
        return;
    }
    int fd = p->fd;
    if (p->taken) {
        if (!p->given) {
            drain_bounded(*p, fd);
            give_back(*p);
        }
        p->taken = false;
        unlock_line(*p);
        release_stops();
    }
    p->hung_up = p->written > 0 && p->error == 0 && hung_up(fd);
    p->fd = -1;
    close(fd);
}

// ---------------------------------------------------------------- queries

int COMERROR(uint8_t COMPORT) {
    PortRecord *p = port_rec(COMPORT);
    return p ? p->error : 0;
}

std::string COMREASON(uint8_t COMPORT) {
    PortRecord *p = port_rec(COMPORT);
    return p ? reason_of(*p) : "";
}

// The line's tail is the program's: what is left queued is its own.
size_t COMSENT(uint8_t COMPORT) {
    PortRecord *p = port_rec(COMPORT);
    return p ? p->written - p->queued : 0;
}

size_t COMQUEUED(uint8_t COMPORT) {
    PortRecord *p = port_rec(COMPORT);
    return p ? p->queued : 0;
}

bool COMHUNGUP(uint8_t COMPORT) {
    PortRecord *p = port_rec(COMPORT);
    return p && p->hung_up;
}

std::string COMDEVICE(uint8_t COMPORT) { return port_rec(COMPORT) ? device_path(COMPORT) : ""; }

// What an unopened device's modes and sysfs tell, kept in the scratch
// record as OPENCOM keeps a failure: sysfs says whether it is a terminal
// and whether a UART answers; access(2) whether this user may write it (it
// asks by the real ids, which are this program's own: it is no set-user-ID
// program). A device that nobody holds would raise DTR and RTS at an open.
static void judge_unopened(COMSTATE &st, PortRecord &scratch, const struct stat &sb) {
    SYSFSTTY t = LOOKSYSFS(sb.st_rdev);
    st.LOOKED = true;
    st.DRIVER = t.DRIVER;
    if (t.KNOWN && !t.TTY) {
        fail(scratch, ENOTTY, NOTTERMINAL);  // refused as a send refuses it
        return;
    }
    st.TRIED = true;
    st.TERMINAL = t.TTY;
    if (access(st.DEVICE.c_str(), W_OK) != 0) {
        if (errno == EACCES)
            permission_denied(scratch, sb);
        else
            fail(scratch, errno);
    } else if (t.NOUART) {
        fail(scratch, EIO,
             "has no UART behind it (sysfs gives the port's type as 0): it would not open");
    } else {
        st.USABLE = true;
        fail(scratch, 0);
    }
}

// As a run opens it: only for a device that another process holds, whose
// line the open changes nothing of.
static void judge_opened(COMSTATE &st, PortRecord &scratch) {
    struct stat sb;
    Stage stage;
    int fd = open_device(scratch, st.DEVICE.c_str(), sb, stage);
    st.EXISTS = stage != Stage::NOPATH;
    st.TRIED = stage >= Stage::NOOPEN;
    st.OPENED = stage >= Stage::OPENED;
    st.USABLE = stage == Stage::USABLE;
    st.TERMINAL = st.USABLE || std::strcmp(scratch.reason, PTYMASTER) == 0 ||
                  std::strcmp(scratch.reason, OWNTERMINAL) == 0;
    if (fd >= 0) {
        int excl = 0;
        st.EXCLUSIVE = ioctl(fd, TIOCGEXCL, &excl) == 0 && excl != 0;
        close(fd);
    }
}

// A target is looked for as a run finds it, in a scratch record.
COMSTATE COMLOOK(uint8_t COMPORT, int64_t scan_ms) {
    if (!ISPORT(COMPORT))
        return COMSTATE();
    std::string device = device_path(COMPORT);
    COMSTATE st;
    if (ISTARGET(device)) {
        PortRecord scratch;
        st.DEVICE = device;
        st.TARGET = true;
        st.USABLE = open_target(scratch, device.c_str());
        st.ERROR = scratch.error;
        st.REASON = reason_of(scratch);
        st.WHERE = scratch.sendto.SHOWN;
    } else {
        st = COMLOOKAT(device, scan_ms);
    }
    st.NAMED = named_device(COMPORT) != nullptr;
    return st;
}

// A scratch record takes the checks' failure, so that no port's own is
// touched. The holders are looked for first: they decide whether the
// device may be opened.
COMSTATE COMLOOKAT(const std::string &path, int64_t scan_ms) {
    COMSTATE st;
    st.DEVICE = path;
    PortRecord scratch;
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0) {
        fail(scratch, errno);
    } else if (const char *why = refuse_before(sb)) {
        st.EXISTS = true;
        // The program's own terminal and a pseudo-terminal master are
        // terminals all the same.
        st.TERMINAL = why == OWNTERMINAL || why == PTYMASTER;
        fail(scratch, refusal_errno(why), why);
    } else {
        st.EXISTS = true;
        char name[PATH_MAX];
        if (!realpath(path.c_str(), name))
            name[0] = '\0';
        Holders h = find_holders(sb.st_rdev, name, scan_ms, false);
        st.NUMHOLDERS = h.count;
        for (int k = 0; k < h.count && k < MAXHOLDERS; ++k)
            st.HOLDERS[k] = h.seen[k];
        st.ALLSEEN = h.all_seen;
        if (h.count > 0)
            judge_opened(st, scratch);
        else
            judge_unopened(st, scratch, sb);
    }
    st.ERROR = scratch.error;
    st.REASON = reason_of(scratch);
    return st;
}
