// The terminal session: the terminal's descriptors, the program's modes
// taken over the caller's and given back, the program's screen entered and
// left, job-control stops and continues and the signals that ask for them,
// and the crash restore. Its state is one copy, kept in the file, which the
// crash restore reads too; every call acts on the one terminal that
// session_open opened.
//
// Interface summary:
//   session_open, session_signals       the terminal and its signals, at start
//   session_take, session_give_back     the modes and the screen
//   session_write, session_note_entered the bytes of an update
//   session_take_stop/continue/resize   the requests the signals left
//   session_stop_hands_back, session_stop_group, session_retake   a stop
//   session_end                          the give-back at the program's end
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "tty_caps.h"

// Opens the terminal: standard input and output, or the device alone,
// opened for reading and writing (not as a controlling terminal), and the
// self-pipe that signals wake the waits with. False, with the reason, when
// it is no terminal or no pipe can be made.
bool session_open(const char *device, std::string &why);

// The descriptor keys are read from; the one bytes are written to and the
// modes set on.
int session_in();
int session_out();
// The self-pipe's end that a signal makes readable.
int session_wake_fd();
// Empties the self-pipe; the requests it stood for stay to be taken.
void session_drain_wake();

// Installs the stop signals (Ctrl-Break, the fatal and the crash ones) and
// the terminal's own: resize, stop, continue, each only noting a request
// and waking the self-pipe.
void session_signals();
// The requests the signals left, each taken once: a stop (only while no
// part holds stops, else it waits), a continue, a resize.
bool session_take_stop();
bool session_take_continue();
bool session_take_resize();
// Whether one of them waits to be taken (its byte in the self-pipe may
// have been taken by a write).
bool session_wake_owed();

// The terminal's size as it reports it (0x0 for none set); false when it
// cannot be read.
bool session_size(int &rows, int &cols);

// Takes the caller's modes and sets the program's over them (raw bytes, no
// echo, no signals from keys, no flow control, output moving the cursor
// only as told); leave is what gives the screen back, in pieces ranked for
// the crash restore's room, which is armed from here on.
void session_take(const std::vector<Piece> &leave);
// Whether the program's modes are set; whether the program's screen is up.
bool session_taken();
bool session_entered();
// Notes that bytes taking the program's screen went out.
void session_note_entered();

// Writes the bytes, waiting for room as long as it takes, unless the
// program is to end (a break or a fatal signal): false then, the rest
// unsent.
bool session_write(std::string_view bytes);

// Gives the screen and the modes back, each only if taken: the caller's
// screen and cursor, then the caller's modes. In the background nothing is
// sent or set (the terminal is another job's). A terminal that takes no
// output for half a second keeps what it shows; the modes are set all the
// same. False when bytes were left unsent.
bool session_give_back();

// Whether a stop would hand the terminal to a shell that can continue the
// program: not in an orphaned process group, nor below a process of the
// group that ignores SIGTSTP on the way up to that shell.
bool session_stop_hands_back();
// Stops the whole process group, as a shell's own stop does, so that a
// wrapper without job control stops with the program; returns once
// continued. The terminal is given back first.
void session_stop_group();
// After a stop: takes the terminal again once the program is the
// foreground job (the caller's modes read anew after a give-back); false,
// the terminal left alone, when a break or a fatal signal is pending or no
// shell will continue the group (then a break is pending).
bool session_retake(bool given_back);

// Gives the terminal back at the program's end. Standard error, when it is
// this terminal, is sent nowhere in the background (the stop's line would
// land on another job's screen) and where the terminal took nothing (it
// would wait for ever).
void session_end();
