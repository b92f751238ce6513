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
//   in_own_tmux_pane    whether this program runs in a tmux pane of its own
//   find_target    the target resolved, once, to the pane or window it names
//   type_into_target    the bytes typed there, exactly
//
// A target is fixed when found: a pane by its id (%N), a screen session by
// its PID.NAME and a window by its number and by the PID and start time of
// the program screen started in it (screen reuses a closed window's
// number), so that the line goes where the user was at start even if the
// focus moves meanwhile. A pane is refused in every state that would keep
// the line from its program alone, whole (see pane_state.h), at the find
// and again, inside the server, at the send. A screen window gets the line
// past whatever layer screen shows over it (copy mode, help, a prompt),
// which screen cannot be asked about. The rate and frame of a line mean
// nothing here.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

// A target found: where the line goes.
struct SendTarget {
    char KIND = 0;                   // 't' a tmux pane, 's' a GNU screen window
    char ID[64] = "";                // the pane's id (%N), or the screen session's PID.NAME
    char WINDOW[16] = "";            // the screen window's number
    char SHOWN[256] = "";            // the pane or window in words: its place, program, size
    dev_t TTY = 0;                   // a tmux pane's terminal device (0 when unknown)
    pid_t PID = 0;                   // the screen window's program, which screen started for it
    unsigned long long STARTED = 0;  // and its start time: a PID is not reused meanwhile
    int REFUSED = 0;                 // why a send to it is refused, as an errno; 0 for none
    char REFUSAL[256] = "";          // the same in words (it may be read all the same)
};

// Whether a port table name is a target: "tmux", "tmux:...", "screen" or
// "screen:...".
bool is_target(std::string_view name);

// Whether a target's name is refused as it stands, with no command run:
// true with EINVAL and the reason for a name that names no pane or window
// ("tmux:", "screen:work") or one that names them only from inside tmux or
// screen, run outside; false for a name to look for.
bool target_name_refused(const char *name, int &err, std::string &reason);

// Whether this program runs in a tmux pane of its own: TMUX_PANE names a
// pane whose terminal is this program's standard input, output or error.
// A server started from another pane passes that pane's TMUX_PANE on to
// every popup, so the variable alone is not trusted. False outside tmux and
// in a display-popup (asks the server of TMUX when TMUX_PANE is set).
bool in_own_tmux_pane();

// TMUX_PANE when it names a pane by its id (%N), as tmux sets it in a pane's
// environment, else empty: nothing else in it goes to tmux as a target.
std::string tmux_pane_id();

// Resolves a target's name to the pane or window it names now; true with
// it in t, and in t.REFUSED and t.REFUSAL why a send there would be
// refused though it is there (it may still be read): EBUSY for a pane
// whose program has ended, whose input is off, whose window is synchronized
// or which is in a mode; EINVAL for a screen window that cannot be told
// apart from another; ENOENT for one whose program cannot be seen. False
// with an errno and the reason in words: ENOENT when tmux or screen is not
// installed, no server or session runs, or there is no such pane or
// window; EACCES for another user's tmux server; EBUSY for the window this
// program runs in (a pane's own is for the caller to tell from t.TTY);
// EINVAL for a name that says no target; ETIMEDOUT when tmux or screen did
// not answer in time; EINTR when a stop request ended the wait; EIO when it
// failed otherwise.
bool find_target(const char *name, SendTarget &t, int &err, std::string &reason);

// Types the bytes into a target found, exactly: no paste buffer, no
// bracketed paste, nothing else; a pane that entered a mode since the find
// leaves it first. True once tmux or screen took them; false with an errno
// and the reason when it did not: ENOENT for a pane, window or session
// gone since (a screen window closed and another opened under its number
// too), EBUSY for a pane whose program has ended, whose input is off or
// whose window is synchronized; nothing is typed then, and the bytes are
// kept in tmux's buffer wrenlet or screen's register w where the server
// still runs, the reason saying so. ETIMEDOUT when tmux did not answer:
// the bytes may still arrive; EINTR when a stop request ended the wait.
bool type_into_target(const SendTarget &t, std::string_view bytes, int &err, std::string &reason);

// The bytes as screen's commands take them, each as the escape and its three
// octal digits: escape "\\" for screen's own reading (stuff, register),
// "\\\\" for printf(1) behind screen's exec (screen reads one backslash).
std::string screen_octal(std::string_view bytes, const char *escape);
