// The far end of a serial line for the tests that run real terminal
// programs (minicom, cu, GNU screen) on it: the master of a pseudo-terminal
// pair whose slave the terminal program opens (anyone may: cu gives up root
// before it does). It echoes every byte it gets, as a remote editor does
// (unless told not to: a line that echoes itself would echo back and forth
// for ever), keeps what it heard, and holds no descriptor of the slave, so
// that only the programs under test hold the line. Header-only, over the
// harness.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "harness.h"
#include "testfiles.h"

struct Remote {
    int master = -1;
    std::string slave;
    std::string heard;
    bool echo = true;

    Remote() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave = ptsname(master);
        chmod(slave.c_str(), 0666);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Remote() {
        if (master >= 0)
            close(master);
    }
    Remote(const Remote &) = delete;
    Remote &operator=(const Remote &) = delete;

    // Takes what arrived and echoes it; false once nothing more is there.
    bool pump() {
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return false;
        heard.append(buf, size_t(n));
        if (echo)
            say(std::string(buf, size_t(n)));
        return true;
    }
    // Sends bytes down the line to whoever reads it.
    void say(const std::string &bytes) { write_all(master, bytes.data(), bytes.size()); }
    // Whether a program holds the line (a master without one hangs up).
    bool held() const {
        pollfd p{master, POLLIN, 0};
        return poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
    }
    // The line's settings (those of the slave side).
    termios settings() const {
        termios t{};
        tcgetattr(master, &t);
        return t;
    }
};

// Pumps the terminal and the remote until the predicate holds.
inline bool waitboth(PtyRun &run, Remote &remote, const std::function<bool()> &pred,
                     int timeout_ms = 10000) {
    return run.waitFor(
        [&] {
            while (remote.pump()) {}
            return pred();
        },
        timeout_ms);
}

// Until the text stands on the run's screen, the remote served meanwhile.
inline bool waittext(PtyRun &run, Remote &remote, const std::string &text, int timeout_ms = 10000) {
    return waitboth(
        run, remote, [&] { return run.screen().find(text) != std::string::npos; }, timeout_ms);
}
