// Inside the serial unit: a port open on a send target (targets.h), a tmux
// pane or a GNU screen window found at the open. No descriptor is held and
// there is no line to take, set, drain or give back: the line is typed
// there whole, or not at all.
#pragma once
#include <string_view>

#include "port.h"
#include "targets.h"

class TargetPort final : public PortLink {
  public:
    // Finds the target the name gives and fixes it now; never the pane this
    // program runs in. False with the failure kept.
    bool find(PortFailure &f, const char *name);
    void write_line(PortRecord &p, std::string_view line) override;
    void give_back(PortRecord &) override {}
    void close(PortRecord &) override {}
    bool holds_line() const override { return false; }
    void restore_at_crash() const override {}
    // The target found, in words: its place, program and size.
    const char *where() const { return sendto.SHOWN; }

  private:
    SendTarget sendto;  // the pane or window found
};
