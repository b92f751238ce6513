// Where --print picks: on the caller's terminal, drawn over an editor's
// alternate screen without switching screens where tmux says the caller's
// pane is on it; or, run with no controlling terminal (emacs's C-u M-!),
// inside tmux in a popup of its own over the client, the choice printed as
// before. A terminal is never queried for its screen: its answer would
// have to be read from the keyboard's queue, and one that does not answer
// would hold the start.
#pragma once
#include <string_view>

// Whether this process has a controlling terminal to pick on.
bool has_controlling_terminal();

// Whether the tmux pane whose terminal is this process's controlling one is
// on its alternate screen (#{alternate_on}); false outside tmux, for
// another terminal, or when tmux does not answer within a second.
bool pane_on_alternate_screen();

// Whether a popup can stand in for the missing terminal: inside tmux.
bool popup_possible();

// Runs --print in a tmux popup of its own (80x25, or 80x24 on a 24-row
// client) with the words baud and port, this directory, and the
// environment the picker reads, then writes the chosen line on standard
// output and ends with the picker's status: 0 chosen, 1 nothing chosen.
// A popup that cannot be opened is said in one line, status 1.
[[noreturn]] void print_in_popup(std::string_view baud, std::string_view port);

// In a popup's picker: puts standard output on the file the popup was
// given for the choice (WRENLET_PRINT_FILE: an existing regular file of
// this user's, never followed through a link, never created); nothing
// when there is none.
void take_popup_output();
