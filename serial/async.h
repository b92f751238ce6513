// The serial communications unit: ports 1 to 4 on the machine's serial
// devices, through POSIX termios.
//
// Port table: port n is the device named by WRENLET_COMn when that variable
// is set and not empty, otherwise /dev/ttyS(n-1). WRENLET_COMn may name a
// send target instead of a device: a tmux pane or a GNU screen window
// (targets.h), found at the open, the line typed there by COMWRITELN, with
// no line to take, set, drain or give back. Every call on a port number
// outside 1 to 4, or on a port that is not open, does nothing.
//
// Interface summary:
//   ASYNC_INIT                 start-up: all ports closed, close on every stop
//   OPENCOM                    open a port's device and check it is a line to use
//   COMPARAMS                  the rate, word size, parity and stop bits of the send
//   COMWRITELN                 take the line and queue a line (text, CR, LF), bounded
//   COMGIVEBACK                let the queued bytes leave and give the line back, still open
//   CLOSECOM                   the same for a line not yet given back, then close
//   COMERROR, COMREASON        why a port failed, as an errno and in words
//   COMSENT, COMQUEUED         how many of the bytes written went out, or still wait
//   COMHUNGUP                  whether the line hung up after they all went out
//   COMDEVICE                  which device a port names
//   COMDIVISOR                 the rate divisor the send programs
//   COMLOOK, COMLOOKAT         what can be told of a port's device, or any device,
//                              without a send, and without an open where nobody holds it
//
// The line is shared: the terminal program that holds the call (minicom,
// picocom, tio, cu) keeps the device open while this program runs, and the
// device's settings, modem lines and kernel queues are the call's. So the
// line is left exactly as found until the send: the device is opened at
// start only to learn whether it can be used. For the send the line is
// taken: its settings are kept, and only the rate, the frame (word size,
// parity, stop bits) and output processing (off, so that the bytes go out
// as they are) change. Input flags, local modes, VMIN and VTIME, flow
// control (IXON, IXOFF, CRTSCTS), CLOCAL, HUPCL, DTR and RTS stay as found,
// so a far end's XOFF holds the write as it holds the terminal program's
// own. Once the bytes have left, the line is given back (COMGIVEBACK, or
// at the close): the rate, the frame and output processing go back as
// found wherever the line still holds the send's values; a setting that
// the holder changed meanwhile (a new rate or parity on its user's
// command) stays as the holder set it.
//
// Two of these programs on one line take it in turn: the take waits, for a
// bounded time, for a lock of this program's own (an open file description
// lock on one byte of the device), so that neither keeps the other's
// settings as the line's. It is neither flock nor a lock file, which the
// terminal programs hold for their whole session.
//
// While the line is taken, from the send to the close (a pause between the
// give-back and the close included), stops wait: STOPSHELD is raised (a
// stop request to the console waits for its next wait after the close) and
// SIGTSTP, SIGTTIN and SIGTTOU are blocked. SIGSTOP cannot be held.
//
// Nothing received is read or thrown away, and nothing queued for output is
// thrown away, this program's own bytes included: what the far end sends
// waits in the input queue for the terminal program, and what could not
// leave in time stays queued for when the line moves again. The queue sizes
// asked at open are not used: the queues are the kernel's own.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "holders.h"

// The ports are numbered 1 to NUM_PORTS.
constexpr uint8_t NUM_PORTS = 4;

// Whether a port number names one of the ports.
constexpr bool is_port(uint8_t COMPORT) { return COMPORT >= 1 && COMPORT <= NUM_PORTS; }

// The rate of divisor 1, the top rate of a send (a PC serial port's).
constexpr uint32_t BASE_RATE = 115200;

// How long a look through /proc for the processes that hold a device may
// take, in milliseconds; past it, whether anyone holds it cannot be told.
constexpr int64_t SCAN_MS = 500;

// Start-up: closes any open port and forgets the kept errors and counts, and
// adds the close of every open port to the stop path, so that whatever ends
// the program closes the port. It touches no terminal: call it before the
// console's start-up, so that a port can be checked before the screen is.
void ASYNC_INIT();

// Opens a port that is not open, for writing, without becoming its
// controlling terminal and without waiting for a carrier; true on success.
// The line is not touched: its settings, modem lines and queues stay as
// they are until the send. False, doing nothing, for ports outside 1 to 4
// and for an already open port. False, with the reason kept (see COMERROR
// and COMREASON), for a device that is missing, not permitted (the reason
// then names the device's group and how to join it), held for exclusive use
// (TIOCEXCL, as GNU screen holds its line), and for a device that is no
// serial line: one that is not a terminal device (a regular file is never
// opened), the program's own terminal (the device of standard input, output
// or error, the controlling terminal, or /dev/tty), and a pseudo-terminal
// master (/dev/ptmx, /dev/pts/ptmx, any device that gives a pseudo-terminal
// number). The queue sizes are not used.
bool OPENCOM(uint8_t COMPORT, uint16_t INBUFFERSIZE, uint16_t OUTBUFFERSIZE);

// Notes the line settings the send of an open port is to use: rate clamped
// to 50..115200 and rounded to 115200 / divisor (see COMDIVISOR), word size
// 5 to 8 (others give 8), parity 'N', 'E' or 'O' in either case (others give
// none), 1 or 2 stop bits (others give 1). The line is set only when
// COMWRITELN takes it; without COMPARAMS the send keeps the line's rate and
// frame. DTR and RTS are left as they are.
void COMPARAMS(uint8_t COMPORT, int32_t BAUD, uint8_t WORDSIZE, char PARITY, uint8_t STOPBITS);

