// The serial communications unit on POSIX termios.
//
// The port table is fixed global data: one record per port 1 to 4. A port is
// open while its record holds a descriptor. The record keeps the device's
// line settings as found at open (HUPCL cleared, so that putting them back
// never hangs up the call), their speeds read back through termios2 (a
// custom speed does not survive a plain termios round trip), and the errno
// of the port's last failure.
//
// Sending is the kernel's: a write lands in the device's output queue and
// the driver sends it in the background, so a line of 80 bytes returns at
// once; the close is the only wait, bounded by the line's rate.
#include "async.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "halt.h"
#include "termios2.h"

namespace {

struct COMPORTREC {
    int fd = -1;           // the open device, -1 while closed
    int error = 0;         // errno of the last failure
    termios saved{};       // line settings found at open, HUPCL cleared
    uint32_t savedispeed = 0;
    uint32_t savedospeed = 0;
};

const int NUMPORTS = 4;
const uint32_t BASERATE = 115200;  // the rate of divisor 1

COMPORTREC PORTS[NUMPORTS];
bool CLOSEREGISTERED = false;  // the stop path closes the ports

const char *const PORTVARS[NUMPORTS] = {"WRENLET_COM1", "WRENLET_COM2", "WRENLET_COM3",
                                        "WRENLET_COM4"};
const char *const PORTDEVICES[NUMPORTS] = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                                           "/dev/ttyS3"};

struct STANDARDSPEED {
    uint32_t rate;
    speed_t code;
};

// The rates 115200 / divisor can give that termios names itself.
const STANDARDSPEED SPEEDS[] = {
    {50, B50},     {75, B75},     {110, B110},     {134, B134},     {150, B150},   {200, B200},
    {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},   {2400, B2400}, {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

}  // namespace

// The record of port n, or null for a number outside 1 to 4.
static COMPORTREC *portrec(uint8_t n) {
    return n >= 1 && n <= NUMPORTS ? &PORTS[n - 1] : nullptr;
}

// The record of port n when it is open, else null.
static COMPORTREC *openrec(uint8_t n) {
    COMPORTREC *p = portrec(n);
    return p && p->fd >= 0 ? p : nullptr;
}

// The device path of port n (1 to 4) from the port table.
static const char *devicepath(uint8_t n) {
    const char *named = std::getenv(PORTVARS[n - 1]);
    return named && *named ? named : PORTDEVICES[n - 1];
}

// The exit procedure: closes every port still open.
static void closeall() {
    for (uint8_t n = 1; n <= NUMPORTS; ++n)
        CLOSECOM(n);
}

// Puts the close of the ports on the stop path, once per start-up.
static void registerclose() {
    if (!CLOSEREGISTERED)
        ADDEXITPROC(closeall);
    CLOSEREGISTERED = true;
}

static void restoreline(const COMPORTREC &p, int fd);

// The crash restore: the line settings found back on every open port, by
// ioctls alone (async-signal-safe).
static void restorelines() {
    for (COMPORTREC &p : PORTS)
        if (p.fd >= 0)
            restoreline(p, p.fd);
}

// Start-up: every port closed, the stop path closes what opens later.
void ASYNC_INIT() {
    ADDCRASHPROC(restorelines);
    for (uint8_t n = 1; n <= NUMPORTS; ++n) {
        CLOSECOM(n);
        PORTS[n - 1].error = 0;
    }
    // The console's start-up empties the stop path: register anew.
    CLOSEREGISTERED = false;
    registerclose();
}

// Raw mode for sending bytes as they are: no flow control, no modem wait,
// no hang-up at close.
static termios rawline(termios t) {
    cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cflag &= ~(CRTSCTS | HUPCL);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return t;
}

// Refuses what is no character device before opening it, so that a regular
// file named by mistake is never opened for writing. Returns the errno or 0.
static int checkdevice(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0)
        return errno;
    return S_ISCHR(st.st_mode) ? 0 : ENOTTY;
}

