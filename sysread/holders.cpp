// /proc/PID/fd and /proc/PID/comm of every process, the mount options of
// /proc for hidepid.
#include "holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "accounts.h"
#include "monotonic.h"

// Whether /proc hides other users' processes from this one (hidepid, as
// the mount's options in /proc/self/mountinfo give it), unless they are
// shown to it anyway: root, or the group the mount exempts.
static bool proc_hides_others() {
    if (geteuid() == 0)
        return false;
    FILE *f = std::fopen("/proc/self/mountinfo", "re");
    if (!f)
        return true;
    char line[1024];
    bool hides = false, exempt = false;
    while (std::fgets(line, sizeof line, f)) {
        // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS ... - FSTYPE SOURCE SUPEROPTIONS
        char point[256], type[64], super[512];
        const char *dash = std::strstr(line, " - ");
        if (!dash || std::sscanf(line, "%*s %*s %*s %*s %255s", point) != 1 ||
            std::sscanf(dash + 3, "%63s %*s %511s", type, super) != 2)
            continue;
        if (std::strcmp(point, "/proc") != 0 || std::strcmp(type, "proc") != 0)
            continue;
        hides = exempt = false;  // the last mount on /proc is the one seen
        for (char *opt = std::strtok(super, ","); opt; opt = std::strtok(nullptr, ",")) {
            if (std::strncmp(opt, "hidepid=", 8) == 0)
                hides = hides || (std::strcmp(opt + 8, "0") != 0 && std::strcmp(opt + 8, "off"));
            else if (std::strncmp(opt, "gid=", 4) == 0)
                exempt = in_group(gid_t(std::strtoul(opt + 4, nullptr, 10)));
        }
    }
    std::fclose(f);
    return hides && !exempt;
}

// The command name of a process, or "?".
static void command_name(long pid, char *name, size_t size) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    ssize_t n = fd >= 0 ? read(fd, name, size - 1) : -1;
    if (fd >= 0)
        close(fd);
    if (n > 0 && name[n - 1] == '\n')
        --n;
    if (n <= 0)
        std::snprintf(name, size, "?");
    else
        name[n] = '\0';
}

// Whether one descriptor of a process is the device: its link in
// /proc/PID/fd is read, never followed, so that no other filesystem is
// asked anything (a stalled FUSE, NFS or sshfs mount would hang the look);
// only a link that names a device node under /dev is looked at, through
// the attributes the kernel has cached. -1 when it cannot be read.
static int is_device(int dir_fd, const char *fd_name, dev_t device, const char *name) {
    char link[256];
    ssize_t n = readlinkat(dir_fd, fd_name, link, sizeof link - 1);
    if (n < 0)
        return errno == ENOENT ? 0 : -1;  // closed meanwhile, or not to be read
    link[n] = '\0';
    if (name[0] != '\0' && std::strcmp(link, name) == 0)
        return 1;
    if (std::strncmp(link, "/dev/", 5) != 0)
        return 0;
    struct statx sx;
    if (statx(dir_fd, fd_name, AT_STATX_DONT_SYNC, STATX_TYPE, &sx) != 0)
        return 0;
    return S_ISCHR(sx.stx_mode) && makedev(sx.stx_rdev_major, sx.stx_rdev_minor) == device;
}

// Whether process pid holds the device; doubt is set where it cannot be
// told of a descriptor or of the process (another user's, one gone
// strange). A process gone meanwhile holds nothing.
static bool process_holds(long pid, dev_t device, const char *name, bool &doubt) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%ld/fd", pid);
    int dir_fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *fds = dir_fd >= 0 ? fdopendir(dir_fd) : nullptr;
    if (!fds) {
        if (dir_fd >= 0)
            close(dir_fd);
        else if (errno != ENOENT && errno != ESRCH)
            doubt = true;
        return false;
    }
    bool holds = false;
    while (dirent *f = readdir(fds)) {
        if (f->d_name[0] == '.')
            continue;
        int is = is_device(dir_fd, f->d_name, device, name);
        if (is < 0)
            doubt = true;
        if (is > 0) {
            holds = true;
            break;
        }
    }
    closedir(fds);
    return holds;
}

// A look at every /proc/PID/fd but this process's own, in the order /proc
// lists them.
Holders find_holders(dev_t device, const char *name, int64_t ms, bool first_doubt) {
    Holders h;
    int64_t deadline = deadline_after(ms);
    if (proc_hides_others()) {
        h.all_seen = false;
        if (first_doubt)
            return h;
    }
    DIR *proc = opendir("/proc");
    if (!proc) {
        h.all_seen = false;
        return h;
    }
    long self = getpid();
    while (dirent *e = readdir(proc)) {
        if (first_doubt && (h.count > 0 || !h.all_seen))
            break;
        if (monotonic_ns() >= deadline) {
            h.all_seen = false;
            break;
        }
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        bool doubt = false;
        bool holds = process_holds(pid, device, name, doubt);
        if (doubt)
            h.all_seen = false;
        if (holds) {
            if (h.count < MAX_HOLDERS) {
                h.seen[h.count].PID = pid_t(pid);
                command_name(pid, h.seen[h.count].NAME, sizeof h.seen[h.count].NAME);
            }
            ++h.count;
        }
    }
    closedir(proc);
    return h;
}
