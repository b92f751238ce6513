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
//   COMWRITELN                 queue a line (text, CR, LF) and return at once
//   CLOSECOM                   let the queued bytes leave, restore, close
//   COMERROR, COMDEVICE        why a port failed, and which device it names
//   COMDIVISOR                 the rate divisor COMPARAMS programs
//
// The queues are the kernel's own (its terminal buffers of several kilobytes,
// more than one line needs); the queue sizes asked at open are not used.
// No flow control holds the output: CTS and XON/XOFF are ignored. Nothing
// received is read; received bytes are dropped at close.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Start-up: closes any open port, forgets the kept errors, and adds the close
// of every open port to the stop path, so that whatever ends the program
// closes the port first. Call it after the console's start-up.
void ASYNC_INIT();

// Opens a port that is not open; true on success. False, doing nothing, for
// ports outside 1 to 4 and for an already open port. False, with the reason
// kept (see COMERROR), for a device that is missing, not permitted or not a
// terminal device (a regular file is never opened for writing). The device
// is opened without becoming the controlling terminal and without waiting for
// a carrier; its line settings are kept for the close, and it is put in raw
// mode with CLOCAL and no flow control. The queue sizes are not used.
bool OPENCOM(uint8_t COMPORT, uint16_t INBUFFERSIZE, uint16_t OUTBUFFERSIZE);

// Sets the line of an open port: rate clamped to 50..115200 and rounded to
// 115200 / divisor (see COMDIVISOR), word size 5 to 8 (others give 8), parity
// 'N', 'E' or 'O' in either case (others give none), 1 or 2 stop bits (others
// give 1); raises DTR and RTS and empties both queues. A device without
// modem lines (a pseudo-terminal) keeps working. A line that cannot be set
// as asked still carries bytes, so no failure here is kept.
void COMPARAMS(uint8_t COMPORT, int32_t BAUD, uint8_t WORDSIZE, char PARITY, uint8_t STOPBITS);

// Queues the text, CR and LF on an open port and returns before they leave;
// it waits only while the queue is full. A write error (EIO from an unplugged
// adapter) keeps its reason and drops the rest of the line.
void COMWRITELN(uint8_t COMPORT, std::string_view ST);

// Closes an open port once its queued bytes have left, waiting at most their
// time at the line's rate plus one second and discarding what is still queued
// after that; received bytes are dropped. The line settings found at open are
// put back with HUPCL cleared, so DTR and RTS stay raised and the call stays up.
// A device that fails while the bytes leave keeps its reason.
void CLOSECOM(uint8_t COMPORT);

// The errno of the last failure on a port (open, write, or the wait at
// close); 0 when none since its last successful open, and for ports
// outside 1 to 4.
int COMERROR(uint8_t COMPORT);

// The device path of a port (1 to 4), from the port table; empty for others.
std::string COMDEVICE(uint8_t COMPORT);

// The divisor of 115200 that COMPARAMS programs for a rate: the rate clamped
// to 50..115200, 115200 / rate rounded to the nearest, halves away from zero.
uint16_t COMDIVISOR(int32_t BAUD);
