// The tag file loader.
//
// The file is read as a stream through one fixed buffer, so neither a huge
// file nor a huge line needs memory: a line's first 60 bytes go straight into
// their slot, its first 240 (the most its 60 characters can take in UTF-8)
// into the slot's UTF-8 room, and the rest is skipped as it passes. Reading
// stops after the 99th line. The line ends and the charset are decided as
// the lines pass (tagformat.h): lines are read by LF until a CR shows, and
// then the file's first line is the whole of its bytes before that CR (kept
// from the first read), so nothing is read twice; once the lines are in,
// a UTF-8 file's slots are turned into their two forms (tagchars.h), and a
// code page 437 file's are left as read, byte for byte. No key is read meanwhile, so the load itself looks for a Ctrl-C
// typed on the keyboard, every few milliseconds, and takes it as Ctrl-Break.
// A name is looked up in the tag files' directory (tagdir.h). Names ignore
// case as on the system tag files come from: when no entry of
// exactly the given name exists, an entry of its directory whose name equals
// it ignoring case (a to z only) serves.
#include "tagstore.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cp437.h"
#include "crt.h"
#include "errorcode.h"
#include "halt.h"
#include "monotonic.h"
#include "tagchars.h"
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

// The open tag file, the name it was opened by, and its buffer (base the
// file's offset of its first byte); when the keyboard was last asked (-1 not
// yet); whether lines end at LF (until a CR shows); the file's first bytes;
// the format seen. A look for --list keeps a failure instead of stopping.
struct TagFile {
    int fd = -1;
    size_t pos = 0, end = 0;
    uint64_t base = 0;
    std::string name;
    int64_t asked = -1;
    bool by_lf = true;
    char head[KEPT_BYTES];
    size_t head_len = 0;
    TagScan scan;
    bool look = false;
    int err = 0;
    std::string why;
};
char BUF[BUF_SIZE];
TagFormat LOADED;         // the format of the tag file loaded last
std::string LOADED_PATH;  // the tag file loaded last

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

// The way to a default tag file that does not open, for the user to mend:
// one there, or the tag files' directory named; "" for other files and
// causes, whose fix is not the program's to say.
std::string fix(const std::string &name, const char *what, int err) {
    std::string base = name.substr(name.rfind('/') + 1);
    bool deflt = base.size() == 11 && strncasecmp(base.c_str(), "WRENLET.TAG", 11) == 0;
    bool missing = err == ENOENT || err == ENOTDIR || err == EACCES || err == NOT_REGULAR;
    if (!deflt || !missing || std::string_view(what) != "open")
        return "";
    return " (put WRENLET.TAG there, or name your tag files' directory in WRENLET_TAGS; "
           "sample tag files are in " WRENLET_EXAMPLES ")";
}

