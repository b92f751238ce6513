// /proc/PID/stat, read with plain system calls into a buffer of its own.
#include "proc.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The major in bits 8-19, the minor in bits 0-7 and 20-31.
dev_t kernel_device(unsigned long nr) {
    return makedev((nr >> 8) & 0xfff, (nr & 0xff) | ((nr >> 12) & 0xfff00));
}

// The command name in parentheses may hold anything, ")" and blanks too, so
// the fields are read after the last ")".
bool read_proc_stat(pid_t pid, ProcStat &st) {
    char path[40];
    if (pid == 0)
        std::snprintf(path, sizeof path, "/proc/self/stat");
    else
        std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    const char *rest = std::strrchr(buf, ')');
    int ppid = 0, pgrp = 0, session = 0;
    unsigned long tty = 0;
    char state = 0;
    if (rest == nullptr ||
        std::sscanf(rest + 1, " %c %d %d %d %lu", &state, &ppid, &pgrp, &session, &tty) != 5)
        return false;
    st.STATE = state;
    st.PPID = ppid;
    st.PGRP = pgrp;
    st.SESSION = session;
    st.TTY = tty == 0 ? 0 : kernel_device(tty);
    // The start time is the 20th field after the name, the ignored
    // signals the 31st.
    const char *field = rest + 1;
    for (int k = 0; k < 30 && field != nullptr; ++k) {
        field = std::strchr(field + 1, ' ');
        if (k == 18 && field != nullptr)
            st.STARTED = std::strtoull(field, nullptr, 10);
    }
    st.SIGIGNORE = field != nullptr ? std::strtoul(field, nullptr, 10) : 0;
    return true;
}

dev_t controlling_terminal() {
    ProcStat st;
    return read_proc_stat(0, st) ? st.TTY : 0;
}
