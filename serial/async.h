// The serial communications unit: ports 1 to 4 on the machine's serial
// devices, through POSIX termios.
//
// Port table: port n is the device named by WRENLET_COMn when that variable
// is set and not empty, otherwise /dev/ttyS(n-1). Every call on a port number
// outside 1 to 4, or on a port that is not open, does nothing.
//
// Interface summary:
//   ASYNC_INIT                 start-up: all ports closed, close on every stop
//   OPENCOM                    open a port's device in raw mode
//   COMPARAMS                  rate, word size, parity, stop bits; DTR and RTS up
//   COMWRITELN                 queue a line (text, CR, LF), waiting a bounded time
//   CLOSECOM                   let the queued bytes leave, restore, close
//   COMERROR, COMREASON        why a port failed, as an errno and in words
//   COMSENT                    how many of the bytes written went out
//   COMDEVICE                  which device a port names
//   COMDIVISOR                 the rate divisor COMPARAMS programs
//
// The line is shared: the terminal program that holds the call (minicom,
// picocom, tio) keeps the device open while this program runs, and the
// device's kernel queues and settings are the call's. So nothing received is
// read or thrown away: what the far end sends before and during the run
// waits in the input queue for that program. Nothing queued for output is
// thrown away either, except this program's own leftover when the wait at
// close runs out. The queues are the kernel's own (its terminal buffers of
// several kilobytes, more than one line needs); the queue sizes asked at open
// are not used. No flow control holds the output: CTS and XON/XOFF are
// ignored.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The ports are numbered 1 to NUMPORTS.
constexpr uint8_t NUMPORTS = 4;

// Whether a port number names one of the ports.
constexpr bool ISPORT(uint8_t COMPORT) { return COMPORT >= 1 && COMPORT <= NUMPORTS; }

// Start-up: closes any open port, forgets the kept errors, and adds the close
// of every open port to the stop path, so that whatever ends the program
// closes the port first. Call it after the console's start-up.
void ASYNC_INIT();

// Opens a port that is not open; true on success. False, doing nothing, for
// ports outside 1 to 4 and for an already open port. False, with the reason
// kept (see COMERROR and COMREASON), for a device that is missing or not
// permitted, and, before its settings are touched or a byte is written, for
// a device that is no serial line: one that is not a terminal device (a
// regular file is never opened for writing), the program's own terminal (the
// device of standard input, output or error, the controlling terminal, or
// /dev/tty), and a pseudo-terminal master (/dev/ptmx, /dev/pts/ptmx, any
// device that gives a pseudo-terminal number). The device is opened without
// becoming the controlling terminal and without waiting for a carrier; its
// line settings are kept for the close, and it is put in raw mode with CLOCAL
// and no flow control. Neither kernel queue is emptied. The queue sizes are
// not used.
bool OPENCOM(uint8_t COMPORT, uint16_t INBUFFERSIZE, uint16_t OUTBUFFERSIZE);

// Sets the line of an open port: rate clamped to 50..115200 and rounded to
// 115200 / divisor (see COMDIVISOR), word size 5 to 8 (others give 8), parity
// 'N', 'E' or 'O' in either case (others give none), 1 or 2 stop bits (others
// give 1); raises DTR and RTS. Neither queue is emptied: bytes already queued
// for output still go, bytes received still wait to be read. A device without
// modem lines (a pseudo-terminal) keeps working. A line that cannot be set as
// asked still carries bytes, so no failure here is kept.
void COMPARAMS(uint8_t COMPORT, int32_t BAUD, uint8_t WORDSIZE, char PARITY, uint8_t STOPBITS);

// Queues the text, CR and LF on an open port. It returns as soon as the
// kernel has taken the bytes, before they leave, which for one line is at
// once; on a line that does not drain (a pseudo-terminal nobody reads, a
// wedged adapter) it waits at most the bytes' time at the line's rate plus
// one second, then gives up with ETIMEDOUT and the rest of the line unsent.
// A write error (EIO from an unplugged adapter) keeps its reason and drops
// the rest of the line. A Ctrl-Break meanwhile ends the program at once.
void COMWRITELN(uint8_t COMPORT, std::string_view ST);

// Closes an open port once its queued bytes have left, waiting at most their
// time at the line's rate plus one second (not at all after a write that
// gave up, or on a Ctrl-Break) and discarding what is still queued after
// that, which counts as a failure (ETIMEDOUT); received bytes are left for
// the next reader. Then the line settings found at open are put back: exactly,
// HUPCL included, when another process still has the device open (as fuser
// finds it, through /proc/*/fd), since then this close cannot hang up the
// line; with HUPCL cleared when none can be found, so that this close, maybe
// the last, does not hang up the call. DTR and RTS stay raised either way.
// A device that fails while the bytes leave keeps its reason.
void CLOSECOM(uint8_t COMPORT);

// The errno of the last failure on a port (open, write, or the wait at
// close); 0 when none since its last successful open, and for ports
// outside 1 to 4.
int COMERROR(uint8_t COMPORT);

// The last failure on a port in words, such as "is not a terminal device",
// "is the terminal this program runs on" or "the line did not drain within
// 1.3 seconds", or the system's text of COMERROR; empty when there is none.
std::string COMREASON(uint8_t COMPORT);

// The bytes written on a port since its last open that went out (or at
// least were not discarded at its close); 0 for ports outside 1 to 4.
size_t COMSENT(uint8_t COMPORT);

// The device path of a port (1 to 4), from the port table; empty for others.
std::string COMDEVICE(uint8_t COMPORT);

// The divisor of 115200 that COMPARAMS programs for a rate: the rate clamped
// to 50..115200, 115200 / rate rounded to the nearest, halves away from zero.
uint16_t COMDIVISOR(int32_t BAUD);
