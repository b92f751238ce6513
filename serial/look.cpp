// The look changes nothing of a line: a device is opened only where
// another process holds it, and a target is found as a run finds it.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "async.h"
#include "device.h"
#include "holders.h"
#include "port.h"
#include "sysfs.h"
#include "target_port.h"

// What an unopened device's modes and sysfs tell, kept in the scratch
// record as OPENCOM keeps a failure: sysfs says whether it is a terminal
// and whether a UART answers; access(2) whether this user may write it (it
// asks by the real ids, which are this program's own: it is no set-user-ID
// program). A device that nobody holds would raise DTR and RTS at an open.
static void judge_unopened(COMSTATE &st, PortFailure &scratch, const struct stat &sb) {
    SysfsTty t = look_sysfs(sb.st_rdev);
    st.LOOKED = true;
    st.DRIVER = t.DRIVER;
    if (t.KNOWN && !t.TTY) {
        fail(scratch, ENOTTY, NOT_TERMINAL);  // refused as a send refuses it
        return;
    }
    st.TRIED = true;
    st.TERMINAL = t.TTY;
    if (access(st.DEVICE.c_str(), W_OK) != 0) {
        if (errno == EACCES)
            permission_denied(scratch, sb);
        else
            fail(scratch, errno);
    } else if (t.NOUART) {
        fail(scratch, EIO,
             "has no UART behind it (sysfs gives the port's type as 0): it would not open");
    } else {
        st.USABLE = true;
        fail(scratch, 0);
    }
}

// As a run opens it: only for a device that another process holds, whose
// line the open changes nothing of.
static void judge_opened(COMSTATE &st, PortFailure &scratch) {
    struct stat sb;
    Stage stage;
    int fd = open_device(scratch, st.DEVICE.c_str(), sb, stage);
    st.EXISTS = stage != Stage::NO_PATH;
    st.TRIED = stage >= Stage::NO_OPEN;
    st.OPENED = stage >= Stage::OPENED;
    st.USABLE = stage == Stage::USABLE;
    st.TERMINAL = st.USABLE || std::strcmp(scratch.reason, PTY_MASTER) == 0 ||
                  std::strcmp(scratch.reason, OWN_TERMINAL) == 0;
    if (fd >= 0) {
        int excl = 0;
        st.EXCLUSIVE = ioctl(fd, TIOCGEXCL, &excl) == 0 && excl != 0;
        close(fd);
    }
}

// A target is looked for as a run finds it, in a scratch record.
COMSTATE COMLOOK(uint8_t COMPORT, int64_t scan_ms) {
    if (!is_port(COMPORT))
        return COMSTATE();
    std::string device = device_path(COMPORT);
    COMSTATE st;
    if (is_target(device)) {
        PortFailure scratch;
        TargetPort target;
        st.DEVICE = device;
        st.TARGET = true;
        st.USABLE = target.find(scratch, device.c_str());
        st.ERROR = scratch.error;
        st.REASON = reason_of(scratch);
        st.WHERE = target.where();
    } else {
        st = COMLOOKAT(device, scan_ms);
    }
    st.NAMED = named_device(COMPORT) != nullptr;
    return st;
}

// A scratch record takes the checks' failure, so that no port's own is
// touched. The holders are looked for first: they decide whether the
// device may be opened.
COMSTATE COMLOOKAT(const std::string &path, int64_t scan_ms) {
    COMSTATE st;
    st.DEVICE = path;
    PortFailure scratch;
    struct stat sb;
    if (stat(path.c_str(), &sb) != 0) {
        fail(scratch, errno);
    } else if (const char *why = refuse_before(sb)) {
        st.EXISTS = true;
        // The program's own terminal and a pseudo-terminal master are
        // terminals all the same.
        st.TERMINAL = why == OWN_TERMINAL || why == PTY_MASTER;
        fail(scratch, refusal_errno(why), why);
    } else {
        st.EXISTS = true;
        char name[PATH_MAX];
        if (!realpath(path.c_str(), name))
            name[0] = '\0';
        st.HOLDERS = find_holders(sb.st_rdev, name, scan_ms, false);
        if (st.HOLDERS.count > 0)
            judge_opened(st, scratch);
        else
            judge_unopened(st, scratch, sb);
    }
    st.ERROR = scratch.error;
    st.REASON = reason_of(scratch);
    return st;
}
