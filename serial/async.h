// The serial communications unit: ports 1 to 4 on the machine's serial
// devices, through POSIX termios.
//
// Port table: port n is the device named by WRENLET_COMn when that variable
// is set, otherwise /dev/ttyS(n-1). Every call on a port number outside 1 to
// 4, or on a port that is not open, does nothing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Start-up: all four ports closed.
void ASYNC_INIT();

// Opens a port that is not open; true on success. False for ports outside
// 1 to 4, an already open port, or a device that cannot be opened (the
// reason is kept, see COMERROR).
bool OPENCOM(uint8_t COMPORT, uint16_t INBUFFERSIZE, uint16_t OUTBUFFERSIZE);

// Sets the line of an open port: rate clamped to 50..115200 and rounded to
// 115200 / divisor, word size 5 to 8, parity 'N', 'E' or 'O', 1 or 2 stop
// bits; raises DTR and RTS and empties both queues.
void COMPARAMS(uint8_t COMPORT, int32_t BAUD, uint8_t WORDSIZE, char PARITY, uint8_t STOPBITS);

// Queues the text, CR and LF on an open port and returns before they leave.
void COMWRITELN(uint8_t COMPORT, std::string_view ST);

// Closes an open port after its queued bytes have left (bounded wait),
// leaving DTR and RTS raised and the line settings as found.
void CLOSECOM(uint8_t COMPORT);

// The errno of the last failed open or write on a port (0 when none).
int COMERROR(uint8_t COMPORT);

// The device path of a port (1 to 4), from the port table.
std::string COMDEVICE(uint8_t COMPORT);
