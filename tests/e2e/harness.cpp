// End-to-end harness: pseudo-terminal runs read back through libvterm.
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "testfiles.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, never negative.
int left_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Marks a descriptor close-on-exec.
void set_cloexec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// A /proc file of a process, whole (it is small); "" once the process is gone.
std::string proc_file(pid_t pid, const char *name) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string out;
    char buf[1024];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

// Whether a signal waits for the process that it does not block.
bool signal_pending(pid_t pid) {
    std::string status = proc_file(pid, "status");
    unsigned long long pending = 0, blocked = 0;
    for (const char *field : {"SigPnd:", "ShdPnd:"}) {
        size_t at = status.find(field);
        if (at != std::string::npos)
            pending |= std::strtoull(status.c_str() + at + 7, nullptr, 16);
    }
    size_t at = status.find("SigBlk:");
    if (at != std::string::npos)
        blocked = std::strtoull(status.c_str() + at + 7, nullptr, 16);
    return (pending & ~blocked) != 0;
}

// Whether the process sleeps in a wait for input that has no time limit:
// poll, ppoll, select, pselect or epoll without a timeout, or a read of its
// standard input. A wait with a timeout (a pause, a terminal library's wait
// for the rest of an escape sequence) is work still under way.
bool in_endless_wait(pid_t pid) {
    unsigned long long a[6] = {};
    long number = syscall_of(pid, a);
    auto endless_ms = [](unsigned long long v) { return static_cast<int>(v & 0xffffffffu) < 0; };
    switch (number) {
#ifdef SYS_poll
    case SYS_poll: return endless_ms(a[2]);
#endif
#ifdef SYS_select
    case SYS_select: return a[4] == 0;
#endif
#ifdef SYS_epoll_wait
    case SYS_epoll_wait: return endless_ms(a[3]);
#endif
    case SYS_ppoll: return a[2] == 0;
    case SYS_pselect6: return a[4] == 0;
    case SYS_epoll_pwait: return endless_ms(a[3]);
    case SYS_read: return a[0] == 0;
    default: return false;
    }
}

}  // namespace

