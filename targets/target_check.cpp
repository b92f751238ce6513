// A thread of its own, every signal blocked in it so that the console's
// handlers keep running on the main thread; it shares nothing but the
// pipe its answer goes down as one fixed record, and the environment it
// only reads. A thread rather than a child process: a fork's copied pages
// would make the first frame's writes fault.
#include "target_check.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "command.h"
#include "halt.h"
#include "monotonic.h"

namespace {

// The answer as the look writes it, whole, in one write.
struct Answer {
    bool found = false;
    int err = 0;
    SendTarget target;
    char reason[512] = "";
};

// What the look is given: the name, and the pipe's end for its answer.
struct Look {
    std::string name;
    int fd = -1;
};

// The look itself: its answer written, its end of the pipe closed.
void *look(void *arg) {
    Look *l = static_cast<Look *>(arg);
    auto *a = new Answer;
    std::string reason;
    a->found = find_target(l->name.c_str(), a->target, a->err, reason);
    std::snprintf(a->reason, sizeof a->reason, "%s", reason.c_str());
    while (write(l->fd, a, sizeof *a) < 0 && errno == EINTR) {}
    close(l->fd);
    delete a;
    delete l;
    return nullptr;
}

// The look's end of the pipe let go of.
void collect(TargetCheck &c) {
    if (c.fd >= 0)
        close(c.fd);
    c.fd = -1;
}

// Waits for the look's answer, 100 ms at a time so that a stop request
// is seen, until the deadline (-1: none); whether to read it now: it came,
// or its pipe cannot be waited on (the read then tells).
bool answer_ready(int fd, int64_t deadline) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int slice = deadline < 0 ? 100 : int(ms_until(deadline));
        if (slice > 100)
            slice = 100;
        int ready = poll(&p, 1, slice);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return true;
        if (BREAKPENDING || (deadline >= 0 && ms_until(deadline) == 0))
            return false;
    }
}

}  // namespace

bool start_target_check(const char *name, TargetCheck &c, int &err) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        err = errno;
        return false;
    }
    auto *l = new Look{name, p[1]};
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t thread;
    int started = pthread_create(&thread, nullptr, look, l);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (started != 0) {
        err = started;
        delete l;
        close(p[0]);
        close(p[1]);
        return false;
    }
    pthread_detach(thread);
    c.fd = p[0];
    return true;
}

bool take_target_check(TargetCheck &c, int64_t ms, SendTarget &t, bool &found, int &err,
                       std::string &reason) {
    if (c.fd < 0)
        return false;
    if (!answer_ready(c.fd, ms < 0 ? -1 : deadline_after(ms)))
        return false;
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
// request hurries the end. A look still running then ends with the program;
// the commands it runs are bounded by their own time.
void drop_target_check(TargetCheck &c) {
    if (c.fd >= 0 && !BREAKPENDING)
        answer_ready(c.fd, deadline_after(COMMAND_MS));
    collect(c);
}
