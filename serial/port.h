// Inside the serial unit: a port of the table, and what it is open on.
//
// The port table is fixed global data, one PortRecord a port 1 to 4. A
// record keeps what is the port's whatever it is open on: the settings
// COMPARAMS noted, the errno of its last failure with its words when the
// system's text would mislead or a hint helps, the count of bytes written
// and of those still queued at the close, and whether the line hung up
// after they had all left. What it is open on is chosen once, at OPENCOM,
// by the port table's name: a serial line (line.h) or a send target
// (target_port.h), each behind PortLink; the record points to it while the
// port is open.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A failure kept: its errno, and its words when strerror would mislead.
struct PortFailure {
    int error = 0;
    char reason[256] = "";
};

// Keeps a failure and, when given, its words.
void fail(PortFailure &f, int err, const char *words = nullptr);

// A failure in words: its own, else the system's text; "" for none.
std::string reason_of(const PortFailure &f);

// The line settings a send is to use, as COMPARAMS noted them.
struct SendSettings {
    bool given = false;  // COMPARAMS gave them: else the send keeps the line's
    uint32_t rate = 0;   // the divisor's rate, to the baud
    uint8_t wordsize = 8;
    char parity = 'N';
    uint8_t stopbits = 1;
};

struct PortRecord;

// What an open port sends on: a serial line or a send target. Every call
// keeps its failure in the port's record.
class PortLink {
  public:
    // Queues the line (its CR LF included) where the port sends.
    virtual void write_line(PortRecord &p, std::string_view line) = 0;
    // Lets the queued bytes leave and gives back what the send changed; the
    // port stays open.
    virtual void give_back(PortRecord &p) = 0;
    // Gives back what is not yet, lets go what the send held, and closes.
    virtual void close(PortRecord &p) = 0;
    // Whether a serial line is taken: the stop path then closes the port
    // ahead of the terminal's restore.
    virtual bool holds_line() const = 0;
    // The crash restore, async-signal-safe: the send's settings given back.
    virtual void restore_at_crash() const = 0;

  protected:
    ~PortLink() = default;
};

// A port of the table.
struct PortRecord : PortFailure {
    PortLink *link = nullptr;  // what it is open on; null while closed
    SendSettings send;
    size_t written = 0;    // bytes the device or target took since the open
    size_t queued = 0;     // of those, still queued when the close stopped waiting
    bool hung_up = false;  // the line hung up after every byte written had left
};

// WRENLET_COMn when it is set and not empty, else null (n 1 to 4).
const char *named_device(uint8_t n);

// The device or target WRENLET_COMn names, else the PC's ttyS(n-1).
const char *device_path(uint8_t n);
