// The stop module: the one stop path, the error stop and its numbering,
// Ctrl-Break and the other signals that end the process, and the crash
// restores. It uses nothing else of the program; the console and the serial
// unit register their restores with it.
//
// The one stop path. Every way the program ends (its normal end, the error
// stop, Ctrl-Break, a screen stack misuse) runs the same chain of exit
// procedures, newest first, each once; the stop's message is written after
// them, so that it lands on the user's own screen once the terminal is back.
#pragma once
#include <csignal>
#include <string>
#include <string_view>

using EXITPROC = void (*)();

// Adds a procedure to the front of the chain; one already in it stays where
// it is, so a part that starts again does not close twice.
void ADDEXITPROC(EXITPROC proc);

// Empties the chain, for a test that starts the program's parts afresh.
void CLEAREXITPROCS();

// Runs the chain, then ends with the status.
[[noreturn]] void HALT(int status);

// Runs the chain, writes the message on standard error, ends with the status.
[[noreturn]] void STOPWITH(int status, std::string_view message);

// Runs the chain, writes the text on standard output (where the caller's
// screen is back, when that is the terminal), ends with the status; a
// write that fails ends with 100 and a line on standard error instead.
[[noreturn]] void STOPPRINTING(int status, std::string_view text);

// The error stop: "Runtime error NNN at 0000:0000." and CR LF, status NNN.
[[noreturn]] void RUNERROR(int code);

// The error stop with a line of its own first, saying what failed (the
// line is given without its line end).
[[noreturn]] void RUNERRORWITH(int code, std::string_view why);

// Set by the SIGINT, SIGTERM and SIGHUP handlers, and by every other
// signal that ends the process (FATALSIGNAL then names it): a stop is
// pending. Whatever waits long looks at it.
extern volatile sig_atomic_t BREAKPENDING;

// The pending signal, other than the three of Ctrl-Break, whose default
// action ends the process; 0 when none came.
extern volatile sig_atomic_t FATALSIGNAL;

// Above 0 while a part holds what a stop must not leave behind (the serial
// unit, while the line is at the send's settings): a stop request (SIGTSTP)
// then waits, and the console carries it out at its first wait after the
// count is back to 0, or the program ends first without it.
extern volatile sig_atomic_t STOPSHELD;

// At a console write or key read: a pending Ctrl-Break ends the program with
// "^C", CR LF and status 255; a pending fatal signal runs the chain and
// raises the signal again with its default action, so the parent sees it.
void CHECKBREAK();

// Installs the stop signals: SIGINT, SIGTERM and SIGHUP as Ctrl-Break, every
// other signal whose default ends the process as a fatal signal (one the
// caller left ignored stays ignored), each only setting its flag and writing
// one byte to wake_fd; and the crash signals (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT), which run the crash procedures and die of the signal.
void STOPSIGNALS(int wake_fd);

// For the console's own signals: catches a signal without SA_RESTART, so
// that it ends a wait; and, from a handler, writes one byte to the wake
// descriptor STOPSIGNALS was given (errno kept).
void CATCHSIGNAL(int sig, void (*handler)(int));
void WAKEWAIT(char why);

// A crash procedure: it runs inside a signal handler, on a state that may be
// broken, so it may only make async-signal-safe calls and must not allocate.
using CRASHPROC = void (*)();

// Adds a crash procedure, once however often it is added.
void ADDCRASHPROC(CRASHPROC proc);
