/*
 * Replaces a file by writing a temporary one beside it and renaming that over the path. The beside
 * helper gives replace_file and remove_replace_leftovers one naming rule, so the cleanup finds
 * what a killed replace left. Neither takes a lock: callers here get one from wait_write_lock
 * first and hold it until the replace returns.
 */
#include "replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {
// Writes it all, again after an interruption; 0 or errno (ENOSPC for a
// write that took nothing).
int write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// Where the new file for path is made: path's directory ("./" for none)
// and the start of its hidden name there, ".NAME.".
struct Beside {
    std::string dir, lead;
};
Beside beside(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {"./", "." + path + "."};
    return {path.substr(0, slash + 1), "." + path.substr(slash + 1) + "."};
}

// Flushes a directory's entries; a file system that cannot is no failure.
void flush_dir(const std::string &dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}
}  // namespace

int replace_file(const std::string &path, std::string_view bytes, mode_t mode) {
    Beside b = beside(path);
    std::string temp = b.dir + b.lead + "XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    // mkostemp creates the file as 0600, so the mode is set here, untouched by the umask; the mask
    // drops the file type bits of a caller's st_mode.
    int err = fchmod(fd, mode & 07777) == 0 ? 0 : errno;
    if (err == 0)
        err = write_whole(fd, bytes);
    // The data must reach the disk before the rename, or a crash could leave the path naming an
    // incomplete file.
    if (err == 0 && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        unlink(temp.c_str());
        return err;
    }
    flush_dir(b.dir);
    return 0;
}

void remove_replace_leftovers(const std::string &path) {
    Beside b = beside(path);
    DIR *d = opendir(b.dir.c_str());
    if (d == nullptr)
        return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        // The length check spares other files' temporaries: for "A" the lead ".A." wants 9
        // characters, so ".A.B.abcdef" is passed over.
        if (name.size() == b.lead.size() + 6 && name.compare(0, b.lead.size(), b.lead) == 0)
            unlinkat(dirfd(d), name.c_str(), 0);
    }
    closedir(d);
}

bool wait_write_lock(int fd, int limit_ms, int &waited_ms, void (*between)()) {
    struct flock lk = {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    while (fcntl(fd, F_OFD_SETLK, &lk) != 0) {
        // The budget is checked after a failed try, so one try is made even when it is spent; from
        // 0 to a limit of 1000 there are at most 101.
        if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || waited_ms >= limit_ms)
            return false;
        if (between != nullptr)
            between();
        timespec step = {0, 10 * 1000 * 1000};
        nanosleep(&step, nullptr);
        waited_ms += 10;
    }
    return true;
}
