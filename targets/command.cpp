// posix_spawnp, so that nothing of this process's signal handling or
// descriptors reaches the other program: the pipes and /dev/null are its
// only inherited descriptors (everything else here is close-on-exec).
#include "command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "monotonic.h"

extern char **environ;

namespace {

const size_t MOST_KEPT = 64 * 1024;

// Reads what a pipe has into text (the first MOST_KEPT bytes kept); false at
// its end.
bool take(int fd, std::string &text) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0)
        return false;
    size_t room = text.size() < MOST_KEPT ? MOST_KEPT - text.size() : 0;
    text.append(buf, size_t(n) < room ? size_t(n) : room);
    return true;
}

// The wait status as a shell gives it.
int status_of(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

// Starts argv[0] on PATH with standard input on the file input (else
// /dev/null) and standard output and error on the pipes' write ends; every
// signal at its default and none blocked. 0 with its pid, or an errno.
int spawn(const std::vector<std::string> &argv, const char *input, int out, int err, pid_t &pid) {
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    // Opened here, so that a file this user cannot open gives /dev/null
    // rather than a run refused.
    int in = open(input, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (in < 0)
        in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in, 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int started = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(in);
    return started;
}

// Takes what the program writes on the pipes' read ends (closed here) until
// both end, for at most ms; past it, kills the program. Then collects it.
void collect(pid_t pid, int out, int err, int64_t ms, CommandResult &r) {
    int64_t deadline = deadline_after(ms);
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string *texts[2] = {&r.OUT, &r.ERR};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        int64_t left = ms_until(deadline);
        if (left == 0) {
            r.ERROR = ETIMEDOUT;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, int(left)) < 0 && errno != EINTR)
            break;
        for (int k = 0; k < 2; ++k)
            if (fds[k].fd >= 0 && fds[k].revents && !take(fds[k].fd, *texts[k])) {
                close(fds[k].fd);
                fds[k].fd = -1;
            }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0)
            close(p.fd);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    r.STATUS = status_of(st);
    r.RAN = r.ERROR == 0;
}

}  // namespace

CommandResult run_command(const std::vector<std::string> &argv, int64_t ms, const char *input) {
    CommandResult r;
    int out[2], err[2];
    if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) {
        r.ERROR = argv.empty() ? EINVAL : errno;
        return r;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        r.ERROR = errno;
        close(out[0]);
        close(out[1]);
        return r;
    }
    pid_t pid = -1;
    int started = spawn(argv, input, out[1], err[1], pid);
    close(out[1]);
    close(err[1]);
    if (started != 0) {
        r.ERROR = started;
        close(out[0]);
        close(err[0]);
        return r;
    }
    collect(pid, out[0], err[0], ms, r);
    return r;
}
