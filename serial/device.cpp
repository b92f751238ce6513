// The refusals are told apart by stat before the open and by ioctls after
// it; the open itself never blocks and takes no controlling terminal.
#include "device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accounts.h"
#include "halt.h"
#include "proc.h"
#include "visible.h"

// Decides whether a path can serve as a serial line, and opens it if so. open_device drives the
// rest: it stats the path, applies refuse_before, opens the node, then applies refuse_after to the
// descriptor, since some facts can only be asked of an open device. Each failure is kept in the
// PortFailure with an errno and, for a refusal, one of the fixed texts below. The own-terminal
// test runs on both sides of the open, first with the path's device number and then with the one
// the kernel reports.
const char NOT_TERMINAL[] = "is not a terminal device";
const char OWN_TERMINAL[] = "is the terminal this program runs on";
const char PTY_MASTER[] = "is a pseudo-terminal master, not a line";
const char EXCLUSIVE_USE[] =
    "is held for exclusive use by another program (GNU screen does this); "
    "call through one that shares the line instead, such as minicom, "
    "picocom, tio or cu";

namespace {

// Fixed device numbers of Linux: /dev/tty and the pseudo-terminal multiplexer
// (/dev/ptmx and /dev/pts/ptmx alike).
const dev_t TTY_DEVICE = makedev(5, 0);
const dev_t PTMX_DEVICE = makedev(5, 2);

}  // namespace

// The terminal device behind a descriptor (through an alias such as
// /dev/console too), or 0 when it is no terminal.
static dev_t terminal_of(int fd) {
    if (!isatty(fd))
        return 0;
    // TIOCGDEV reports the real terminal, where fstat gives only the number of the node that was
    // opened; fstat is the fallback when the ioctl fails.
    unsigned int nr = 0;
    if (ioctl(fd, TIOCGDEV, &nr) == 0)
        return kernel_device(nr);
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_rdev : 0;
}

bool own_terminal(dev_t device) {
    if (device == 0)
        return false;
    // A standard descriptor that is closed or redirected to a file gives 0 here, which cannot
    // match because a zero device has already returned.
    for (int fd = 0; fd <= 2; ++fd)
        if (terminal_of(fd) == device)
            return true;
    return device == controlling_terminal();
}

const char *refuse_before(const struct stat &st) {
    if (!S_ISCHR(st.st_mode))
        return NOT_TERMINAL;
    // /dev/tty needs its own test: its node number is 5,0 whatever terminal stands behind it, so
    // comparing with the real terminal's number would miss it.
    if (st.st_rdev == TTY_DEVICE || own_terminal(st.st_rdev))
        return OWN_TERMINAL;
    return st.st_rdev == PTMX_DEVICE ? PTY_MASTER : nullptr;
}

// The refusal of an opened device, or null; tcgetattr fails on a
// descriptor that is no terminal.
static const char *refuse_after(int fd) {
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return NOT_TERMINAL;
    unsigned int ptn = 0;
    if (ioctl(fd, TIOCGPTN, &ptn) == 0)
        return PTY_MASTER;
    // An alias passes refuse_before under its own number and is recognised only now; a device
    // number of 0 means it could not be told, and is not refused.
    dev_t device = terminal_of(fd);
    return device != 0 && own_terminal(device) ? OWN_TERMINAL : nullptr;
}

int refusal_errno(const char *why) {
    // The reasons are compared by address, not by text, so a copy of the same words would give
    // ENOTTY.
    return why == OWN_TERMINAL || why == EXCLUSIVE_USE ? EBUSY : ENOTTY;
}

// Whether a program of the name is on PATH, executable, as a shell finds it.
static bool on_path(const char *program) {
    const char *path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    // An empty entry means the current directory: "/bin::/usr/bin" is tried as /bin, then ".",
    // then /usr/bin.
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

void permission_denied(PortFailure &p, const struct stat &st) {
    std::string group, owner, user, members;
    bool named = id_name("/etc/group", st.st_gid, group, &members);
    std::string g = VISIBLE(named ? group : std::to_string(st.st_gid));
    char words[sizeof p.reason];
    // Joining is suggested only where it would help and can be named: the group has write
    // permission and a name, and is neither group 0 nor tty. Other cases fall to the owner's text.
    if ((st.st_mode & S_IWGRP) && st.st_gid != 0 && named && group != "tty") {
        // The name is searched for with a comma on each side, so that "ann" is not found inside
        // "joanne".
        std::string me = ",";
        bool member = id_name("/etc/passwd", getuid(), user) &&
                      members.find(me.append(user).append(",")) != std::string::npos;
        // Listed in /etc/group but absent from the running process's groups: a process keeps the
        // groups it got at login.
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
        // Mode 0620 with root and tty reads "its owner root and group tty only"; mode 0600 reads
        // "its owner root only".
        std::snprintf(words, sizeof words,
                      "Permission denied (the device is open to its owner %s%s%s only)", o.c_str(),
                      (st.st_mode & S_IWGRP) ? " and group " : "",
                      (st.st_mode & S_IWGRP) ? g.c_str() : "");
    }
    fail(p, EACCES, words);
}

int open_device(PortFailure &p, const char *path, struct stat &st, Stage &stage) {
    // The stage is set ahead of each step, so an early return leaves it naming how far the device
    // got.
    stage = Stage::NO_PATH;
    if (stat(path, &st) != 0) {
        fail(p, errno);
        return -1;
    }
    stage = Stage::REFUSED;
    if (const char *why = refuse_before(st)) {
        fail(p, refusal_errno(why), why);
        return -1;
    }
    stage = Stage::NO_OPEN;
    // O_NONBLOCK stays set on the descriptor, so later writes to a stalled line return EAGAIN
    // instead of blocking, which write_bounded relies on.
    int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == EACCES)
            permission_denied(p, st);
        else if (err == EBUSY)
            fail(p, EBUSY, EXCLUSIVE_USE);  // TIOCEXCL: only root opens it now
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
    // Clears whatever failure an earlier attempt left; from here the caller owns the descriptor.
    fail(p, 0);
    return fd;
}

void proc_name_of(int fd, char *name, size_t size) {
    char link[48];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no terminator, so one byte is kept back for it; a longer path is cut short.
    ssize_t n = readlink(link, name, size - 1);
    name[n > 0 ? n : 0] = '\0';
}
