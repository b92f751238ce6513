// The lock is on the tag file itself, taken on the file the path names at
// that moment: after another instance renamed its new file over the path,
// the lock held is on the old one, so it is taken again on the new.
#include "tagadd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "errorcode.h"
#include "halt.h"
#include "replace.h"
#include "tagstore.h"
#include "visible.h"

namespace {
// More than any tag file of 99 lines needs; a larger one is not rewritten.
constexpr off_t MOST_READ = 16 * 1024 * 1024;

bool refuse(int &status, std::string &why, int code, const TagAdd &add, const std::string &what) {
    status = code;
    why = "wrenlet: nothing added: " + VISIBLE(add.shown) + " " + what;
    return false;
}

bool refuse_errno(int &status, std::string &why, const TagAdd &add, const char *what, int err) {
    return refuse(status, why, ERRORCODE(err), add, std::string(what) + ": " + std::strerror(err));
}

// The directory of a path, "." for a bare name.
std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// "NAME in DIRECTORY", the directory made absolute where it can be.
std::string shown_of(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    char real[PATH_MAX];
    std::string dir = dir_of(path);
    return base + " in " + (realpath(dir.c_str(), real) ? std::string(real) : dir);
}

// The whole content of an open file, or errno.
int read_all(int fd, std::string &bytes) {
    bytes.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        bytes.append(buf, static_cast<size_t>(n));
        if (bytes.size() > static_cast<size_t>(MOST_READ))
            return EFBIG;
    }
}

// The file's content read into add, its lines counted.
void take_in(TagAdd &add, std::string bytes) {
    add.bytes = std::move(bytes);
    add.format = classify_tag_bytes(add.bytes);
    add.lines = add.format.lines;
}

// The form the tagline (UTF-8) goes into the file in: the loader's
// reading of it, in the charset WRENLET_CHARSET forces where it does.
AddForm form_of(const TagAdd &add, std::string_view utf8) {
    AddForm form = add_form(add.format, utf8);
    form.utf8 =
        tag_charset_read(form.utf8 ? TagCharset::UTF8 : TagCharset::CP437) == TagCharset::UTF8;
    return form;
}

// Takes the write lock on the file the path names now, waiting at most
// LOCK_MS; the descriptor (its file the path's still), or -1 with errno.
int lock_file(const TagAdd &add, mode_t &mode, int &err) {
    for (int waited = 0;;) {
        int fd = open(add.path.c_str(), O_RDWR | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            err = errno;
            return -1;
        }
        if (!wait_write_lock(fd, LOCK_MS, waited, CHECKBREAK)) {
            err = errno == EINTR || errno == EACCES ? EAGAIN : errno;
            close(fd);
            return -1;
        }
        struct stat held, now;
        if (fstat(fd, &held) == 0 && stat(add.path.c_str(), &now) == 0 &&
            held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
            if (!S_ISREG(held.st_mode)) {
                close(fd);
                err = EISDIR;
                return -1;
            }
            mode = held.st_mode;
            return fd;
        }
        close(fd);  // replaced meanwhile: the new one's lock
    }
}
}  // namespace

bool check_add(TagAdd &add, int &status, std::string &why) {
    std::string found = tag_file_found("WRENLET.TAG");
    char real[PATH_MAX];
    add.path = realpath(found.c_str(), real) ? std::string(real) : found;
    add.shown = shown_of(found);
    struct stat st;
    add.exists = stat(add.path.c_str(), &st) == 0;
    if (!add.exists && errno != ENOENT)
        return refuse_errno(status, why, add, "cannot be looked at", errno);
    if (add.exists && !S_ISREG(st.st_mode))
        return refuse(status, why, 5, add, "is not a regular file");
    std::string dir = dir_of(add.path);
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return refuse_errno(status, why, add,
                            add.exists ? "cannot be replaced (its directory)"
                                       : "cannot be made (its directory)",
                            errno);
    if (!add.exists) {
        take_in(add, "");
        return true;
    }
    int fd = open(add.path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse_errno(status, why, add, "cannot be read", errno);
    std::string bytes;
    int err = read_all(fd, bytes);
    close(fd);
    if (err == EFBIG)
        return refuse(status, why, 1, add, "is too large to rewrite (over 16 MiB)");
    if (err != 0)
        return refuse_errno(status, why, add, "cannot be read", err);
    if (access(add.path.c_str(), W_OK) != 0)
        return refuse_errno(status, why, add, "cannot be written", errno);
    take_in(add, std::move(bytes));
    if (add.lines >= MAXSIGS)
        return refuse(status, why, 1, add,
                      "holds " + std::to_string(MAXSIGS) +
                          " lines already (the picker would never show another)");
    return true;
}

bool already_held(const TagAdd &add, std::string_view utf8) {
    AddForm form = form_of(add, utf8);
    return holds_tagline(add.bytes, form, in_form(utf8, form));
}

std::string as_added(const TagAdd &add, std::string_view utf8) {
    AddForm form = form_of(add, utf8);
    return stored_key(in_form(utf8, form), form.utf8);
}

bool commit_add(TagAdd &add, std::string_view utf8, int &status, std::string &why) {
    mode_t mode = 0644;
    int err = 0;
    int fd = lock_file(add, mode, err);
    if (fd < 0)
        return err == EAGAIN ? refuse(status, why, 100, add,
                                      "is held locked by another program (waited " +
                                          std::to_string(LOCK_MS / 1000) + " seconds)")
                             : refuse_errno(status, why, add, "cannot be written", err);
    std::string bytes;
    err = read_all(fd, bytes);
    if (err != 0) {
        close(fd);
        return refuse_errno(status, why, add, "cannot be read", err);
    }
    take_in(add, std::move(bytes));
    remove_replace_leftovers(add.path);  // with the lock held no other add writes one
    AddForm form = form_of(add, utf8);
    std::string text = in_form(utf8, form);
    bool ok = false;
    if (holds_tagline(add.bytes, form, text))
        refuse(status, why, 1, add,
               "holds \"" + VISIBLE(stored_key(text, form.utf8)) + "\" already");
    else if (add.lines >= MAXSIGS)
        refuse(status, why, 1, add, "holds " + std::to_string(MAXSIGS) + " lines already");
    else if ((err = replace_file(add.path, with_tagline(add.bytes, form, text), mode)) != 0)
        refuse_errno(status, why, add, "cannot be written", err);
    else
        ok = true;
    close(fd);  // the lock goes with it, once the new file stands
    if (ok)
        add.lines += 1;
    return ok;
}