char proc_state(pid_t pid) {
    std::string stat = proc_file(pid, "stat");
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

int fdof(pid_t pid, const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code rec;
        if (fs::read_symlink(entry.path(), rec) == path)
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

// Whether others may run the file and pass through every directory above it.
static bool others_reach(const std::string &path) {
    std::filesystem::path p = std::filesystem::absolute(path);
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
        return false;
    for (p = p.parent_path(); !p.empty(); p = p.parent_path()) {
        if (stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return false;
        if (p == p.root_path())
            break;
    }
    return true;
}

std::string reachable(const std::string &program) {
    if (geteuid() != 0 || program.find('/') == std::string::npos || others_reach(program))
        return program;  // a bare name is looked up along PATH
    static TempDir copies{"unprivileged"};
    namespace fs = std::filesystem;
    fs::permissions(copies.path,
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::path copy = copies.path / fs::path(program).filename();
    if (!fs::exists(copy)) {
        fs::copy_file(program, copy);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_exec | fs::perms::group_read |
                                  fs::perms::others_exec | fs::perms::others_read);
    }
    return copy.string();
}

namespace {

// What the job-control parent reports: the program's pid, a stop (with its
// signal), a continue, or its end (with the wait status as waitpid gave it).
struct JobEvent {
    int kind;  // 'P', 'S', 'C' or 'X'
    int value;
};

// Writes one report whole (a pipe write this small is atomic).
void report(int fd, int kind, int value) {
    JobEvent e = {kind, value};
    if (write(fd, &e, sizeof e) < 0) {}
}

// Wakes the job-control parent's wait when its program changes state.
void on_child(int) {}

// The job-control parent, in the child on the terminal: runs the program as a
// shell runs a job in the foreground and reports on it until it ends. Only
// async-signal-safe calls: the test may have threads.
[[noreturn]] void job_parent(char *const argp[], char *const envp[], int events, int control,
                             bool drop, unsigned uid, unsigned gid) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = SIG_IGN;  // a shell is not stopped by its terminal
    for (int sig : {SIGTSTP, SIGTTOU, SIGTTIN})
        sigaction(sig, &sa, nullptr);
    sa.sa_handler = on_child;
    sigaction(SIGCHLD, &sa, nullptr);
    sigset_t chld, waitmask;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &waitmask);
    sigdelset(&waitmask, SIGCHLD);
    // No exec here closes what the test holds open (other runs' terminals and
    // pipes): only the terminal and the two pipes stay.
    int lo = events < control ? events : control, hi = events < control ? control : events;
    if (lo > 3)
        close_range(3, static_cast<unsigned>(lo - 1), 0);
    if (hi > lo + 1)
        close_range(static_cast<unsigned>(lo + 1), static_cast<unsigned>(hi - 1), 0);
    close_range(static_cast<unsigned>(hi + 1), ~0u, 0);

    pid_t program = fork();
    if (program < 0)
        _exit(127);
    if (program == 0) {
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        sa.sa_handler = SIG_DFL;
        for (int sig : {SIGTSTP, SIGTTOU, SIGTTIN, SIGCHLD})
            sigaction(sig, &sa, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (drop && !drop_root(uid, gid))
            _exit(127);
        execvpe(argp[0], argp, envp);
        _exit(127);
    }
    // Both sides set the group and the foreground, so neither waits for the other.
    setpgid(program, program);
    tcsetpgrp(STDIN_FILENO, program);
    report(events, 'P', program);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(program, &st, WNOHANG | WUNTRACED | WCONTINUED);
        if (r == program) {
            if (WIFSTOPPED(st)) {
                tcsetpgrp(STDIN_FILENO, getpgrp());  // the terminal back, as for a prompt
                report(events, 'S', WSTOPSIG(st));
            } else if (WIFCONTINUED(st)) {
                report(events, 'C', 0);
            } else {
                report(events, 'X', st);
                _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
            }
            continue;
        }
        struct pollfd pfd = {control, POLLIN, 0};
        if (ppoll(&pfd, 1, nullptr, &waitmask) <= 0)
            continue;  // SIGCHLD came
        char order = 0;
        ssize_t n = read(control, &order, 1);
        if (n == 0) {  // the test is gone: no job outlives it
            kill(-program, SIGKILL);
            control = -1;  // from here on only the end is waited for
        } else if (n == 1 && order == 'f') {
            tcsetpgrp(STDIN_FILENO, program);
            kill(-program, SIGCONT);
        }
    }
}

}  // namespace

// The emulator's callbacks, with access to the run they report to.
struct PtyRunCallbacks {
    // Replies to terminal queries go back to the program.
    static void output(const char *bytes, size_t len, void *user) {
        auto *run = static_cast<PtyRun *>(user);
        if (run->master_ >= 0)
            write_all(run->master_, bytes, len);
    }
    // Records the alternate screen and the cursor's visibility.
    static int termprop(VTermProp prop, VTermValue *val, void *user) {
        auto *run = static_cast<PtyRun *>(user);
        if (prop == VTERM_PROP_ALTSCREEN)
            run->altscreen_ = val->boolean;
        if (prop == VTERM_PROP_CURSORVISIBLE)
            run->cursor_visible_ = val->boolean;
        return 1;
    }
    // Counts the bells.
    static int bell(void *user) {
        ++static_cast<PtyRun *>(user)->bells_;
        return 1;
    }
};

static const VTermScreenCallbacks SCREEN_CALLBACKS = {
    nullptr, nullptr, nullptr, PtyRunCallbacks::termprop, PtyRunCallbacks::bell,
    nullptr, nullptr, nullptr,
};

// A run of argv on a cols x rows terminal, not started yet.
PtyRun::PtyRun(std::vector<std::string> argv, int cols, int rows)
    : argv_(std::move(argv)), cols_(cols), rows_(rows) {
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, PtyRunCallbacks::output, this);
    vs_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(vs_, 1);
    vterm_screen_set_callbacks(vs_, &SCREEN_CALLBACKS, this);
    vterm_screen_reset(vs_, 1);
}

// Kills a program still running, so no test leaves one behind.
PtyRun::~PtyRun() {
    if (running())
        end_run();
    if (started_ && !jobs_)
        reap(true);
    for (int fd : {master_, pidfd_, events_, control_})
        if (fd >= 0)
            close(fd);
    vterm_free(vt_);
}

