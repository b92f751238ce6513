// The checks end-to-end tests share on every way out of the program: the
// terminal as found, and the serial line's settings as found; and what they
// read off the program's screens. Header-only, over the harness and
// GoogleTest.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

// The terminal is as the program found it: its modes, the alternate screen
// left, the cursor shown.
inline void expect_restored(const PtyRun &run) {
    EXPECT_TRUE(run.modesRestored());
    EXPECT_FALSE(run.altScreen());
    EXPECT_TRUE(run.cursorVisible());
}

// The serial device's settings now, to hold against those after the run.
inline termios settings(const SerialPair &pair) {
    termios t{};
    tcgetattr(pair.master(), &t);
    return t;
}

// What a comparison of a line's settings holds against those found.
struct PORTCHECK {
    enum HUP { HUPANY, HUPCLEAR, HUPASFOUND };
    HUP hupcl = HUPANY;   // HUPCL: not compared, clear after, or as found
    bool ospeed = false;  // the output speed
    bool ispeed = false;  // the input speed
    bool cc = false;      // every control character
};

// Every field of the settings compared, HUPCL as found.
inline constexpr PORTCHECK PORTWHOLE = {
    .hupcl = PORTCHECK::HUPASFOUND, .ospeed = true, .ispeed = true, .cc = true};

// How a line's settings after a run differ from those found, as the check
// sees them; "" when they are the same.
inline std::string port_changes(const termios &before, const termios &after, PORTCHECK check) {
    std::string d;
    if (after.c_iflag != before.c_iflag)
        d += " c_iflag";
    if (after.c_oflag != before.c_oflag)
        d += " c_oflag";
    if (after.c_lflag != before.c_lflag)
        d += " c_lflag";
    if ((after.c_cflag & ~HUPCL) != (before.c_cflag & ~HUPCL))
        d += " c_cflag";
    if (check.hupcl == PORTCHECK::HUPCLEAR && (after.c_cflag & HUPCL) != 0)
        d += " HUPCL set";
    if (check.hupcl == PORTCHECK::HUPASFOUND && (after.c_cflag & HUPCL) != (before.c_cflag & HUPCL))
        d += " HUPCL";
    if (check.cc && !std::equal(after.c_cc, after.c_cc + NCCS, before.c_cc))
        d += " c_cc";
    if (check.ispeed && cfgetispeed(&after) != cfgetispeed(&before))
        d += " input speed";
    if (check.ospeed && cfgetospeed(&after) != cfgetospeed(&before))
        d += " output speed";
    return d;
}

// The line's settings after the run are those found before it.
inline void expect_port_as_found(const termios &before, const termios &after, PORTCHECK check) {
    EXPECT_EQ(port_changes(before, after, check), "") << "changed on the serial line";
}

// The pair's settings now are those found before the run.
inline void expect_port_as_found(const SerialPair &pair, const termios &before, PORTCHECK check) {
    expect_port_as_found(before, settings(pair), check);
}

// Whether the line's output is stopped, as by the far end's XOFF: its side
// of the pair has no room for a write. An XOFF sent takes effect a moment
// later, once the line's input is processed; this tells when it has.
inline bool output_stopped(const SerialPair &pair) {
    int fd = open(pair.slavePath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    pollfd room{fd, POLLOUT, 0};
    bool stopped = fd >= 0 && poll(&room, 1, 0) == 0;
    if (fd >= 0)
        close(fd);
    return stopped;
}

// The number the chooser's box gives the file of that base name, or "".
inline std::string box_number(const PtyRun &run, const std::string &base) {
    std::string shown = std::string(8 - base.size(), ' ') + base;
    for (int y = 1; y <= run.rows(); ++y)
        if (run.text(37, y, 8) == shown)
            return run.text(33, y, 2);
    return "";
}
