// Send targets: in the port table's place of a device, a tmux pane or a GNU
// screen window that the line is typed into, through tmux or screen
// themselves (see command.h), as if the user typed it there. The caller's
// telnet or SSH client in that pane or window takes it as typed keys.
//
// Names, as WRENLET_COMn gives them:
//   tmux:TARGET            a tmux pane as tmux names targets (%3, work:1.0,
//                          {last}), on the server of TMUX in the environment
//                          or the default one
//   tmux                   inside a display-popup, the pane beneath it; in a
//                          pane of its own, the pane the user was in before
//                          (tmux's {last}); never this program's own pane
//   screen:SESSION/WINDOW  a GNU screen window (a number or a title)
//   screen                 inside GNU screen (STY), the window the user was
//                          in before this program's (the one screen's
//                          window list flags '-'); never this program's own
//
// Interface summary:
//   is_target      whether a port table name is a target rather than a device
//   find_target    the target resolved, once, to the pane or window it names
//   type_into_target    the bytes typed there, exactly
//
// A target is fixed when found: a pane by its id (%N), a screen session by
// its PID.NAME and a window by its number, so that the line goes where the
// user was at start even if the focus moves meanwhile. The rate and frame
// of a line mean nothing here.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

// A target found: where the line goes.
struct SendTarget {
    char KIND = 0;         // 't' a tmux pane, 's' a GNU screen window
    char ID[64] = "";      // the pane's id (%N), or the screen session's PID.NAME
    char WINDOW[16] = "";  // the screen window's number
    char SHOWN[256] = "";  // the pane or window in words: its place, program, size
    dev_t TTY = 0;         // a tmux pane's terminal device (0 when unknown)
};

// Whether a port table name is a target: "tmux", "tmux:...", "screen" or
// "screen:...".
bool is_target(std::string_view name);

// Resolves a target's name to the pane or window it names now; true with
// it in t. False with an errno and the reason in words: ENOENT when tmux or
// screen is not installed, no server or session runs, or there is no such
// pane or window; EBUSY for the window this program runs in (a pane's own
// is for the caller to tell from t.TTY); EINVAL for a name that says no
// target; ETIMEDOUT when tmux or screen did not answer in time; EIO when
// it failed otherwise.
bool find_target(const char *name, SendTarget &t, int &err, std::string &reason);

// Types the bytes into a target found, exactly: no paste buffer, no
// bracketed paste, nothing else. True once tmux or screen took them; false
// with an errno and the reason when it did not: ENOENT for a pane, window
// or session gone since, EBUSY for a tmux pane in a mode (copy mode, say)
// or whose program has ended; nothing is typed then.
bool type_into_target(const SendTarget &t, std::string_view bytes, int &err, std::string &reason);
