// A tmux pane's state as its formats give it (pane_dead, pane_in_mode,
// pane_mode, pane_input_off, synchronize-panes, window_panes), read: whether
// a line typed there would go whole to that pane's program alone, and if
// not, why in words. Only computes.
#pragma once
#include <string>

// What tmux says of a pane.
struct PaneState {
    bool dead = false;          // its program has ended (remain-on-exit)
    bool in_mode = false;       // a mode (copy mode, a chooser) takes its keys
    std::string mode;           // that mode's name, as tmux gives it
    bool input_off = false;     // select-pane -d: tmux drops what is typed
    bool synchronized = false;  // synchronize-panes: typed into every pane of the window
    int panes = 1;              // the panes of its window
};

// Why a line typed into the pane id would not reach its program alone,
// whole; "" when it would.
std::string pane_refusal(const std::string &id, const PaneState &state);