// Kills the program (its whole group) and collects it; under job control
// its parent collects it, reports and ends.
void PtyRun::end_run() {
    pid_t program = pid();
    if (program > 0) {
        kill(-program, SIGKILL);
        kill(program, SIGKILL);
    }
    reap(true);
}

// Runs the program under a job-control parent (see the header).
PtyRun &PtyRun::jobControl(bool on) {
    jobs_ = on;
    return *this;
}

// The program runs unprivileged (see the header).
PtyRun &PtyRun::unprivileged(bool on) {
    drop_ = on;
    return *this;
}

PtyRun &PtyRun::unprivileged(unsigned uid, unsigned gid) {
    drop_ = true;
    uid_ = uid;
    gid_ = gid;
    return *this;
}

// A standard descriptor on a file.
PtyRun &PtyRun::redirect(int fd, std::string path) {
    if (fd != 0 && fd != 1)
        throw std::invalid_argument("PtyRun redirects standard input or output");
    redirects_[fd] = std::move(path);
    return *this;
}

// A standard descriptor closed at the exec.
PtyRun &PtyRun::closed(int fd) {
    if (fd < 0 || fd > 2)
        throw std::invalid_argument("PtyRun closes standard input, output or error");
    closed_[fd] = true;
    return *this;
}

// The directory the program starts in.
PtyRun &PtyRun::cwd(std::string dir) {
    cwd_ = std::move(dir);
    return *this;
}

// One variable of the program's environment.
PtyRun &PtyRun::env(std::string name, std::string value) {
    env_.emplace_back(std::move(name), std::move(value));
    return *this;
}

// What the caller's screen shows before the program starts.
PtyRun &PtyRun::before(std::string text) {
    before_ = std::move(text);
    return *this;
}

// The state directory of the program's runs (the sends the random pick
// remembers): the test process's own, never the tester's home; open to
// every user, as the runs may be unprivileged.
static std::string state_home() {
    static TempDir dir("wrenlet-state");
    std::filesystem::permissions(dir.path, std::filesystem::perms::all);
    return dir.path.string();
}

