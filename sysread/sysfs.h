// What Linux's sysfs tells of terminal devices without opening them, and the
// machine's serial devices as a user looks for them.
//
// Opening a serial port that nobody holds raises DTR and RTS, so a look that
// must change nothing asks sysfs instead: /sys/dev/char/MAJ:MIN names the
// device's class and name, /sys/class/tty/NAME/device the hardware behind
// it, and a serial core port's type file whether a UART answers there.
// Nothing here opens a device; every call reads sysfs and /dev alone.
//
// Interface summary:
//   look_sysfs       the class, name, hardware and UART of a character device
//   find_serial_devices   /dev/serial/by-id links, then ttyUSB, ttyACM and ttyS
#pragma once
#include <sys/types.h>

#include <string>

// What sysfs tells of a character device.
struct SysfsTty {
    bool KNOWN = false;     // sysfs has the device, or it is a pseudo-terminal slave
    bool TTY = false;       // a terminal device: in the tty class, or a pseudo-terminal slave
    bool PTY = false;       // a pseudo-terminal slave (devpts has no sysfs entry)
    std::string NAME;       // its name in the tty class (ttyS0, ttyUSB0), or empty
    bool HARDWARE = false;  // a device behind it (/sys/class/tty/NAME/device)
    std::string DRIVER;     // the driver of that device (past the serial core's own), or empty
    bool NOUART = false;    // a serial core port of type 0: no UART answers there
};

// Looks a character device up in sysfs by its device number. A device that
// sysfs does not have (sysfs not mounted) gives KNOWN false.
SysfsTty look_sysfs(dev_t device);

// A serial device of the machine: its path, and for a /dev/serial/by-id link
// the device it leads to.
struct SerialDevice {
    std::string PATH;
    std::string TARGET;  // empty for a device that is no link
};

// The most find_serial_devices lists.
constexpr int MAX_SERIAL = 32;

// The machine's serial devices, as tio lists them: the links of
// /dev/serial/by-id first (in name order, each with its target), then every
// ttyUSB, ttyACM and ttyS that sysfs shows a device behind (a ttyS only with
// a UART), each kind in number order. Returns how many were stored (at most
// MAX_SERIAL).
int find_serial_devices(SerialDevice (&found)[MAX_SERIAL]);
