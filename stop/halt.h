// The stop module: the one stop path, the error stop and its numbering, and
// Ctrl-Break. It uses nothing else of the program; the console and the serial
// unit register their restores with it.
//
// The one stop path. Every way the program ends (its normal end, the error
// stop, Ctrl-Break, a screen stack misuse) runs the same chain of exit
// procedures, newest first, each once; the stop's message is written after
// them, so that it lands on the user's own screen once the terminal is back.
#pragma once
#include <csignal>
#include <string_view>

using EXITPROC = void (*)();

// Adds a procedure to the front of the chain.
void ADDEXITPROC(EXITPROC proc);

// Empties the chain (console start-up).
void CLEAREXITPROCS();

// Runs the chain, then ends with the status.
[[noreturn]] void HALT(int status);

// Runs the chain, writes the message on standard error, ends with the status.
[[noreturn]] void STOPWITH(int status, std::string_view message);

// The error stop's number for a system error: 2 no such file, 3 path not
// found, 4 too many open files, 5 access denied, 100 anything else.
int ERRORCODE(int err);

// The error stop: "Runtime error NNN at 0000:0000." and CR LF, status NNN.
[[noreturn]] void RUNERROR(int code);

// The error stop with a line of its own first, saying what failed (the
// line is given without its line end).
[[noreturn]] void RUNERRORWITH(int code, std::string_view why);

// Set by the SIGINT, SIGTERM and SIGHUP handlers.
extern volatile sig_atomic_t BREAKPENDING;

// At a console write or key read: a pending Ctrl-Break ends the program with
// "^C", CR LF and status 255.
void CHECKBREAK();
