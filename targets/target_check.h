// A send target looked for in a thread of its own (see targets.h), so
// that the picker starts meanwhile and takes the answer during its banner
// roll: tmux and screen take some milliseconds to answer, which the first
// frame would otherwise wait for.
//
// Interface summary:
//   start_target_check   the look begun, at once
//   take_target_check    its answer, waited for at most so long
//   drop_target_check    the look ended unanswered, its process collected
#pragma once
#include <cstdint>
#include <string>

#include "targets.h"

// A look under way: the pipe of its answer.
struct TargetCheck {
    int fd = -1;
    // Whether it is under way, unanswered.
    bool running() const { return fd >= 0; }
};

// Begins to look for the target of the name in a thread of its own; true
// with it under way in c, false with the errno when none could be made
// (the caller then looks for it itself).
bool start_target_check(const char *name, TargetCheck &c, int &err);

// Waits at most ms (a negative ms: until it answers, which the commands'
// own bound limits) for the look's answer; true with it in t, found, err and
// reason as find_target gives them, the look over; false while it runs. A
// look that ended without an answer answers EIO. A stop request (see
// BREAKPENDING) ends the wait.
bool take_target_check(TargetCheck &c, int64_t ms, SendTarget &t, bool &found, int &err,
                       std::string &reason);

// Ends a look not yet answered: let finish what it runs (within the
// commands' bound; at once on a stop request), then let go of. Does
// nothing on one over.
void drop_target_check(TargetCheck &c);
