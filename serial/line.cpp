// The take, the write, the drain and the give-back of a serial line, with
// the lock between instances and the stops held while the line is taken.
#include "line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "async.h"
#include "device.h"
#include "halt.h"
#include "holders.h"
#include "monotonic.h"
#include "termios2.h"

namespace {

// The byte of the device the lock between instances covers: one that no
// other program locks, so that only instances of this one meet there.
const off_t LOCK_BYTE = 0x7772656e;

// The pause a send's instance holds the line for after its write.
const int64_t PAUSE_MS = 1000;

// The frame's flags in the control flags: word size, parity, stop bits.
const tcflag_t FRAME_FLAGS = CSIZE | PARENB | PARODD | CSTOPB;

// Lines taken, for the stop signals held meanwhile.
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

// ---------------------------------------------------------------- open

bool SerialLine::open_line(PortRecord &p, const char *path) {
    struct stat st;
    Stage stage;
    fd = open_device(p, path, st, stage);
    if (fd < 0)
        return false;
    taken = locked = false;
    given = true;
    given_up = false;
    device = st.st_rdev;
    proc_name_of(fd, name, sizeof name);
    return true;
}

// ---------------------------------------------------------------- line set-up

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
    t.c_cflag &= ~FRAME_FLAGS;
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
static bool set_send(const termios &found, const SendSettings &s, int fd) {
    termios t = found;
    t.c_oflag &= ~OPOST;
    set_frame(t, s.given ? s.wordsize : 8, s.given ? s.parity : 'N', s.given ? s.stopbits : 1);
    speed_t code = s.given ? standard_speed(s.rate) : B0;
    if (code != B0) {
        t.c_cflag &= ~CIBAUD;  // input speed follows the output speed
        cfsetospeed(&t, code);
        cfsetispeed(&t, code);
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return false;
    return !s.given || code != B0 || SETLINESPEED(fd, s.rate, s.rate) == 0;
}

// ---------------------------------------------------------------- waits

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
static void ran_out(PortFailure &p, int err, const char *what, int64_t ms) {
    char words[sizeof p.reason];
    std::snprintf(words, sizeof words, "%s %lld.%lld seconds", what,
                  static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000 / 100));
    fail(p, err, words);
}

// Keeps the failure of a drain that ran out.
static void timed_out(PortFailure &p, int64_t ms) {
    ran_out(p, ETIMEDOUT, "the line did not drain within", ms);
}

// The bytes still to leave the device: those in its output queue, and one
// more while a UART's transmitter is not yet empty (its FIFO, its shift
// register), whose bytes a change of rate would garble. 0 when it cannot
// tell; -1 with errno when the device has failed (an adapter unplugged).
static int bytes_to_leave(int fd) {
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
    int n = bytes_to_leave(fd);
    while (n > 0 && !BREAKPENDING && monotonic_ns() < deadline) {
        poll(nullptr, 0, 10);
        n = bytes_to_leave(fd);
    }
    return n;
}

// ---------------------------------------------------------------- stops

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

// ---------------------------------------------------------------- take

// Sets (F_WRLCK) or lets go (F_UNLCK) the lock between instances on the
// device's byte, without waiting; fcntl's result.
static int line_lock(int fd, short type) {
    struct flock lk {};
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    lk.l_start = LOCK_BYTE;
    lk.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lk);
}