// The child's environment: the test's, with the terminal's defaults and the
// caller's overrides.
static std::vector<std::string>
child_environment(const std::vector<std::pair<std::string, std::string>> &overrides) {
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars.erase("COLUMNS");
    vars.erase("LINES");
    // The user's own defaults would change what the program does.
    for (const char *name : {"WRENLET_BAUD", "WRENLET_PORT", "WRENLET_TAGS"})
        vars.erase(name);
    vars["TERM"] = "xterm-256color";
    vars["LANG"] = "C.UTF-8";
    vars["LC_ALL"] = "C.UTF-8";
    vars["XDG_STATE_HOME"] = state_home();
    for (const auto &[name, value] : overrides)
        vars[name] = value;
    std::vector<std::string> out;
    for (const auto &[name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

// Forks onto a new pseudo-terminal and execs the program there (or the
// job-control parent that runs it).
void PtyRun::start() {
    if (started_)
        throw std::logic_error("PtyRun started twice");
    if (argv_.empty())
        throw std::invalid_argument("PtyRun needs a program");
    // Everything the child needs is built before the fork: it only calls
    // async-signal-safe functions.
    std::vector<std::string> envs = child_environment(env_);
    if (drop_)
        argv_[0] = reachable(argv_[0]);
    std::vector<char *> argp, envp;
    for (auto &a : argv_)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto &e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols_);
    ws.ws_row = static_cast<unsigned short>(rows_);
    // openpty, then fork and login_tty, as forkpty does, so that the modes the
    // terminal starts in are known before the program can change them.
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    set_cloexec(master_);
    set_cloexec(slave);
    slavepath_ = ptsname(master_);
    tcgetattr(slave, &initial_);
    int events[2] = {-1, -1}, control[2] = {-1, -1};
    if (jobs_ && (pipe2(events, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0))
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        if (login_tty(slave) != 0)
            _exit(127);
        if (!cwd_.empty() && chdir(cwd_.c_str()) != 0)
            _exit(127);
        write_all(STDOUT_FILENO, before_.data(), before_.size());
        for (int fd = 0; fd <= 1; ++fd) {
            if (redirects_[fd].empty())
                continue;
            int f = open(redirects_[fd].c_str(), fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC,
                         0666);
            if (f < 0 || dup2(f, fd) < 0)
                _exit(127);
            close(f);
        }
        for (int fd = 0; fd <= 2; ++fd)
            if (closed_[fd])
                close(fd);
        if (jobs_)
            job_parent(argp.data(), envp.data(), events[1], control[0], drop_, uid_, gid_);
        if (drop_ && !drop_root(uid_, gid_))
            _exit(127);
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(slave);
    started_ = true;
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (!jobs_)
        return;
    close(events[1]);
    close(control[0]);
    events_ = events[0];
    control_ = control[1];
    // The program's pid comes first; the parent sends it at once.
    JobEvent e{};
    ssize_t n;
    do
        n = read(events_, &e, sizeof e);
    while (n < 0 && errno == EINTR);
    if (n != sizeof e || e.kind != 'P')
        throw std::runtime_error("job-control parent failed");
    program_ = e.value;
    fcntl(events_, F_SETFL, fcntl(events_, F_GETFL) | O_NONBLOCK);
}

// Types the bytes into the terminal.
void PtyRun::send(std::string_view bytes) { write_all(master_, bytes.data(), bytes.size()); }

// Writes what the terminal takes and pumps the output between, the master
// non-blocking meanwhile.
bool PtyRun::paste(std::string_view bytes, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    while (!bytes.empty() && left_ms(deadline) > 0 && !hangup_) {
        ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        struct pollfd pfd = {master_, POLLOUT, 0};
        poll(&pfd, 1, 0);
        if (!(pfd.revents & POLLOUT))
            pump(std::min(left_ms(deadline), 10));
    }
    fcntl(master_, F_SETFL, flags);
    drain();
    return bytes.empty();
}

// xterm's bytes for a named key, keypad transmit mode on.
std::string PtyRun::key(const char *name) {
    static const std::map<std::string, std::string, std::less<>> KEYS = {
        {"Up", "\x1bOA"},      {"Down", "\x1bOB"},  {"Right", "\x1bOC"}, {"Left", "\x1bOD"},
        {"Home", "\x1bOH"},    {"End", "\x1bOF"},   {"PgUp", "\x1b[5~"}, {"PgDn", "\x1b[6~"},
        {"Ins", "\x1b[2~"},    {"Del", "\x1b[3~"},  {"Esc", "\x1b"},     {"Enter", "\r"},
        {"Backspace", "\x7f"}, {"Tab", "\t"},       {"F1", "\x1bOP"},    {"F2", "\x1bOQ"},
        {"F3", "\x1bOR"},      {"F4", "\x1bOS"},    {"F5", "\x1b[15~"},  {"F6", "\x1b[17~"},
        {"F7", "\x1b[18~"},    {"F8", "\x1b[19~"},  {"F9", "\x1b[20~"},  {"F10", "\x1b[21~"},
        {"F11", "\x1b[23~"},   {"F12", "\x1b[24~"},
    };
    auto it = KEYS.find(std::string_view(name));
    if (it == KEYS.end())
        throw std::invalid_argument(std::string("no such key: ") + name);
    return it->second;
}

// Reads what output is there (waiting up to timeout_ms for the first) into
// the emulator; true if any came. The wait also ends at once when the
// program stops, continues or ends.
bool PtyRun::pump(int timeout_ms) {
    struct pollfd pfd[2] = {{hangup_ ? -1 : master_, POLLIN, 0},
                            {jobs_ ? events_ : pidfd_, POLLIN, 0}};
    if (reaped_)
        pfd[1].fd = -1;
    if (pfd[0].fd < 0 && pfd[1].fd < 0) {
        // Nothing to wait on: a kernel without pidfd, the terminal already
        // closed; look for the end in short steps.
        if (reaped_ || timeout_ms == 0)
            return false;
        poll(nullptr, 0, std::min(timeout_ms, 1));
        reap(false);
        return false;
    }
    int r = poll(pfd, 2, timeout_ms);
    if (r <= 0)
        return false;
    if (pfd[1].revents)
        take_events();
    if (!(pfd[0].revents & (POLLIN | POLLHUP | POLLERR)))
        return false;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return false;
    if (n <= 0) {  // EIO: every descriptor of the program's side is closed
        hangup_ = true;
        return false;
    }
    output_.append(buf, static_cast<size_t>(n));
    vterm_input_write(vt_, buf, static_cast<size_t>(n));
    return true;
}

// Takes the job-control parent's reports, or the plain child's end.
void PtyRun::take_events() {
    if (!jobs_) {
        reap(false);
        return;
    }
    JobEvent e{};
    for (;;) {
        ssize_t n = read(events_, &e, sizeof e);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0 && e.kind != 'X')
            continue;  // stops and continues are seen in /proc
        if (n < 0)
            return;  // nothing more yet
        // The end, reported; or the parent gone without a report (killed), when
        // its own status stands for the program's.
        int st = n > 0 ? e.value : 0, own = 0;
        while (waitpid(pid_, &own, 0) < 0 && errno == EINTR) {}
        if (n == 0)
            st = own;
        reaped_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
        pid_ = -1;
        return;
    }
}

// Takes everything already written, without waiting.
void PtyRun::drain() {
    while (pump(0)) {}
}

// Collects the exit status if the program has ended (or waits for it).
bool PtyRun::reap(bool block) {
    if (!started_ || reaped_)
        return reaped_;
    if (jobs_) {
        if (block) {
            struct pollfd pfd = {events_, POLLIN, 0};
            while (!reaped_ && poll(&pfd, 1, -1) >= 0)
                take_events();
        } else {
            take_events();
        }
        return reaped_;
    }
    int st = 0;
    pid_t r;
    do
        r = waitpid(pid_, &st, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r != pid_)
        return false;
    reaped_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
    return true;
}

// Pumps output until the predicate holds, the time is up or the terminal closed.
bool PtyRun::waitFor(std::function<bool()> pred, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    drain();
    while (!pred()) {
        if (hangup_ || (reaped_ && !pump(0)))
            return pred();
        int left = left_ms(deadline);
        if (left == 0)
            return false;
        // Short slices, so that a state seen only in /proc is noticed soon, and
        // a program that ended but left a descendant holding the terminal too.
        if (pump(left < 10 ? left : 10))
            drain();
        else
            reap(false);
    }
    return true;
}

// Until the text stands on the screen.
bool PtyRun::waitText(std::string_view utf8, int timeout_ms) {
    std::string want(utf8);
    return waitFor([&] { return screen().find(want) != std::string::npos; }, timeout_ms);
}

// Until the program has written nothing for quiet_ms.
bool PtyRun::waitQuiet(int quiet_ms, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    auto quiet_since = Clock::now();
    while (left_ms(deadline) > 0) {
        if (hangup_)
            return true;
        auto quiet_until = quiet_since + std::chrono::milliseconds(quiet_ms);
        int wait = std::min(left_ms(deadline), left_ms(quiet_until));
        if (left_ms(quiet_until) == 0)
            return true;
        if (pump(wait))
            quiet_since = Clock::now();
    }
    return false;
}

// The program's state letter, or 0 when it is gone.
char PtyRun::state() const { return !started_ || reaped_ ? 0 : proc_state(pid()); }

bool PtyRun::input_taken() const { return ::input_taken(slavepath_); }

// Until the program rests in an endless wait with nothing left to take.
bool PtyRun::waitIdle(int timeout_ms) {
    bool idle = waitFor(
        [&] {
            if (!running())
                return true;
            pid_t p = pid();
            // Checked twice around the rest, so that no signal or key slips between.
            return !signal_pending(p) && in_endless_wait(p) && input_taken() &&
                   !signal_pending(p) && in_endless_wait(p);
        },
        timeout_ms);
    if (!idle || !running())
        return false;
    drain();
    return true;
}

// Until the program is stopped.
bool PtyRun::waitStopped(int timeout_ms) {
    bool stopped = waitFor([&] { return !running() || state() == 'T'; }, timeout_ms);
    if (!stopped || !running())
        return false;
    drain();
    return true;
}

// n cells of row y from column x, as UTF-8.
std::string PtyRun::text(int x, int y, int n) const {
    std::string out;
    for (int col = x - 1; col < x - 1 + n && col < cols_; ++col) {
        VTermScreenCell cell;
        if (!vterm_screen_get_cell(vs_, VTermPos{y - 1, col}, &cell)) {
            out += ' ';
            continue;
        }
        if (cell.chars[0] == 0xFFFFFFFFu)
            continue;  // right half of a wide character
        if (cell.chars[0] == 0)
            out += ' ';
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
            put_utf8(out, cell.chars[i]);
    }
    return out;
}

// A whole row as UTF-8.
std::string PtyRun::row(int y) const { return text(1, y, cols_); }

// Every row, joined with newlines.
std::string PtyRun::screen() const {
    std::string out;
    for (int y = 1; y <= rows_; ++y) {
        if (y > 1)
            out += '\n';
        out += row(y);
    }
    return out;
}

// The emulator's cursor column, 1-based.
int PtyRun::cursorX() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col + 1;
}

// The emulator's cursor row, 1-based.
int PtyRun::cursorY() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

// Whether the terminal's modes are back to those it started with.
bool PtyRun::modesRestored() const {
    struct termios now;
    if (master_ < 0 || tcgetattr(master_, &now) != 0)
        return false;
    return now.c_iflag == initial_.c_iflag && now.c_oflag == initial_.c_oflag &&
           now.c_cflag == initial_.c_cflag && now.c_lflag == initial_.c_lflag;
}

// Sends the signal to a program still running; under job control SIGCONT
// goes through the parent, which gives the program the terminal first.
void PtyRun::signal(int sig) {
    if (!running())
        return;
    if (jobs_ && sig == SIGCONT) {
        char order = 'f';
        if (write(control_, &order, 1) < 0) {}
        return;
    }
    kill(pid(), sig);
}

// New size for the emulator and the terminal; the program gets SIGWINCH.
void PtyRun::resize(int cols, int rows) {
    drain();
    cols_ = cols;
    rows_ = rows;
    vterm_set_size(vt_, rows_, cols_);
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols_);
    ws.ws_row = static_cast<unsigned short>(rows_);
    if (master_ >= 0)
        ioctl(master_, TIOCSWINSZ, &ws);
}