// Closes the file and ends with the error stop of the number, a line naming
// the file, its directory and the cause first ("open" or "read" is what).
// The names are the user's, so their control bytes are shown, not sent.
// A look keeps the cause and its errno instead, and the file stays open.
void fail(TagFile &f, int code, const char *what, int err) {
    std::string why = err == NOT_REGULAR ? "not a regular file"
                      : err == ENOTDIR   ? "No such directory"
                                         : std::strerror(err);
    if (f.look) {
        f.err = err == NOT_REGULAR ? EACCES : err;
        f.why = std::string("cannot ") + what + ": " + why;
        return;
    }
    if (f.fd >= 0)
        close(f.fd);
    RUNERRORWITH(code, std::string("wrenlet: cannot ") + what + " " + VISIBLE(where(f.name)) +
                           ": " + why + fix(f.name, what, err));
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
        if (f.err != 0)
            return END;
        ssize_t n = read(f.fd, BUF, BUF_SIZE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail(f, 100, "read", errno);
            return END;
        }
        if (n == 0)
            return END;
        f.base += f.end;
        f.pos = 0;
        f.end = static_cast<size_t>(n);
        if (f.base < KEPT_BYTES) {
            size_t more = std::min(f.end, KEPT_BYTES - static_cast<size_t>(f.base));
            std::memcpy(f.head + f.base, BUF, more);
            f.head_len = static_cast<size_t>(f.base) + more;
        }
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

// Opens the tag file by its name, else by the name ignoring case; false
// (after fail) when it does not open.
bool open_tag_file(TagFile &f, std::string_view file_name) {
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
    return err == 0;
}

// Passes over the rest of a line up to its line end or a Ctrl-Z (left for
// the caller), a buffer at a time: a line of a gigabyte costs a scan, not a
// call per byte. Read by LF, a CR ends the pass as well, so that it shows.
void skip_line(TagFile &f) {
    while (peek(f) != END) {
        const char *from = BUF + f.pos, *to = BUF + f.end;
        for (int stop : {CR, CTRL_Z, LF}) {
            if (stop == LF && !f.by_lf)
                break;
            const void *at = std::memchr(from, stop, static_cast<size_t>(to - from));
            if (at != nullptr)
                to = static_cast<const char *>(at);
        }
        f.pos = static_cast<size_t>(to - BUF);
        if (f.pos < f.end)
            return;
    }
}

// Takes the CR that ends a line, and one LF right after it; the end it was.
LineEnd take_cr_end(TagFile &f) {
    take(f);
    if (peek(f) != LF)
        return LineEnd::CR;
    take(f);
    return LineEnd::CRLF;
}

// Reads one line into the slot: its first 60 bytes, blank-filled, and its
// first 240 in the slot's UTF-8 room (utf8_len their count, for now); the
// rest skipped. The line ends after CR (and one LF right after it), or, read
// by LF, after LF, or before Ctrl-Z or the end of the file. False, the CR
// not taken, when a CR shows in a file read by LF.
bool read_line(TagFile &f, SIGNATURE &sig) {
    size_t len = 0, kept = 0;
    bool cut = false;
    LineEnd how = LineEnd::NONE;
    for (int c = peek(f); c != END && c != CTRL_Z; c = peek(f)) {
        if (c == CR && f.by_lf)
            return false;
        if (c == CR) {
            how = take_cr_end(f);
            break;
        }
        if (c == LF && f.by_lf) {
            take(f);
            how = LineEnd::LF;
            break;
        }
        if (kept == KEPT_BYTES) {
            cut = true;
            skip_line(f);
            continue;
        }
        take(f);
        sig.utf8_text[kept++] = static_cast<char>(c);
        if (len < SIGLEN)
            sig.TEXT[len++] = static_cast<char>(c);
    }
    std::memset(sig.TEXT + len, ' ', SIGLEN - len);
    sig.LEN = SIGLEN;
    sig.utf8_len = static_cast<uint8_t>(kept);
    f.scan.line({sig.utf8_text, kept}, cut, how);
    return true;
}

// A CR has shown in a file read by LF: from now on it is read by CR, and its
// first line is all its bytes before that CR, which the file's first 240
// bytes hold as far as a tagline can keep them. The CR (and an LF after it)
// is taken; the lines seen so far are forgotten.
void read_by_cr_from_start(TagFile &f, SIGNATURE &first) {
    uint64_t at = f.base + f.pos;  // the CR's offset
    size_t kept = static_cast<size_t>(std::min<uint64_t>(at, f.head_len));
    f.by_lf = false;
    f.scan = TagScan{};
    std::memcpy(first.utf8_text, f.head, kept);
    size_t len = std::min<size_t>(kept, SIGLEN);
    std::memcpy(first.TEXT, f.head, len);
    std::memset(first.TEXT + len, ' ', SIGLEN - len);
    first.LEN = SIGLEN;
    first.utf8_len = static_cast<uint8_t>(kept);
    LineEnd how = take_cr_end(f);
    f.scan.line({first.utf8_text, kept}, at > kept, how);
}

// A byte-order mark opens many a UTF-8 file written on Windows: it is no
// character of the first tagline.
std::string_view without_mark(std::string_view kept) {
    constexpr std::string_view MARK = "\xEF\xBB\xBF";
    return kept.substr(0, MARK.size()) == MARK ? kept.substr(MARK.size()) : kept;
}

// Reads the open file into the store: the lines, the count, the empty slots
// after it, and each slot's forms by the charset decided (or forced); the
// file's format.
TagFormat read_store(TagFile &f, SIGARRAY &SIGS, int16_t &NUMSIGS) {
    int x = 1;
    while (x <= MAXSIGS && peek(f) != END && peek(f) != CTRL_Z) {
        if (read_line(f, SIGS[x])) {
            ++x;
            continue;
        }
        read_by_cr_from_start(f, SIGS[1]);
        x = 2;
    }
    NUMSIGS = static_cast<int16_t>(x - 1);
    TagFormat format = f.scan.format();
    format.lines = NUMSIGS;
    format.more = x > MAXSIGS && peek(f) != END && peek(f) != CTRL_Z;
    format.charset = tag_charset_read(format.charset);
    for (int k = 1; k <= NUMSIGS; ++k) {
        SIGNATURE &sig = SIGS[k];
        std::string_view kept(sig.utf8_text, sig.utf8_len);
        if (format.charset == TagCharset::UTF8)
            take_utf8_tagline(k == 1 ? without_mark(kept) : kept, sig);
        else
            sig.utf8_len = 0;
    }
    for (; x <= MAXSIGS; ++x)
        SIGS[x] = SIGNATURE{};
    return format;
}
}  // namespace

// Fills slots 1 to N with the file's first N lines and empties the rest.
void LOADSIGS(SIGARRAY &SIGS, int16_t &NUMSIGS, std::string_view FILENAME) {
    TagFile f;
    open_tag_file(f, FILENAME);
    LOADED = read_store(f, SIGS, NUMSIGS);
    close(f.fd);
    LOADED_PATH = f.name;
}

const TagFormat &loaded_format() { return LOADED; }

bool LOOKTAGFILE(std::string_view FILENAME, TagFormat &format, std::string &path, int &err,
                 std::string &why) {
    static SIGARRAY scratch;
    TagFile f;
    f.look = true;
    bool opened = open_tag_file(f, FILENAME);
    path = where(f.name);
    format = TagFormat{};
    if (opened) {
        int16_t n = 0;
        format = read_store(f, scratch, n);
        close(f.fd);
    }
    err = f.err;
    why = f.why;
    return f.err == 0;
}

CharsetSetting charset_setting(const char *value) {
    if (value == nullptr || *value == 0)
        return CharsetSetting::FOUND;
    std::string v = upper_cased(value);
    if (v == "CP437" || v == "IBM437")
        return CharsetSetting::CP437;
    if (v == "UTF-8" || v == "UTF8")
        return CharsetSetting::UTF8;
    return CharsetSetting::UNKNOWN;
}

CharsetSetting tag_charset_env() { return charset_setting(std::getenv("WRENLET_CHARSET")); }

TagCharset tag_charset_read(TagCharset found) {
    CharsetSetting forced = tag_charset_env();
    return forced == CharsetSetting::UTF8    ? TagCharset::UTF8
           : forced == CharsetSetting::CP437 ? TagCharset::CP437
                                             : found;
}

std::string tag_file_found(std::string_view FILENAME) {
    std::string name = TAGPATH(FILENAME.substr(0, NAME_LEN)), other;
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 && errno == ENOENT && find_ignoring_case(name, other) == 0)
        return other;
    return name;
}

const std::string &loaded_tag_file() { return LOADED_PATH; }
