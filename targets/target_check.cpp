// fork rather than a thread: the look runs tmux and screen and reads /proc,
// which a child does on its own, with no state shared with the console's
// signal handling; its answer is one fixed record on a pipe.
#include "target_check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "command.h"
#include "halt.h"
#include "monotonic.h"

namespace {

// The answer as the child writes it, whole, in one write.
struct Answer {
    bool found = false;
    int err = 0;
    SendTarget target;
    char reason[512] = "";
};

// Collects the child.
void collect(TargetCheck &c) {
    if (c.pid > 0)
        while (waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {}
    if (c.fd >= 0)
        close(c.fd);
    c.pid = c.fd = -1;
}

}  // namespace

bool start_target_check(const char *name, TargetCheck &c, int &err) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        err = errno;
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        err = errno;
        close(p[0]);
        close(p[1]);
        return false;
    }
    if (pid == 0) {
        close(p[0]);
        Answer a;
        std::string reason;
        a.found = find_target(name, a.target, a.err, reason);
        std::snprintf(a.reason, sizeof a.reason, "%s", reason.c_str());
        ssize_t n = write(p[1], &a, sizeof a);
        _exit(n == ssize_t(sizeof a) ? 0 : 1);
    }
    close(p[1]);
    c.pid = pid;
    c.fd = p[0];
    return true;
}

bool take_target_check(TargetCheck &c, int64_t ms, SendTarget &t, bool &found, int &err,
                       std::string &reason) {
    if (c.fd < 0)
        return false;
    int64_t deadline = ms < 0 ? -1 : deadline_after(ms);
    pollfd p{c.fd, POLLIN, 0};
    for (;;) {
        int slice = deadline < 0 ? 100 : int(ms_until(deadline));
        if (slice > 100)
            slice = 100;
        if (poll(&p, 1, slice) > 0)
            break;
        if (BREAKPENDING || (deadline >= 0 && ms_until(deadline) == 0))
            return false;
    }
    Answer a;
    ssize_t n = read(c.fd, &a, sizeof a);
    collect(c);
    if (n != ssize_t(sizeof a)) {
        found = false;
        err = EIO;
        reason = "the look for it ended without an answer";
        return true;
    }
    t = a.target;
    found = a.found;
    err = a.err;
    reason = a.reason;
    return true;
}

// A look cut off between screen's query and its redisplay would leave the
// answer on screen's message line, which holds the window's output back
// for seconds: it is let finish, within its commands' bound, unless a stop
// request hurries the end.
void drop_target_check(TargetCheck &c) {
    if (c.fd >= 0 && !BREAKPENDING) {
        pollfd p{c.fd, POLLIN, 0};
        int64_t deadline = deadline_after(COMMAND_MS);
        while (!BREAKPENDING && ms_until(deadline) > 0) {
            int ready = poll(&p, 1, 100);
            if (ready > 0 || (ready < 0 && errno != EINTR))
                break;
        }
    }
    if (c.pid > 0)
        kill(c.pid, SIGKILL);
    collect(c);
}
