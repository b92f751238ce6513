// sysfs read through paths and links only: readlink, stat and small reads
// of attribute files, never an open of a device.
#include "sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Unix98 pseudo-terminal slaves (/dev/pts/N) take these majors; devpts puts
// no entry for them in sysfs.
constexpr unsigned PTYSLAVEFIRST = 136, PTYSLAVELAST = 143;

// The target of a link, or empty.
std::string link_of(const std::string &path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The last part of a path.
std::string base_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first line of a small attribute file, or empty.
std::string attribute(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    std::string s(buf, n > 0 ? size_t(n) : 0);
    return s.substr(0, s.find('\n'));
}

// The driver of the hardware behind a tty: the serial core puts port and
// controller devices of its own (bus serial-base) between the tty and the
// device whose driver a user knows, so those are passed over.
std::string driver_of(const std::string &device) {
    char real[4096];
    if (!realpath(device.c_str(), real))
        return "";
    std::string dir = real;
    for (int up = 0; up < 4 && dir.size() > 1; ++up) {
        std::string bus = base_of(link_of(dir + "/subsystem"));
        std::string driver = base_of(link_of(dir + "/driver"));
        if (bus != "serial-base")
            return driver;
        dir = dir.substr(0, dir.rfind('/'));
    }
    return "";
}

// The tty class's view of a name: the hardware, its driver, the UART.
void look_class(SysfsTty &t) {
    std::string dir = "/sys/class/tty/" + t.NAME;
    struct stat sb;
    t.HARDWARE = stat((dir + "/device").c_str(), &sb) == 0;
    if (t.HARDWARE)
        t.DRIVER = driver_of(dir + "/device");
    // The serial core's ports say their UART's type; 0 is none (PORT_UNKNOWN).
    t.NOUART = attribute(dir + "/type") == "0";
}

// The number at the end of a name (ttyS10 is 10), for number order.
long number_of(const std::string &name) {
    size_t k = name.size();
    while (k > 0 && name[k - 1] >= '0' && name[k - 1] <= '9')
        --k;
    return k < name.size() ? std::strtol(name.c_str() + k, nullptr, 10) : -1;
}

// Whether a name is the kind followed by a number alone (ttyS10, not ttySAC0).
bool of_kind(const std::string &name, std::string_view kind) {
    if (name.size() <= kind.size() || name.compare(0, kind.size(), kind) != 0)
        return false;
    return name.find_first_not_of("0123456789", kind.size()) == std::string::npos;
}

// The names in a directory, in byte order; those starting with "." left out.
std::vector<std::string> names_in(const char *path) {
    std::vector<std::string> names;
    DIR *d = opendir(path);
    if (!d)
        return names;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

SysfsTty look_sysfs(dev_t device) {
    SysfsTty t;
    unsigned maj = major(device);
    if (maj >= PTYSLAVEFIRST && maj <= PTYSLAVELAST) {
        t.KNOWN = t.TTY = t.PTY = true;
        return t;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u", maj, minor(device));
    std::string target = link_of(path);
    if (target.empty())
        return t;
    t.KNOWN = true;
    // .../CLASS/NAME: the class is the part before the name.
    size_t slash = target.rfind('/');
    std::string above = slash == std::string::npos ? "" : target.substr(0, slash);
    t.TTY = base_of(above) == "tty";
    if (t.TTY) {
        t.NAME = base_of(target);
        look_class(t);
    }
    return t;
}

int find_serial_devices(SerialDevice (&found)[MAX_SERIAL]) {
    int n = 0;
    for (const std::string &name : names_in("/dev/serial/by-id")) {
        if (n == MAX_SERIAL)
            return n;
        std::string path = "/dev/serial/by-id/" + name;
        char real[4096];
        found[n].PATH = path;
        found[n].TARGET = realpath(path.c_str(), real) ? real : link_of(path);
        ++n;
    }
    std::vector<std::string> ttys = names_in("/sys/class/tty");
    for (const char *kind : {"ttyUSB", "ttyACM", "ttyS"}) {
        std::vector<std::string> these;
        for (const std::string &name : ttys) {
            if (!of_kind(name, kind))
                continue;
            SysfsTty t;
            t.NAME = name;
            look_class(t);
            if (t.HARDWARE && !t.NOUART)
                these.push_back(name);
        }
        std::sort(these.begin(), these.end(), [](const std::string &a, const std::string &b) {
            return number_of(a) < number_of(b);
        });
        for (const std::string &name : these) {
            if (n == MAX_SERIAL)
                return n;
            found[n].PATH = "/dev/" + name;
            found[n].TARGET.clear();
            ++n;
        }
    }
    return n;
}
