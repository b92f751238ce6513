// The tag file loader.
//
// The file is read as a stream through one fixed buffer, so neither a huge
// file nor a huge line needs memory: a line's first 60 bytes go straight into
// their slot and the rest is skipped as it passes. Reading stops after the
// 99th line. No key is read meanwhile, so the load itself looks for a Ctrl-C
// typed on the keyboard, every few milliseconds, and takes it as Ctrl-Break.
// A name is looked up in the tag files' directory (tagdir.h). Names ignore
// case as on the system tag files come from: when no entry of
// exactly the given name exists, an entry of its directory whose name equals
// it ignoring case (a to z only) serves.
#include "tagstore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cp437.h"
#include "crt.h"
#include "errorcode.h"
#include "halt.h"
#include "monotonic.h"
#include "tagdir.h"
#include "visible.h"

namespace {
constexpr size_t NAME_LEN = 79;  // a file name's longest form
constexpr size_t BUF_SIZE = 64 * 1024;
constexpr int CR = 13, LF = 10, CTRL_Z = 26, END = -1;

constexpr int NOT_REGULAR = -1;  // open_regular's refusal of a non-file
// The keyboard is asked at most this often (a poll): cheap against a
// buffer's read, quick to a hand.
constexpr int64_t KEY_CHECK_NS = 5000000;

// The open tag file, the name it was opened by, and its buffer; when the
// keyboard was last asked (-1 not yet).
struct TagFile {
    int fd = -1;
    size_t pos = 0, end = 0;
    std::string name;
    int64_t asked = -1;
};
char BUF[BUF_SIZE];

// The current directory, or "." when it cannot be had.
std::string current_dir() {
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
}

// "NAME in DIRECTORY", the directory made absolute, for the user to find it.
std::string where(const std::string &name) {
    size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return name + " in " + current_dir();
    std::string base = name.substr(slash + 1);
    if (slash == 0)
        return base + " in /";
    if (name.front() == '/')
        return base + " in " + name.substr(0, slash);
    std::string here = current_dir();
    return base + " in " + here + (here.back() == '/' ? "" : "/") + name.substr(0, slash);
}

// Closes the file and ends with the error stop of the number, a line naming
// the file, its directory and the cause first ("open" or "read" is what).
// The names are the user's, so their control bytes are shown, not sent.
[[noreturn]] void fail(TagFile &f, int code, const char *what, int err) {
    if (f.fd >= 0)
        close(f.fd);
    std::string why = err == NOT_REGULAR ? "not a regular file"
                      : err == ENOTDIR   ? "No such directory"
                                         : std::strerror(err);
    RUNERRORWITH(code, std::string("wrenlet: cannot ") + what + " " + VISIBLE(where(f.name)) +
                           ": " + why);
}

// At the first buffer and then every few milliseconds of the load: a Ctrl-C
// typed since the last time is a Ctrl-Break. The first time takes the keys
// typed before the load began, which are the picker's, a Ctrl-C among them.
void ask_keyboard(TagFile &f) {
    int64_t now = monotonic_ns();
    if (f.asked >= 0 && now - f.asked < KEY_CHECK_NS)
        return;
    bool began = f.asked >= 0;
    f.asked = now;
    if (CTRLCTYPED() && began)
        BREAKPENDING = 1;
}

// The next byte without taking it, or END; a read error stops with 100.
// A Ctrl-Break (or a fatal signal, or a Ctrl-C typed) is honoured between
// buffers, so that no file is too long to interrupt.
int peek(TagFile &f) {
    while (f.pos == f.end) {
        ask_keyboard(f);
        CHECKBREAK();
        ssize_t n = read(f.fd, BUF, BUF_SIZE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(f, 100, "read", errno);
        if (n == 0)
            return END;
        f.pos = 0;
        f.end = static_cast<size_t>(n);
    }
    return static_cast<unsigned char>(BUF[f.pos]);
}

// Takes the byte peek showed.
void take(TagFile &f) { ++f.pos; }

// Equal but for the case of a to z.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UPCASE(a[i]) != UPCASE(b[i]))
            return false;
    return true;
}

// The entry of the name's directory that equals its last part ignoring case
// (the lowest in byte order when several do), or errno: 3 when the directory
// itself is missing, else ENOENT.
int find_ignoring_case(const std::string &name, std::string &found) {
    size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    DIR *d = opendir(dir.c_str());
    if (!d)
        return errno == ENOENT ? ENOTDIR : errno;
    std::string best;
    while (dirent *e = readdir(d))
        if (same_ignoring_case(e->d_name, base) && (best.empty() || best > e->d_name))
            best = e->d_name;
    closedir(d);
    if (best.empty())
        return ENOENT;
    found = slash == std::string::npos ? best : dir + best;
    return 0;
}

// Opens a regular file for reading, or gives errno; anything else (a
// directory, a FIFO, a device) is refused unopened with NOT_REGULAR, so
// nothing can block or pour endless bytes.
int open_regular(const std::string &name, int &fd) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return NOT_REGULAR;
    fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        fd = -1;
        return NOT_REGULAR;
    }
    return 0;
}