// Keeps the device's settings and their speeds, then goes raw with blocking
// writes. Returns false with errno.
static bool takeline(COMPORTREC &p, int fd) {
    if (tcgetattr(fd, &p.saved) != 0 || !READLINESPEED(fd, p.savedispeed, p.savedospeed))
        return false;
    termios raw = rawline(p.saved);
    if (tcsetattr(fd, TCSANOW, &raw) != 0)
        return false;
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Opens the device without becoming its controlling terminal and without
// waiting for a carrier, and takes its line. Returns the errno or 0.
static int opendevice(COMPORTREC &p, const char *path) {
    if (int err = checkdevice(path))
        return err;
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    if (!takeline(p, fd)) {
        int err = errno;
        close(fd);
        return err;
    }
    p.saved.c_cflag &= ~HUPCL;
    p.fd = fd;
    return 0;
}

// Opens a closed port's device; the kernel's queues stand for the sizes asked.
bool OPENCOM(uint8_t COMPORT, uint16_t, uint16_t) {
    COMPORTREC *p = portrec(COMPORT);
    if (!p || p->fd >= 0)
        return false;
    p->error = opendevice(*p, devicepath(COMPORT));
    if (p->error)
        return false;
    registerclose();
    return true;
}

// The divisor of 115200 nearest to the clamped rate, halves up.
uint16_t COMDIVISOR(int32_t BAUD) {
    int64_t rate = BAUD < 50 ? 50 : BAUD > int32_t(BASERATE) ? BASERATE : BAUD;
    return uint16_t((2 * BASERATE + rate) / (2 * rate));
}

// The termios code of a rate, or B0 when termios has none for it.
static speed_t standardspeed(uint32_t rate) {
    for (const STANDARDSPEED &s : SPEEDS)
        if (s.rate == rate)
            return s.code;
    return B0;
}

// Word size, parity and stop bits into the control flags.
static void setframe(termios &t, uint8_t wordsize, char parity, uint8_t stopbits) {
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
static bool setline(int fd, uint32_t rate, uint8_t wordsize, char parity, uint8_t stopbits) {
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return false;
    setframe(t, wordsize, parity, stopbits);
    speed_t code = standardspeed(rate);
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
static bool raiselines(int fd) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    return ioctl(fd, TIOCMBIS, &lines) == 0 || errno == ENOTTY || errno == EINVAL;
}

// Sets the line of an open port and starts it with empty queues.
void COMPARAMS(uint8_t COMPORT, int32_t BAUD, uint8_t WORDSIZE, char PARITY, uint8_t STOPBITS) {
    COMPORTREC *p = openrec(COMPORT);
    if (!p)
        return;
    uint16_t divisor = COMDIVISOR(BAUD);
    uint32_t rate = (BASERATE + divisor / 2) / divisor;  // the divisor's rate, to the baud
    // A line that cannot be set up as asked still carries bytes at the
    // rate it has: only a failed open or write means nothing was sent.
    setline(p->fd, rate, WORDSIZE, PARITY, STOPBITS);
    raiselines(p->fd);
    tcflush(p->fd, TCIOFLUSH);
}

// Writes all the bytes, waiting while the output queue is full; the errno
// is kept on failure. A Ctrl-Break while a stalled line holds the write
// stops the program there, rather than after the line drains.
static bool writeall(COMPORTREC &p, const char *data, size_t n) {
    while (n > 0) {
        CHECKBREAK();  // a signal that cut a write short leaves no EINTR
        ssize_t done = write(p.fd, data, n);
        if (done < 0 && errno == EINTR) {
            CHECKBREAK();
            continue;
        }
        if (done < 0) {
            p.error = errno;
            return false;
        }
        data += done;
        n -= size_t(done);
    }
    return true;
}

// Queues the text and CR LF; CR LF only when the text went out whole.
void COMWRITELN(uint8_t COMPORT, std::string_view ST) {
    COMPORTREC *p = openrec(COMPORT);
    if (p && writeall(*p, ST.data(), ST.size()))
        writeall(*p, "\r\n", 2);
}

// The bytes still in the device's output queue: 0 when it cannot tell, -1
// with errno when the device has failed (an adapter unplugged meanwhile).
static int queued(int fd) {
    int n = 0;
    if (ioctl(fd, TIOCOUTQ, &n) == 0)
        return n;
    return errno == ENOTTY || errno == EINVAL ? 0 : -1;
}

// Bits on the line per byte: start bit, data bits, parity bit, stop bits.
static unsigned framebits(const termios &t) {
    tcflag_t size = t.c_cflag & CSIZE;
    unsigned data = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    return 1 + data + ((t.c_cflag & PARENB) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1);
}

// Waits until the queued bytes have left, for at most their time at the
// line's rate plus one second, then discards whatever is still queued.
// Returns the errno of a device that failed meanwhile, or 0.
static int drainbounded(int fd) {
    int n = queued(fd);
    if (n <= 0)
        return n < 0 ? errno : 0;
    termios t;
    uint32_t ispeed = 0, ospeed = 0;
    unsigned bits = tcgetattr(fd, &t) == 0 ? framebits(t) : 10;
    READLINESPEED(fd, ispeed, ospeed);
    int64_t ms = 1000 + (ospeed > 0 ? int64_t(n) * bits * 1000 / ospeed : 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while ((n = queued(fd)) > 0 && std::chrono::steady_clock::now() < deadline)
        poll(nullptr, 0, 10);
    if (n > 0)
        tcflush(fd, TCOFLUSH);
    return n < 0 ? errno : 0;
}

// Puts back the settings found at open (HUPCL cleared), and their speeds
// where a plain termios write could not.
static void restoreline(const COMPORTREC &p, int fd) {
    // The queue has been waited for already: nothing more to drain.
    while (tcsetattr(fd, TCSANOW, &p.saved) != 0 && errno == EINTR) {
    }
    uint32_t ispeed = 0, ospeed = 0;
    if (READLINESPEED(fd, ispeed, ospeed) &&
        (ispeed != p.savedispeed || ospeed != p.savedospeed))
        SETLINESPEED(fd, p.savedispeed, p.savedospeed);
}

// Lets the queued bytes leave (bounded), drops the received ones, restores
// the line and closes the device, once.
void CLOSECOM(uint8_t COMPORT) {
    COMPORTREC *p = openrec(COMPORT);
    if (!p)
        return;
    int fd = p->fd;
    p->fd = -1;  // closed from here on, whatever stops the program meanwhile
    if (int err = drainbounded(fd))
        p->error = err;
    tcflush(fd, TCIFLUSH);
    restoreline(*p, fd);
    close(fd);
}

// The kept errno of a port.
int COMERROR(uint8_t COMPORT) {
    COMPORTREC *p = portrec(COMPORT);
    return p ? p->error : 0;
}

// The device a port names.
std::string COMDEVICE(uint8_t COMPORT) {
    return portrec(COMPORT) ? devicepath(COMPORT) : "";
}
