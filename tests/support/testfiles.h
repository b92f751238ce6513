// Test files, the texts tests compare against and a few descriptor helpers,
// shared by the unit tests, the end-to-end tests and the benchmarks. Header-only and free of the
// program's libraries, so that the harness and the benchmarks stay apart
// from what they measure.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

// What goes out on the line ahead of every tagline.
inline constexpr std::string_view SENTBANNER = " * Wrenlet v" WRENLET_VERSION " * ";

// Bytes of a tagline as the store keeps it and the line sends it.
inline constexpr std::size_t STOREDLEN = 60;

// A tagline's stored form: cut or blank-filled to 60 bytes.
inline std::string stored(std::string_view line) {
    std::string s(line.substr(0, STOREDLEN));
    s.resize(STOREDLEN, ' ');
    return s;
}

// The 80 bytes that go out for a tagline: banner, stored form, CR LF.
inline std::string sent_line(std::string_view line) {
    return std::string(SENTBANNER) + stored(line) + "\r\n";
}

// Writes the bytes as the file's whole content.
inline void write_file(const std::filesystem::path &name, std::string_view bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

// Writes a tag file: each line ended with CR LF.
template <typename Lines>
void write_tagfile(const std::filesystem::path &name, const Lines &lines) {
    std::string bytes;
    for (const auto &l : lines)
        bytes += std::string(l) + "\r\n";
    write_file(name, bytes);
}

// The same, for a list written out in place.
inline void write_tagfile(const std::filesystem::path &name,
                          std::initializer_list<std::string_view> lines) {
    write_tagfile<std::initializer_list<std::string_view>>(name, lines);
}

// A fresh directory under the temporary directory, removed with everything
// in it (whatever the test did to its modes) when the object goes.
struct TempDir {
    std::filesystem::path path;

    // Makes the directory, named after the stem.
    explicit TempDir(std::string_view stem = "wrenlet") {
        std::string templ =
            (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
        if (mkdtemp(templ.data()) == nullptr)
            throw std::runtime_error("mkdtemp " + templ + " failed");
        path = templ;
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // Gives back the modes a test took away, then removes it all.
    ~TempDir() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            if (!it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }

    // Writes a file in the directory.
    void put(const std::string &name, std::string_view bytes) const {
        write_file(path / name, bytes);
    }
};

// A directory holding a WRENLET.TAG of one tagline, the directory and the
// file readable by every user, so that a run as an unprivileged user reads
// it too.
struct OneTagDir : TempDir {
    OneTagDir(std::string_view stem, std::string_view tagline) : TempDir(stem) {
        namespace fs = std::filesystem;
        write_tagfile(path / "WRENLET.TAG", {tagline});
        fs::permissions(path, fs::perms(0755));
        fs::permissions(path / "WRENLET.TAG", fs::perms(0644));
    }
};

// A temporary directory that is the current one while the object lives.
struct WorkDir : TempDir {
    std::filesystem::path old = std::filesystem::current_path();

    // Makes the directory and moves into it.
    explicit WorkDir(std::string_view stem = "wrenlet") : TempDir(stem) {
        std::filesystem::current_path(path);
    }
    // Moves back to where the test was; the directory goes after.
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::current_path(old, ec);
    }
};

// The uid and gid a test takes for a user who is not root when the tests
// run as root (nobody's).
inline constexpr unsigned UNPRIVILEGED = 65534;

// Gives up root for UNPRIVILEGED or the user given, with no supplementary
// groups (async-signal-safe, for a child before its exec or its body);
// does nothing for a process that is not root. False if it failed.
inline bool drop_root(unsigned uid = UNPRIVILEGED, unsigned gid = UNPRIVILEGED) {
    if (geteuid() != 0)
        return true;
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

// The system call a process sleeps in, from /proc/PID/syscall, with its six
// arguments; -1 when it is running, in none, or gone.
inline long syscall_of(pid_t pid, unsigned long long (&args)[6]) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    std::string call;
    std::getline(f, call);
    long number = -1;
    if (std::sscanf(call.c_str(), "%ld %llx %llx %llx %llx %llx %llx", &number, &args[0], &args[1],
                    &args[2], &args[3], &args[4], &args[5]) != 7)
        return -1;
    return number;
}

// Whether every byte typed into a pseudo-terminal has been read by the
// program on it: the terminal's input queue is empty. A poll on the slave
// first moves what the pseudo-terminal still holds in its buffers into that
// queue. True once the terminal is gone with the program.
inline bool input_taken(const std::string &slave) {
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return true;
    pollfd pfd = {fd, POLLIN, 0};
    int ready = poll(&pfd, 1, 0);
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0)
        queued = 0;
    close(fd);
    return ready == 0 && queued == 0;
}

// Writes all of the bytes to a descriptor, retrying short and interrupted
// writes; gives up quietly when the other side is gone.
inline void write_all(int fd, const char *bytes, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, bytes, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes += n;
        len -= static_cast<std::size_t>(n);
    }
}

// Appends one Unicode character as UTF-8.
inline void put_utf8(std::string &out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Characters in a UTF-8 text (continuation bytes not counted).
inline std::size_t glyphs(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

// An environment variable set (or, given null, unset) while the object
// lives, then put back as it was.
struct ScopedEnv {
    std::string name;
    bool had = false;
    std::string old;
    ScopedEnv(const char *n, const char *value) : name(n) {
        const char *found = getenv(n);
        had = found != nullptr;
        old = found ? found : "";
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    ~ScopedEnv() {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// A directory to put on PATH, readable by every user, that holds a program
// named sudo (which only fails) or none: the hints that name sudo go by
// what PATH offers.
struct PathDir : TempDir {
    explicit PathDir(bool withsudo) : TempDir("wrenlet-path") {
        namespace fs = std::filesystem;
        fs::permissions(path, fs::perms(0755));
        if (withsudo) {
            write_file(path / "sudo", "#!/bin/sh\nexit 1\n");
            fs::permissions(path / "sudo", fs::perms(0755));
        }
    }
};

// The permission hint for a device of group dialout, as a user reads it
// with sudo on PATH or without.
inline std::string dialout_hint(bool withsudo) {
    return withsudo ? "(the device belongs to group dialout: sudo usermod -aG dialout $USER, "
                      "then log in again)"
                    : "(the device belongs to group dialout; as root: su -c \"usermod -aG "
                      "dialout $USER\", then log in again)";
}