// Opens the tag file by its name, else by the name ignoring case.
void open_tag_file(TagFile &f, std::string_view file_name) {
    f.name = TAGPATH(file_name.substr(0, NAME_LEN));
    int err = open_regular(f.name, f.fd);
    std::string other;
    if (err == ENOENT && !f.name.empty()) {
        err = find_ignoring_case(f.name, other);
        if (err == 0) {
            f.name = other;
            err = open_regular(f.name, f.fd);
        }
    }
    if (err != 0)
        fail(f, ERRORCODE(err == NOT_REGULAR ? EACCES : err), "open", err);
}

// Passes over the rest of a line up to its CR or a Ctrl-Z (left for the
// caller), a buffer at a time: a line of a gigabyte costs a scan, not a call
// per byte.
void skip_line(TagFile &f) {
    while (peek(f) != END) {
        const char *from = BUF + f.pos, *to = BUF + f.end;
        const void *cr = std::memchr(from, CR, static_cast<size_t>(to - from));
        if (cr != nullptr)
            to = static_cast<const char *>(cr);
        const void *z = std::memchr(from, CTRL_Z, static_cast<size_t>(to - from));
        if (z != nullptr)
            to = static_cast<const char *>(z);
        f.pos = static_cast<size_t>(to - BUF);
        if (f.pos < f.end)
            return;
    }
}

// Reads one line into the slot: its first 60 bytes, blank-filled, the rest
// skipped; the line ends after CR (and one LF right after it), or before
// Ctrl-Z or the end of the file.
void read_line(TagFile &f, SIGNATURE &sig) {
    int len = 0;
    for (int c = peek(f); c != END && c != CTRL_Z; c = peek(f)) {
        if (len == SIGLEN && c != CR) {
            skip_line(f);
            continue;
        }
        take(f);
        if (c == CR) {
            if (peek(f) == LF)
                take(f);
            break;
        }
        sig.TEXT[len++] = static_cast<char>(c);
    }
    std::memset(sig.TEXT + len, ' ', SIGLEN - len);
    sig.LEN = SIGLEN;
}
}  // namespace

// Fills slots 1 to N with the file's first N lines and empties the rest.
void LOADSIGS(SIGARRAY &SIGS, int16_t &NUMSIGS, std::string_view FILENAME) {
    TagFile f;
    open_tag_file(f, FILENAME);
    int x = 1;
    while (x <= MAXSIGS && peek(f) != END && peek(f) != CTRL_Z)
        read_line(f, SIGS[x++]);
    NUMSIGS = static_cast<int16_t>(x - 1);
    for (; x <= MAXSIGS; ++x)
        SIGS[x] = SIGNATURE{};
    close(f.fd);
}
