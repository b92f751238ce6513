#include "target_port.h"

#include <cerrno>
#include <string>

#include "device.h"
#include "halt.h"

// The refusal of the pane this program runs in.
static const char OWN_PANE[] = "is the pane this program runs in";

bool TargetPort::settle(PortFailure &f, bool looked, int err, const std::string &why) {
    found = false;
    if (!looked)
        fail(f, err, why.c_str());
    else if (own_terminal(sendto.TTY))
        fail(f, EBUSY, OWN_PANE);
    else if (sendto.REFUSED != 0)
        fail(f, sendto.REFUSED, sendto.REFUSAL);
    else {
        fail(f, 0);
        found = true;
    }
    return found;
}

bool TargetPort::find(PortFailure &f, const char *name) {
    int err = 0;
    std::string why;
    found = false;
    if (target_name_refused(name, err, why)) {
        fail(f, err, why.c_str());
        return false;
    }
    fail(f, 0);
    if (start_target_check(name, check, err))
        return true;
    return settle(f, find_target(name, sendto, err, why), err, why);
}

// A stop request that ended the wait ends the program first.
bool TargetPort::answered(PortFailure &f, int64_t ms) {
    if (!check.running())
        return true;
    bool looked = false;
    int err = 0;
    std::string why;
    bool came = take_target_check(check, ms, sendto, looked, err, why);
    if (BREAKPENDING)
        CHECKBREAK();
    if (came)
        settle(f, looked, err, why);
    return came;
}

// Typed at once, whole or not at all. Unanswered, the line waits for tmux
// or screen as bytes wait in a stalled line's queue: it may still arrive.
void TargetPort::write_line(PortRecord &p, std::string_view line) {
    answered(p, -1);
    if (!found)
        return;
    int err = 0;
    std::string why;
    if (type_into_target(sendto, line, err, why))
        p.written += line.size();
    else
        fail(p, err, why.c_str());
    if (err == EINTR)
        CHECKBREAK();
    if (err == ETIMEDOUT)
        p.written = p.queued = line.size();
}

void TargetPort::close(PortRecord &) {
    drop_target_check(check);
    found = false;
}
