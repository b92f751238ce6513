#include "pane_state.h"

// The first state that refuses, in the order a user would mend them.
std::string pane_refusal(const std::string &id, const PaneState &state) {
    if (state.dead)
        return "the program in the pane " + id + " has ended";
    if (state.input_off)
        return "the pane " + id + " has its input off (select-pane -d; select-pane -e turns it on)";
    if (state.synchronized && state.panes > 1)
        return "the pane " + id + "'s window has synchronize-panes on: the line would go to all " +
               std::to_string(state.panes) + " of its panes";
    if (state.in_mode)
        return "the pane " + id + " is in " + (state.mode.empty() ? "a mode" : state.mode) +
               ", whose keys the line would be: leave it first";
    return "";
}
