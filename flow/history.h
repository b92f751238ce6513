// The call's recent text for --take, from where the call is: the pane of a
// tmux target (tmux capture-pane, wrapped lines joined, HISTORY_LINES
// back), the window of a GNU screen target (screen's hardcopy with its
// scrollback, into a private temporary file), or standard input, so that a
// message saved by an offline reader serves (wrenlet --take < msg.txt).
//
// The target is port WRENLET_PORT's (WRENLET_COMn naming tmux or screen,
// as for a send); with none, inside a tmux popup the pane beneath it (in
// tmux and not in a pane of its own, targets.h's in_own_tmux_pane);
// otherwise standard input, which must not be the terminal.
#pragma once
#include <string>

// Lines of a pane's history taken, above what it shows.
constexpr int HISTORY_LINES = 500;

// The text read and where it came from, in words for the messages.
struct History {
    std::string text;  // as read (UTF-8, or a saved message's own bytes)
    std::string from;  // "the pane %3 (t:0.0)", "standard input"
};

// Reads the call's text. True; else false with the status and one line
// saying why (no line end).
bool read_history(History &h, int &status, std::string &why);