// The lock between instances on the device's byte, waited for at most ms:
// false with the failure kept when another instance keeps it longer. A
// system without such locks (EINVAL) sends unserialised.
bool SerialLine::lock_line(PortRecord &p, int64_t ms) {
    int64_t deadline = deadline_after(ms);
    for (;;) {
        if (line_lock(fd, F_WRLCK) == 0) {
            locked = true;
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
void SerialLine::unlock_line() {
    if (!locked)
        return;
    line_lock(fd, F_UNLCK);
    locked = false;
}

// The settings found kept, the bytes another program queued let go first
// (within their own bound, at the line's rate as found), then the send's
// settings set and read back, which the give-back compares the line with.
// Keeps the failure and returns false; from the first change on the line
// holds the send's settings (given false), whatever follows.
bool SerialLine::set_line(PortRecord &p) {
    if (tcgetattr(fd, &saved) != 0 || !READLINESPEED(fd, saved_ispeed, saved_ospeed)) {
        fail(p, errno);
        return false;
    }
    int theirs = bytes_to_leave(fd);
    if (theirs > 0)
        theirs = wait_drained(fd, deadline_after(bound_ms(fd, size_t(theirs))));
    if (theirs < 0) {
        fail(p, errno);
        return false;
    }
    sent = saved;
    sent_ispeed = saved_ispeed;
    sent_ospeed = saved_ospeed;
    given = false;
    bool set = set_send(saved, p.send, fd);
    int err = errno;
    tcgetattr(fd, &sent);
    READLINESPEED(fd, sent_ispeed, sent_ospeed);
    if (!set)
        fail(p, err);
    return set;
}

// Takes the line: the lock and the held stops, then the send's settings.
// Keeps the failure and returns false when the line cannot be taken; a
// line whose settings changed stays taken until the close, whatever
// follows.
bool SerialLine::take_line(PortRecord &p, size_t n) {
    if (!lock_line(p, PAUSE_MS + 2 * bound_ms(fd, n)))
        return false;
    hold_stops();
    taken = true;
    given = true;
    if (set_line(p))
        return true;
    if (given) {  // nothing changed: no take
        taken = false;
        unlock_line();
        release_stops();
    }
    return false;
}

// Writes the bytes, waiting in poll while the line takes none, until the
// deadline; keeps the failure and returns false on error or when time ran
// out. A Ctrl-Break while a stalled line holds the write stops the program
// there, rather than after the wait.
bool SerialLine::write_bounded(PortRecord &p, const char *data, size_t n, int64_t ms) {
    int64_t deadline = deadline_after(ms);
    while (n > 0) {
        if (BREAKPENDING) {
            given_up = true;
            CHECKBREAK();
        }
        ssize_t done = write(fd, data, n);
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
            given_up = true;
            timed_out(p, ms);
            return false;
        }
        pollfd room{fd, POLLOUT, 0};
        poll(&room, 1, int(left < 100 ? left : 100));
    }
    return true;
}

// A line already taken is written again without a second take; one given
// back gets the send's settings again.
void SerialLine::write_line(PortRecord &p, std::string_view line) {
    bool ready = taken ? !given || set_line(p) : take_line(p, line.size());
    if (ready)
        write_bounded(p, line.data(), line.size(), bound_ms(fd, line.size()));
}

// ---------------------------------------------------------------- give back

// Waits until the queued bytes have left, for at most their time at the
// line's rate plus one second (no time after a write that gave up, and no
// longer once a Ctrl-Break is pending). What is still queued then stays
// there, counted as this program's as far as it can be, and is kept as a
// failure. Keeps the failure of a device that failed meanwhile.
void SerialLine::drain_bounded(PortRecord &p) {
    int n = bytes_to_leave(fd);
    if (n <= 0) {
        if (n < 0)
            fail(p, errno);
        return;
    }
    int64_t ms = given_up ? 0 : bound_ms(fd, size_t(n));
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

// Puts back what the send changed, by ioctls alone: the rate, the frame and
// output processing as found at the take, each only where the line still
// holds the send's value, so that what its holder changed meanwhile (a
// terminal program's new rate or parity) stays as it set it; every other
// setting is left as it stands. HUPCL as it stands or cleared.
void SerialLine::give_back_settings(bool keep_hupcl) const {
    termios t;
    uint32_t ispeed = 0, ospeed = 0;
    if (tcgetattr(fd, &t) != 0 || !READLINESPEED(fd, ispeed, ospeed))
        return;  // a line hung up: nothing to give back
    if ((t.c_oflag & OPOST) == (sent.c_oflag & OPOST))
        t.c_oflag = (t.c_oflag & ~OPOST) | (saved.c_oflag & OPOST);
    if ((t.c_cflag & FRAME_FLAGS) == (sent.c_cflag & FRAME_FLAGS))
        t.c_cflag = (t.c_cflag & ~FRAME_FLAGS) | (saved.c_cflag & FRAME_FLAGS);
    bool rate = ispeed == sent_ispeed && ospeed == sent_ospeed;
    if (rate) {
        t.c_cflag = (t.c_cflag & ~(CBAUD | CIBAUD)) | (saved.c_cflag & (CBAUD | CIBAUD));
        t.c_ispeed = saved.c_ispeed;
        t.c_ospeed = saved.c_ospeed;
        ispeed = saved_ispeed;
        ospeed = saved_ospeed;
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
void SerialLine::give_back_line() {
    Holders h = find_holders(device, name, SCAN_MS, true);
    give_back_settings(h.count > 0 || !h.all_seen);
    given = true;
}

// Drained (bounded) first, as at the close; the lock and the held stops
// stay until the close.
void SerialLine::give_back(PortRecord &p) {
    if (!taken || given)
        return;
    drain_bounded(p);
    give_back_line();
}

// By ioctls alone: whether another process holds the line cannot be looked
// up in a signal handler, so HUPCL stays as found.
void SerialLine::restore_at_crash() const {
    if (taken && !given && fd >= 0)
        give_back_settings(true);
}

// ---------------------------------------------------------------- close

// Whether the line has hung up (its carrier lost, its adapter unplugged, a
// pseudo-terminal's master side closed): the kernel then polls it POLLHUP.
static bool polls_hangup(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

// Received bytes stay for the next reader. A line that hung up once every
// byte written had left is noted, no failure.
void SerialLine::close(PortRecord &p) {
    give_back(p);
    if (taken) {
        taken = false;
        unlock_line();
        release_stops();
    }
    p.hung_up = p.written > 0 && p.error == 0 && polls_hangup(fd);
    ::close(fd);
    fd = -1;
}
