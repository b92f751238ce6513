#include "target_port.h"

#include <cerrno>
#include <string>

#include "device.h"

// The refusal of the pane this program runs in.
static const char OWN_PANE[] = "is the pane this program runs in";

bool TargetPort::find(PortFailure &f, const char *name) {
    int err = 0;
    std::string why;
    if (!find_target(name, sendto, err, why)) {
        fail(f, err, why.c_str());
        return false;
    }
    if (own_terminal(sendto.TTY)) {
        fail(f, EBUSY, OWN_PANE);
        return false;
    }
    fail(f, 0);
    return true;
}

// Typed at once, whole or not at all.
void TargetPort::write_line(PortRecord &p, std::string_view line) {
    int err = 0;
    std::string why;
    if (type_into_target(sendto, line, err, why))
        p.written += line.size();
    else
        fail(p, err, why.c_str());
}
