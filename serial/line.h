// Inside the serial unit: a port open on a serial line, taken for the send
// and given back.
//
// The line is open while its descriptor is, and taken from the send to the
// close; it holds the send's settings from the take until they are given
// back, at the give-back or the close. It keeps the device's line settings
// exactly as found at the take and those the send left on it, as read back
// (their speeds read through termios2: a custom speed does not survive a
// plain termios round trip).
//
// Sending is the kernel's: a write lands in the device's output queue and
// the driver sends it in the background, so a line of 80 bytes returns at
// once. The descriptor stays non-blocking; a line that does not take the
// bytes makes the write wait in poll, a tenth of a second at a time, so that
// it can look at the clock and at a Ctrl-Break. Neither kernel queue is ever
// emptied: they belong to the call, shared with the terminal program.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "port.h"

class SerialLine final : public PortLink {
  public:
    // Opens the device as OPENCOM tells, the line untouched; false with the
    // failure kept.
    bool open_line(PortRecord &p, const char *path);
    // Takes the line (once), sets the send's settings (again after a
    // give-back) and writes, bounded, as COMWRITELN tells.
    void write_line(PortRecord &p, std::string_view line) override;
    // Drains (bounded) and gives the settings back, as COMGIVEBACK tells.
    void give_back(PortRecord &p) override;
    // Given back first, then the lock and the held stops let go; closed.
    void close(PortRecord &p) override;
    bool holds_line() const override { return taken; }
    void restore_at_crash() const override;

  private:
    bool lock_line(PortRecord &p, int64_t ms);
    void unlock_line();
    bool set_line(PortRecord &p);
    bool take_line(PortRecord &p, size_t n);
    bool write_bounded(PortRecord &p, const char *data, size_t n, int64_t ms);
    void drain_bounded(PortRecord &p);
    void give_back_settings(bool keep_hupcl) const;
    void give_back_line();

    int fd = -1;          // the open device, -1 while closed
    bool taken = false;   // the lock and the held stops, until the close
    bool given = true;    // the line holds none of the send's settings
    bool locked = false;  // holds the lock between instances
    dev_t device = 0;     // the device number, for the look through /proc
    char name[256] = "";  // the device's path as /proc shows it
    termios saved{};      // line settings found at the take, exactly
    uint32_t saved_ispeed = 0;
    uint32_t saved_ospeed = 0;
    termios sent{};  // line settings the send left, as read back
    uint32_t sent_ispeed = 0;
    uint32_t sent_ospeed = 0;
    bool given_up = false;  // a write gave up or was broken off: no wait at close
};