// Takes the line of an open port and queues the text, CR and LF on it. The
// take waits first for another instance of this program to give the line
// back (at most the pause of a send plus twice the line's time for the text
// at its present rate, plus a second each; ending with EBUSY), keeps the
// line's settings, waits (within the write's bound) for bytes another
// program queued to leave, and sets the rate and frame COMPARAMS noted with
// output processing off. The write returns as soon as the kernel has taken
// the bytes, before they leave, which for one line is at once; on a line
// that does not take them (a far end's XOFF, a pseudo-terminal nobody
// reads, a wedged adapter) it waits at most the bytes' time at the line's
// rate plus one second, then gives up with ETIMEDOUT and the rest of the
// line unwritten. A write error (EIO from an unplugged adapter) keeps its
// reason and drops the rest of the line. A Ctrl-Break meanwhile ends the
// program at once, the line given back first. The line keeps the send's
// settings until COMGIVEBACK or CLOSECOM and stays taken until CLOSECOM; a
// line given back gets the send's settings again for another write. A port
// whose take failed keeps the reason and is not written.
void COMWRITELN(uint8_t COMPORT, std::string_view ST);

// Gives a taken line back, the port staying open and the line taken (the
// lock between instances and the held stops stay until CLOSECOM). The
// queued bytes are first let drain: they are given their time at the
// line's rate plus one second (none after a write that gave up, or on a
// Ctrl-Break); what is still queued then stays queued (see COMQUEUED),
// which counts as a failure (ETIMEDOUT), and nothing is ever discarded.
// Then the rate (both speeds, exactly), the frame (word size, parity, stop
// bits) and output processing are put back as found at the take, each
// where the line still holds the send's value; one its holder changed
// since the take stays as the holder set it, and so does every other
// setting. HUPCL stays as it stands, unless a look through /proc (as fuser
// looks, bounded by SCAN_MS) can see every process and finds none but this
// one holding the device: then HUPCL is cleared, so that this program's
// close, the last, does not hang up the call. A device that fails while
// the bytes leave keeps its reason. Does nothing on a line not taken or
// already given back, and on a closed port.
void COMGIVEBACK(uint8_t COMPORT);

// Closes an open port. A taken line not yet given back is first given back
// as COMGIVEBACK gives it; then the lock between instances and the held
// stops are let go. Received bytes stay for the next reader. A line that
// hung up once every byte written had left (the send whole) is no failure:
// COMHUNGUP tells it.
void CLOSECOM(uint8_t COMPORT);

// The errno of the last failure on a port (open, take, write, or the wait at
// close); 0 when none since its last successful open, and for ports outside
// 1 to 4.
int COMERROR(uint8_t COMPORT);

// The last failure on a port in words, such as "is not a terminal device",
// "is the terminal this program runs on" or "the line did not drain within
// 1.3 seconds", or the system's text of COMERROR with a hint where one
// helps; empty when there is none.
std::string COMREASON(uint8_t COMPORT);

// The bytes written on a port since its last open that have left its output
// queue; 0 for ports outside 1 to 4.
size_t COMSENT(uint8_t COMPORT);

// The bytes written on a port since its last open that still waited in its
// output queue when the close stopped waiting for them: they go when the
// line moves again. 0 for ports outside 1 to 4.
size_t COMQUEUED(uint8_t COMPORT);

// Whether the line of a port hung up (its carrier lost, its adapter
// unplugged) after every byte written since its last open had left, as its
// close found it; false for ports outside 1 to 4.
bool COMHUNGUP(uint8_t COMPORT);

// The device path of a port (1 to 4), from the port table; empty for others.
std::string COMDEVICE(uint8_t COMPORT);

// The divisor of 115200 that the send programs for a rate: the rate clamped
// to 50..115200, 115200 / rate rounded to the nearest, halves away from zero.
uint16_t COMDIVISOR(int32_t BAUD);

// What COMLOOK tells of a port's device.
struct COMSTATE {
    std::string DEVICE;      // the device path, from the port table
    bool NAMED = false;      // named by WRENLET_COMn rather than the default
    bool EXISTS = false;     // the path names a file
    bool LOOKED = false;     // judged unopened, by stat, access(2) and sysfs: nobody holds it
    bool TRIED = false;      // it was opened or judged (not refused before, as no line)
    bool OPENED = false;     // it opened for writing, as a send opens it
    bool TERMINAL = false;   // a terminal device (told once it opened, or by sysfs)
    std::string DRIVER;      // the driver of the hardware behind it, from sysfs, or empty
    bool USABLE = false;     // a send would use it: opened and refused for nothing
    bool EXCLUSIVE = false;  // its holder set it for exclusive use (TIOCEXCL)
    int ERROR = 0;           // why it cannot be used, as OPENCOM keeps it
    std::string REASON;      // the same in words, as COMREASON gives it
    // The processes other than this one seen holding it (at most MAX_HOLDERS
    // named), and whether every process could be looked at, in time: not
    // when it was not looked for.
    Holders HOLDERS{0, {}, false};
    bool TARGET = false;  // a tmux pane or screen window (targets.h), not a device
    std::string WHERE;    // for a target found: its place, program and size
};

// Looks through /proc for the processes that hold a port's device (within
// scan_ms), then at the device itself. One that another process holds is
// looked at as OPENCOM would (opened for writing and closed again: its
// line is up already and the open changes nothing of it). One that nobody
// is seen holding is never opened, since an open would raise its DTR and
// RTS: it is judged by stat, access(2) (W_OK) and sysfs (a terminal, a
// UART behind it). Ports outside 1 to 4 give an empty state.
COMSTATE COMLOOK(uint8_t COMPORT, int64_t scan_ms = SCAN_MS);

// The same for a device by its path (NAMED stays false).
COMSTATE COMLOOKAT(const std::string &path, int64_t scan_ms = SCAN_MS);
