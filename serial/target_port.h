// Inside the serial unit: a port open on a send target (targets.h), a tmux
// pane or a GNU screen window. The look for it begins at the open and is
// answered later (target_check.h), so that the picker starts meanwhile. No
// descriptor is held and there is no line to take, set, drain or give back:
// the line is typed there whole, or not at all.
#pragma once
#include <cstdint>
#include <string_view>

#include "port.h"
#include "target_check.h"
#include "targets.h"

class TargetPort final : public PortLink {
  public:
    // Begins to look for the target the name gives; false with the failure
    // kept for a name refused as it stands. A look that cannot be begun in
    // a thread of its own is made here and now.
    bool find(PortFailure &f, const char *name);
    // The look's answer, waited for at most ms (negative: until it comes);
    // true once answered (or answered before), the failure kept for a
    // target refused: never the pane this program runs in. False while the
    // look runs.
    bool answered(PortFailure &f, int64_t ms);
    // Whether the target was found and may be typed into.
    bool usable() const { return found; }
    void write_line(PortRecord &p, std::string_view line) override;
    void give_back(PortRecord &) override {}
    void close(PortRecord &) override;
    bool holds_line() const override { return false; }
    void restore_at_crash() const override {}
    // The target found, in words: its place, program and size.
    const char *where() const { return sendto.SHOWN; }

  private:
    // Keeps the look's outcome: the target refused, or found and usable.
    bool settle(PortFailure &f, bool looked, int err, const std::string &why);

    SendTarget sendto;   // the pane or window found
    TargetCheck check;   // the look, while it runs
    bool found = false;  // found and not refused
};