// The exit status once the program ended, pumping its output meanwhile.
int PtyRun::wait(int timeout_ms) {
    if (!started_)
        return -1;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!reap(false)) {
        int left = left_ms(deadline);
        if (left == 0) {
            end_run();
            drain();
            return -1;
        }
        pump(left);  // ends at output, or at the end itself
    }
    drain();
    return status_;
}

// ---------------------------------------------------------------- serial pair

// Opens the pair and sets the slave raw, so bytes pass unchanged.
SerialPair::SerialPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
    set_cloexec(master_);
    path_ = ptsname(master_);
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        throw std::runtime_error("open " + path_ + ": " + std::strerror(errno));
    struct termios tio;
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
}

// Closes both sides.
SerialPair::~SerialPair() {
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
}

// Reads one chunk, waiting up to timeout_ms; false if none came.
static bool read_chunk(int fd, std::string &out, size_t most, int timeout_ms) {
    struct pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0)
        return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, most < sizeof buf ? most : sizeof buf);
    if (n <= 0)
        return false;
    out.append(buf, static_cast<size_t>(n));
    return true;
}

// Up to want bytes from the program, within timeout_ms.
std::string SerialPair::read(size_t want, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string out;
    while (out.size() < want) {
        int left = left_ms(deadline);
        if (left == 0 || !read_chunk(master_, out, want - out.size(), left))
            break;
    }
    return out;
}

// Everything the program sent until the line went quiet.
std::string SerialPair::readAll(int quiet_ms) {
    std::string out;
    while (read_chunk(master_, out, 4096, quiet_ms)) {}
    return out;
}

// Bytes for the program to read from its port.
void SerialPair::send(std::string_view bytes) { write_all(master_, bytes.data(), bytes.size()); }

// The kernel hangs a pseudo-terminal's slave up when its master closes.
void SerialPair::hangup() {
    if (master_ >= 0)
        close(master_);
    master_ = -1;
}
