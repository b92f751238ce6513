// The file's text, every field in hex so that any byte of a tagline or a
// path (a CR, an LF) stays a field:
//   wrenlet sends 1
//   path 2f686f6d65...
//   4120736d616c6c...      the newest send
//   ...
#include "sentlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "replace.h"

namespace {
const char HEAD[] = "wrenlet sends 1\n";
// A state file is small; a larger one is no state file.
constexpr size_t MOST_READ = 64 * 1024;
// How long a run waits for another's lock on the state before it lets
// the send go unremembered.
constexpr int LOCK_MS = 1000;

std::string hex(std::string_view bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 15];
    }
    return out;
}

int digit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool unhex(std::string_view text, std::string &bytes) {
    bytes.clear();
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

// FNV-1a, 64 bits: a short name for a long path.
uint64_t hash_of(std::string_view s) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

std::string real_of(const std::string &tagfile) {
    char real[PATH_MAX];
    return realpath(tagfile.c_str(), real) ? std::string(real) : std::string();
}

// The state file's content, or "" when it cannot be had.
std::string read_state(const std::string &file) {
    int fd = open(file.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "";
    struct stat st;
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= off_t(MOST_READ)) {
        text.resize(static_cast<size_t>(st.st_size));
        ssize_t n = pread(fd, text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    close(fd);
    return text;
}

// Each directory of the path made where missing, for this user alone.
void make_dirs(const std::string &dir) {
    for (size_t at = 1; at != std::string::npos; at = dir.find('/', at + 1))
        mkdir(dir.substr(0, at).c_str(), 0700);
    mkdir(dir.c_str(), 0700);
}

// The lock beside the state file, waited for at most LOCK_MS; -1 without.
int lock_state(const std::string &file) {
    int fd =
        open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    int waited = 0;
    if (!wait_write_lock(fd, LOCK_MS, waited, nullptr)) {
        close(fd);
        return -1;
    }
    return fd;
}

// The directory of the state files, "" when neither XDG_STATE_HOME nor
// HOME gives one.
std::string sent_state_dir() {
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/wrenlet";
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state/wrenlet";
    return "";
}

// The state file of a tag file by its real path, "" when there is none.
std::string sent_state_file(const std::string &real) {
    std::string dir = sent_state_dir();
    if (dir.empty() || real.empty())
        return "";
    static const char DIGITS[] = "0123456789abcdef";
    std::string name = "/sent-";
    uint64_t h = hash_of(real);
    for (int shift = 60; shift >= 0; shift -= 4)
        name += DIGITS[(h >> shift) & 15];
    return dir + name;
}
}  // namespace

std::string_view sent_text(std::string_view tagline) {
    while (!tagline.empty() && tagline.back() == ' ')
        tagline.remove_suffix(1);
    return tagline;
}

std::string sends_text(const std::string &realpath, const std::vector<std::string> &sends) {
    std::string text = std::string(HEAD) + "path " + hex(realpath) + "\n";
    for (size_t k = 0; k < sends.size() && k < size_t(MAX_REMEMBERED); ++k)
        text += hex(sends[k]) + "\n";
    return text;
}

bool read_sends_text(std::string_view text, const std::string &realpath,
                     std::vector<std::string> &sends) {
    sends.clear();
    std::string head = std::string(HEAD) + "path " + hex(realpath) + "\n";
    if (text.substr(0, head.size()) != head || text.back() != '\n')
        return false;
    text.remove_prefix(head.size());
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string one;
        if (!unhex(text.substr(0, end), one) || sends.size() >= size_t(MAX_REMEMBERED)) {
            sends.clear();
            return false;
        }
        sends.push_back(one);
        text.remove_prefix(end + 1);
    }
    return true;
}

std::vector<std::string> recent_sends(const std::string &tagfile) {
    std::vector<std::string> sends;
    std::string real = real_of(tagfile), file = sent_state_file(real);
    if (!file.empty())
        read_sends_text(read_state(file), real, sends);
    return sends;
}

void note_send(const std::string &tagfile, std::string_view tagline) {
    std::string real = real_of(tagfile), file = sent_state_file(real);
    if (file.empty())
        return;
    make_dirs(sent_state_dir());
    int lock = lock_state(file);
    if (lock < 0)
        return;
    std::vector<std::string> sends;
    read_sends_text(read_state(file), real, sends);
    sends.insert(sends.begin(), std::string(sent_text(tagline)));
    replace_file(file, sends_text(real, sends), 0600);
    close(lock);
}
