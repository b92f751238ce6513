// tmux and screen run through run_command, from an argument vector.
#include "history.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "async.h"
#include "cmdline.h"
#include "command.h"
#include "cp437.h"
#include "errorcode.h"
#include "halt.h"
#include "targets.h"
#include "visible.h"

namespace {
// More than any board's message; the newest part is kept of a longer text.
constexpr size_t MOST_READ = 4 * 1024 * 1024;

bool refuse(int &status, std::string &why, int code, const std::string &what) {
    status = code;
    why = "wrenlet: nothing to take: ";
    why += what;
    return false;
}

// "cannot read WHERE: DETAIL", built by appending (GCC 12 takes a
// literal + a temporary for an overlapping copy).
std::string cannot_read(const std::string &from, const std::string &detail) {
    std::string what = "cannot read ";
    what += VISIBLE(from);
    what += ": ";
    what += detail;
    return what;
}

// What tmux or screen said when a run of it failed.
std::string said(const CommandResult &r, const char *program) {
    if (r.ERROR == ENOENT)
        return std::string("no ") + program + " on PATH";
    if (r.ERROR != 0)
        return std::string(program) + ": " + std::strerror(r.ERROR);
    std::string text = r.ERR.empty() ? r.OUT : r.ERR;
    text = text.substr(0, text.find('\n'));
    return std::string(program) + ": " +
           (text.empty() ? "ended with status " + std::to_string(r.STATUS) : text);
}

bool pane_history(const SendTarget &t, History &h, int &status, std::string &why) {
    std::string back = "-";
    back += std::to_string(HISTORY_LINES);
    CommandResult r = run_command({"tmux", "capture-pane", "-p", "-J", "-S", back, "-t", t.ID});
    h.from = "the pane ";
    h.from += t.SHOWN;
    if (!r.RAN || r.STATUS != 0)
        return refuse(status, why, 100, cannot_read(h.from, VISIBLE(said(r, "tmux"))));
    h.text = r.OUT;
    return true;
}

// screen writes the hardcopy itself, as its own user (this one), into a
// directory only this user may enter; a query after it answers once the
// command before it has been carried out.
bool window_history(const SendTarget &t, History &h, int &status, std::string &why) {
    h.from = "the window ";
    h.from += t.SHOWN;
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/wrenlet-take-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        return refuse(status, why, 100,
                      "no private temporary directory: " + std::string(std::strerror(errno)));
    std::string file = dir + "/hardcopy";
    CommandResult r =
        run_command({"screen", "-S", t.ID, "-p", t.WINDOW, "-X", "hardcopy", "-h", file});
    if (r.RAN && r.STATUS == 0)
        r = run_command({"screen", "-S", t.ID, "-Q", "windows", "%n "});
    bool read = false;
    if (r.RAN && r.STATUS == 0) {
        h.text.clear();
        FILE *f = std::fopen(file.c_str(), "rb");
        if (f != nullptr) {
            char buf[65536];
            for (size_t n;
                 (n = std::fread(buf, 1, sizeof buf, f)) > 0 && h.text.size() < MOST_READ;)
                h.text.append(buf, n);
            read = std::ferror(f) == 0;
            std::fclose(f);
        }
    }
    unlink(file.c_str());
    rmdir(dir.c_str());
    // A window screen keeps in 8 bits (no display attached in UTF-8) is
    // written in Latin-1, screen's own.
    if (read && !valid_utf8(h.text)) {
        std::string utf8;
        for (char c : h.text)
            utf8 += UTF8(static_cast<unsigned char>(c));
        h.text = utf8;
    }
    if (!read)
        return refuse(status, why, 100,
                      cannot_read(h.from, r.RAN && r.STATUS == 0 ? "screen wrote no hardcopy"
                                                                 : VISIBLE(said(r, "screen"))));
    return true;
}

bool input_history(History &h, int &status, std::string &why) {
    h.from = "standard input";
    if (isatty(STDIN_FILENO))
        return refuse(status, why, 1,
                      "standard input is the terminal: give the call's text on it "
                      "(wrenlet --take < message.txt), or name the call's tmux pane or "
                      "screen window in WRENLET_COMn and its port in WRENLET_PORT");
    char buf[65536];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            CHECKBREAK();
            continue;
        }
        if (n < 0)
            return refuse(status, why, 100,
                          "cannot read standard input: " + std::string(std::strerror(errno)));
        if (n == 0)
            return true;
        h.text.append(buf, static_cast<size_t>(n));
        if (h.text.size() > 2 * MOST_READ)
            h.text.erase(0, h.text.size() - MOST_READ);
    }
}

// The target the history comes from, "" for standard input.
std::string target_name() {
    uint8_t port = 0;
    uint32_t baud = 0;
    DEFAULTPARAMS(port, baud);
    if (is_port(port) && is_target(COMDEVICE(port)))
        return COMDEVICE(port);
    // In tmux but in no pane of its own (a TMUX_PANE passed on from the
    // server's start is another's): a popup, over the pane beneath.
    const char *tmux = std::getenv("TMUX");
    if (tmux != nullptr && *tmux != '\0' && !in_own_tmux_pane())
        return "tmux";
    return "";
}
}  // namespace

bool read_history(History &h, int &status, std::string &why) {
    std::string name = target_name();
    if (name.empty())
        return input_history(h, status, why);
    SendTarget t;
    int err = 0;
    std::string reason;
    if (!find_target(name.c_str(), t, err, reason))
        return refuse(status, why, ERRORCODE(err), VISIBLE(name) + ": " + VISIBLE(reason));
    return t.KIND == 's' ? window_history(t, h, status, why) : pane_history(t, h, status, why);
}
