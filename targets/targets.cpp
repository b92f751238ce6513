// tmux and GNU screen asked through run_command, their status and their
// answer both checked: tmux answers a display for a pane that does not
// exist with status 0 and an empty line, and screen's stuff into a window
// that does not exist with status 0 and nothing done, so that neither
// status alone tells whether the target is there.
#include "targets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "command.h"
#include "pane_state.h"
#include "screenlist.h"
#include "window_programs.h"

namespace {

// The fields a pane is looked up with, between tabs: where it is, then
// every state of it that would refuse a send (see pane_refusal).
const char PANE_FORMAT[] =
    "#{pane_id}\t#{pane_tty}\t#{session_name}:#{window_index}.#{pane_index}"
    "\t#{pane_current_command}\t#{pane_width}x#{pane_height}"
    "\t#{pane_dead}\t#{pane_in_mode}\t#{pane_mode}\t#{pane_input_off}"
    "\t#{synchronize-panes}\t#{window_panes}";

// The pane's states from its fields in PANE_FORMAT's order (eleven or more).
PaneState pane_state_of(const std::vector<std::string> &f) {
    return {f[5] == "1", f[6] == "1", f[7], f[8] == "1", f[9] == "1", std::atoi(f[10].c_str())};
}

// The names that say a target only from where this program runs, run
// elsewhere.
const char TMUX_OUTSIDE[] =
    "tmux alone names the pane beneath a popup or the last pane, and this program runs outside "
    "tmux (TMUX is not set): name the pane, as tmux:%N";
const char SCREEN_OUTSIDE[] =
    "screen alone names the window you were in before this one, and this program runs outside "
    "GNU screen (STY is not set): name the window, as screen:SESSION/WINDOW";

// The program GNU screen types a line into a window with (see type_window),
// by its path: screen's own PATH never chooses it.
const char PRINTF[] = "/usr/bin/printf";

// The tmux buffer a line refused at the send is kept in.
const char KEPT_BUFFER[] = "wrenlet";

// Notes in a target found why a send to it is refused; true, for the
// caller to return: the target is there all the same.
bool refuse_send(SendTarget &t, int e, const std::string &words) {
    t.REFUSED = e;
    std::snprintf(t.REFUSAL, sizeof t.REFUSAL, "%s", words.c_str());
    return true;
}

// Keeps a failure; false, for the caller to return.
bool fail(int &err, std::string &reason, int e, std::string words) {
    err = e;
    reason = std::move(words);
    return false;
}

// The first line of a text, without its end (screen's end in CR LF).
std::string first_line(const std::string &text) {
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The text split at tabs.
std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
        out.push_back(line.substr(at, tab - at));
    out.push_back(line.substr(at));
    return out;
}

// Whether a run of tmux or screen answered (status 0); else false with the
// failure kept: the program missing, too slow, or failing in its own words.
bool ran(const CommandResult &r, const char *program, const char *package, int &err,
         std::string &reason) {
    if (r.ERROR == ENOENT)
        return fail(err, reason, ENOENT,
                    std::string(package) + " is not installed (no " + program + " on PATH)");
    if (r.ERROR == ETIMEDOUT)
        return fail(err, reason, ETIMEDOUT,
                    std::string(program) + " did not answer within " + COMMAND_TIME_WORDS);
    if (r.ERROR == EINTR)
        return fail(err, reason, EINTR, std::string(program) + " was not waited for: interrupted");
    if (r.ERROR != 0)
        return fail(err, reason, r.ERROR,
                    std::string(program) + " could not be run: " + std::strerror(r.ERROR));
    if (r.STATUS == 0)
        return true;
    std::string said = first_line(r.ERR.empty() ? r.OUT : r.ERR);
    if (said.empty())
        said = "ended with status " + std::to_string(r.STATUS);
    // A socket this user may not use: another user's server.
    const char refused[] = "error connecting to ";
    if (said.compare(0, sizeof refused - 1, refused) == 0 &&
        said.find("(Permission denied)") != std::string::npos)
        return fail(err, reason, EACCES,
                    std::string(program) + ": Permission denied on the socket " +
                        said.substr(sizeof refused - 1, said.find(" (") - (sizeof refused - 1)) +
                        " (another user's server)");
    // tmux names the socket of a server that does not run in two ways.
    for (const char *lead : {"error connecting to ", "no server running on "})
        if (said.compare(0, std::strlen(lead), lead) == 0)
            said = "no server runs on " +
                   said.substr(std::strlen(lead), said.find(" (") - std::strlen(lead));
    // What tmux or screen says of a target that is not there.
    bool missing = said.find("no server") != std::string::npos ||
                   said.find("can't find") != std::string::npos ||
                   said.find("error connecting") != std::string::npos ||
                   said.find("No screen session") != std::string::npos ||
                   said.find("No Sockets") != std::string::npos ||
                   said.find("Could not find") != std::string::npos;
    return fail(err, reason, missing ? ENOENT : EIO, std::string(program) + ": " + said);
}

// ---------------------------------------------------------------- tmux

// Whether a terminal device is that of this program's standard input,
// output or error.
bool own_terminal(dev_t device) {
    struct stat st;
    for (int fd : {0, 1, 2})
        if (isatty(fd) && fstat(fd, &st) == 0 && st.st_rdev == device)
            return true;
    return false;
}

// The tmux target a name stands for: its own, or for "tmux" alone the pane
// beneath the popup (no target: tmux's current pane, found through TMUX,
// with a TMUX_PANE that is not this program's own left out) or, in a pane
// of its own, tmux's {last}.
void tmux_target(std::string_view name, std::string &target, bool &untrusted) {
    untrusted = false;
    if (name.size() > 5) {
        target = name.substr(5);
        return;
    }
    bool own = in_own_tmux_pane();
    untrusted = std::getenv("TMUX_PANE") != nullptr && !own;
    target = own ? "{last}" : "";
}

// A tmux pane by its target, fixed to its id, and refused at once in a
// state that would refuse the send.
bool find_pane(std::string_view name, SendTarget &t, int &err, std::string &reason) {
    std::string target;
    bool untrusted = false;
    tmux_target(name, target, untrusted);
    std::vector<std::string> argv = {"tmux", "display-message", "-p"};
    if (!target.empty()) {
        argv.push_back("-t");
        argv.push_back(target);
    }
    argv.push_back(PANE_FORMAT);
    std::vector<std::string> unset;
    if (untrusted)
        unset.push_back("TMUX_PANE");
    CommandResult r = run_command(argv, COMMAND_MS, "/dev/null", unset);
    if (!ran(r, "tmux", "tmux", err, reason))
        return false;
    std::vector<std::string> f = fields(first_line(r.OUT));
    if (f.size() < 11 || f[0].empty() || f[0][0] != '%')
        return fail(err, reason, ENOENT,
                    target == "{last}" ? "tmux has no pane to go back to ({last})"
                    : target.empty()   ? "tmux has no current pane"
                                       : "tmux has no such pane");
    t.KIND = 't';
    std::snprintf(t.ID, sizeof t.ID, "%s", f[0].c_str());
    std::snprintf(t.SHOWN, sizeof t.SHOWN, "%s (%s), running %s, %s", f[0].c_str(), f[2].c_str(),
                  f[3].c_str(), f[4].c_str());
    struct stat st;
    t.TTY = stat(f[1].c_str(), &st) == 0 && S_ISCHR(st.st_mode) ? st.st_rdev : 0;
    std::string refused = pane_refusal(t.ID, pane_state_of(f));
    return refused.empty() || refuse_send(t, EBUSY, refused);
}

// The line kept in a tmux buffer of its own, for the user to paste; the
// words that say so, or "" when tmux did not take it. The bytes go as one
// argument, never read as a command.
std::string keep_in_buffer(std::string_view bytes) {
    CommandResult r =
        run_command({"tmux", "set-buffer", "-b", KEPT_BUFFER, "--", std::string(bytes)});
    if (!r.RAN || r.STATUS != 0)
        return "";
    return std::string("; the line is kept in tmux's buffer ") + KEPT_BUFFER +
           " (tmux paste-buffer -r -b " + KEPT_BUFFER + " pastes it)";
}

// send-keys -H: every byte as its hex number, which tmux types as that
// byte, whatever it is. The pane is checked in the same command, inside
// the server, so that nothing goes to a pane whose program has ended, whose
// input is off or whose window types into every pane at once; and an
// if-shell whose pane is gone runs its commands on the current one, so the
// pane's id is checked too. A mode entered since the start (copy mode, as
// a caller scrolls back to read) is left first, as the user would leave
// it; a refusal keeps the line in a buffer for the user.
bool type_pane(const SendTarget &t, std::string_view bytes, int &err, std::string &reason) {
    std::string id = t.ID;
    std::string send = "copy-mode -q -t " + id + " ; send-keys -t " + id + " -H";
    char hex[4];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, " %02x", b);
        send += hex;
    }
    std::string refused = "#{||:#{!=:#{pane_id}," + id +
                          "},#{||:#{pane_dead},#{||:#{pane_input_off},#{&&:#{synchronize-panes},"
                          "#{e|>:#{window_panes},1}}}}}";
    // Its states in PANE_FORMAT's places; a mode is left before the send, so never one.
    std::string why = "display-message -p -t " + id +
                      " '#{pane_id}\t\t\t\t\t#{pane_dead}\t0\t\t#{pane_input_off}"
                      "\t#{synchronize-panes}\t#{window_panes}'";
    CommandResult r = run_command({"tmux", "if-shell", "-F", "-t", id, refused, why, send});
    if (!ran(r, "tmux", "tmux", err, reason)) {
        if (err == ETIMEDOUT)
            reason += ": the line may still arrive in the pane " + id + " when tmux runs again";
        return false;
    }
    if (r.OUT.empty())
        return true;
    std::vector<std::string> f = fields(first_line(r.OUT));
    std::string words;
    if (f.size() < 11 || f[0] != id) {
        err = ENOENT;
        words = "the pane " + id + " was closed before the send";
    } else {
        err = EBUSY;
        words = pane_refusal(id, pane_state_of(f));
    }
    reason = words + keep_in_buffer(bytes);
    return false;
}

// ---------------------------------------------------------------- screen

// The sessions screen -ls lists for a name: the lines that begin with a
// tab and then PID.NAME.
std::vector<std::string> screen_sessions(const std::string &out) {
    std::vector<std::string> found;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        if (line.size() > 1 && line[0] == '\t')
            found.push_back(line.substr(1, line.find('\t', 1) - 1));
    }
    return found;
}

// A query of a session, its answer taken. screen shows the answer on the
// message line of a display that shows the session too, and holds the
// window's output back while a message stands (up to msgwait, 5 seconds
// by default), so the display is drawn again at once to take it away.
// The display is the one whose window has the terminal input names (this
// program's own), else screen's first.
CommandResult screen_query(const std::string &session, const std::vector<std::string> &query,
                           const char *input = "") {
    if (*input == '\0')
        input = "/dev/null";
    std::vector<std::string> argv = {"screen", "-S", session, "-Q"};
    argv.insert(argv.end(), query.begin(), query.end());
    CommandResult q = run_command(argv, COMMAND_MS, input);
    if (q.RAN && q.STATUS == 0)
        run_command({"screen", "-S", session, "-X", "redisplay"}, COMMAND_MS, input);
    return q;
}

// The window's program found and kept in t, so that a window closed and
// another opened under its number is told from it at the send; else the
// send refused in t. Always true: the window is there.
bool fix_window(SendTarget &t) {
    std::vector<WindowProgram> found = window_programs(server_of(t.ID), t.WINDOW);
    std::string window = std::string("window ") + t.WINDOW + " of session " + t.ID;
    if (found.empty())
        return refuse_send(t, ENOENT,
                           "the program of GNU screen's " + window +
                               " has ended, or /proc does not show it");
    if (found.size() > 1)
        return refuse_send(t, EINVAL,
                           "GNU screen's " + window +
                               " cannot be told apart: " + std::to_string(found.size()) +
                               " of its programs were started as that number (windows "
                               "renumbered since)");
    if (access(PRINTF, X_OK) != 0)
        return refuse_send(t, ENOENT,
                           std::string("GNU screen types the line through ") + PRINTF +
                               ", which is not there (coreutils)");
    t.PID = found[0].pid;
    t.STARTED = found[0].started;
    return true;
}

// Whether screen's answer to a query of a -p window says there is none.
bool no_such_window(const CommandResult &q) {
    return q.RAN && q.STATUS != 0 && (q.OUT + q.ERR).find("Could not find") != std::string::npos;
}

// A window of a session by its number or title, fixed to its number, with
// its title and size in words; never the window this program runs in.
bool describe_window(const std::string &session, const std::string &window, SendTarget &t, int &err,
                     std::string &reason) {
    CommandResult q = run_command({"screen", "-S", session, "-p", window, "-Q", "number"});
    bool gone = no_such_window(q);
    if (!gone && !ran(q, "screen", "GNU screen", err, reason))
        return false;
    // "3 (title)"
    std::string answer = first_line(q.OUT);
    size_t blank = answer.find(' ');
    std::string number = answer.substr(0, blank);
    if (gone || number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return fail(err, reason, ENOENT,
                    "GNU screen session " + session + " has no window " + window);
    const char *sty = std::getenv("STY"), *own = std::getenv("WINDOW");
    if (sty != nullptr && own != nullptr && session == sty && number == own)
        return fail(err, reason, EBUSY, "is the window this program runs in");
    std::string size;
    CommandResult info = run_command({"screen", "-S", session, "-p", number, "-Q", "info"});
    // "(1,1)/(80,24)+1024 ..."
    unsigned cols = 0, rows = 0;
    if (info.RAN && std::sscanf(info.OUT.c_str(), "(%*u,%*u)/(%u,%u)", &cols, &rows) == 2)
        size = ", " + std::to_string(cols) + "x" + std::to_string(rows);
    t.KIND = 's';
    std::snprintf(t.ID, sizeof t.ID, "%s", session.c_str());
    std::snprintf(t.WINDOW, sizeof t.WINDOW, "%s", number.c_str());
    std::snprintf(t.SHOWN, sizeof t.SHOWN, "%s of session %s%s",
                  (number + (blank == std::string::npos ? "" : answer.substr(blank))).c_str(),
                  session.c_str(), size.c_str());
    return fix_window(t);
}

// A GNU screen window by SESSION/WINDOW, fixed to its session's PID.NAME
// and its number; never the window this program runs in (STY and WINDOW).
bool find_window(std::string_view name, SendTarget &t, int &err, std::string &reason) {
    std::string_view rest = name.substr(7);
    size_t slash = rest.rfind('/');  // a name checked by target_name_refused
    std::string session(rest.substr(0, slash)), window(rest.substr(slash + 1));
    CommandResult ls = run_command({"screen", "-ls", session});
    if (ls.ERROR != 0)
        return ran(ls, "screen", "GNU screen", err, reason);
    std::vector<std::string> found = screen_sessions(ls.OUT);
    // screen matches a name's start too: a session of exactly that name wins.
    for (std::string f : found)
        if (f == session || f.substr(f.find('.') + 1) == session) {
            found = {f};
            break;
        }
    if (found.empty())
        return fail(err, reason, ENOENT, "GNU screen has no session " + session);
    if (found.size() > 1)
        return fail(err, reason, EINVAL,
                    "GNU screen has " + std::to_string(found.size()) + " sessions named " +
                        session + ": give one as PID.NAME (screen -ls lists them)");
    return describe_window(found[0], window, t, err, reason);
}

// The terminal this program runs on, by name: screen tells the display a
// query comes from by its standard input's terminal, which must be the
// window's own for the flags to be this display's.
std::string own_tty() {
    for (int fd : {0, 1, 2})
        if (const char *name = ttyname(fd))
            return name;
    return "";
}

// "screen" alone: the window this display showed before this program's
// (the one screen's window list flags '-'), fixed to its number.
bool find_previous_window(SendTarget &t, int &err, std::string &reason) {
    const char *sty = std::getenv("STY"), *own = std::getenv("WINDOW");  // both set
    std::string tty = own_tty();
    CommandResult q = screen_query(sty, {"windows"}, tty.c_str());
    if (!ran(q, "screen", "GNU screen", err, reason))
        return false;
    std::string number, title, why;
    if (screen_previous_window(first_line(q.OUT), own, number, title, why)) {
        // Described from the list: screen's number and info answer a
        // session a display shows only after a second or more.
        t.KIND = 's';
        std::snprintf(t.ID, sizeof t.ID, "%s", sty);
        std::snprintf(t.WINDOW, sizeof t.WINDOW, "%s", number.c_str());
        std::snprintf(t.SHOWN, sizeof t.SHOWN, "%s (%s) of session %s", number.c_str(),
                      title.c_str(), sty);
        return fix_window(t);
    }
    if (why.empty()) {
        // No window flagged: the list may be cut to the terminal's width
        // around this window; the whole list of numbers tells.
        CommandResult all = screen_query(sty, {"windows", "%n "}, tty.c_str());
        size_t shown = screen_window_count(first_line(q.OUT)), every = 0;
        for (char c : all.OUT)
            every += c == ' ';
        why = all.RAN && every > shown
                  ? "GNU screen's window list, cut to the terminal's width, does not show the "
                    "window you were in before this one: name it, as screen:SESSION/WINDOW"
                  : "GNU screen has no window you were in before this one";
        return fail(err, reason, ENOENT, why);
    }
    return fail(err, reason, EINVAL, why);
}

// The line kept in screen's register w, for the user to paste; the words
// that say so, or "" when screen did not take it.
std::string keep_in_register(const SendTarget &t, std::string_view bytes) {
    CommandResult r =
        run_command({"screen", "-S", t.ID, "-X", "register", "w", screen_octal(bytes, "\\")});
    if (!r.RAN || r.STATUS != 0)
        return "";
    return "; the line is kept in GNU screen's register w (Ctrl-A :paste w pastes it)";
}

// The window's program looked for again: the same process, or the line
// refused. Then exec with the pattern .!.| runs printf with its standard
// output on the window's terminal itself, which types the bytes into the
// window's program past whatever screen shows over it (copy mode, help, a
// prompt; stuff would give them to that); the user's own keys still go to
// the program meanwhile. screen answers 0 for a window that is not there,
// so the check is GNU screen's own processes in /proc, which needs no
// client: screen runs one for the send alone.
bool type_window(const SendTarget &t, std::string_view bytes, int &err, std::string &reason) {
    if (!process_runs(server_of(t.ID)))
        return fail(err, reason, ENOENT,
                    std::string("the session ") + t.ID + " ended before the send");
    // The window as screen lists it: its program can outlive it (a moment,
    // or for good where it ignores the hang-up), and screen takes an exec
    // for a window that is not there without a word.
    CommandResult q = run_command({"screen", "-S", t.ID, "-p", t.WINDOW, "-Q", "number"});
    bool gone = no_such_window(q);
    if (!gone && !ran(q, "screen", "GNU screen", err, reason)) {
        if (err == ETIMEDOUT)
            err = EIO;  // nothing typed yet: the line is not on its way
        return false;
    }
    std::vector<WindowProgram> now;
    if (!gone)
        now = window_programs(server_of(t.ID), t.WINDOW);
    bool same = false;
    for (const WindowProgram &w : now)
        same = same || (w.pid == t.PID && w.started == t.STARTED);
    if (!same || now.size() != 1) {
        std::string words = std::string("the window ") + t.WINDOW +
                            (same ? " cannot be told apart from another started as that number"
                             : now.empty() ? " was closed before the send"
                                           : " was closed and another opened as that number "
                                             "since the start");
        return fail(err, reason, same ? EBUSY : ENOENT, words + keep_in_register(t, bytes));
    }
    CommandResult r = run_command({"screen", "-S", t.ID, "-p", t.WINDOW, "-X", "exec", ".!.|",
                                   PRINTF, screen_octal(bytes, "\\\\")});
    if (ran(r, "screen", "GNU screen", err, reason))
        return true;
    if (err == ETIMEDOUT)
        reason += std::string(": the line may still arrive in the window ") + t.WINDOW +
                  " when screen runs again";
    return false;
}

}  // namespace

// Every byte as \\ and its three octal digits: screen reads the \\ as one
// backslash, and printf(1) reads \ooo as that byte, whatever it is, so
// that nothing of the text is left for either to read.
std::string screen_octal(std::string_view bytes, const char *escape) {
    std::string text;
    char digits[8];
    for (unsigned char b : bytes) {
        std::snprintf(digits, sizeof digits, "%s%03o", escape, b);
        text += digits;
    }
    return text;
}

bool is_target(std::string_view name) {
    return name == "tmux" || name == "screen" || name.substr(0, 5) == "tmux:" ||
           name.substr(0, 7) == "screen:";
}

bool target_name_refused(const char *name, int &err, std::string &reason) {
    std::string_view n = name;
    const char *tmux = std::getenv("TMUX"), *sty = std::getenv("STY"), *own = std::getenv("WINDOW");
    if (n == "tmux:")
        return !fail(err, reason, EINVAL, "names no pane: give tmux:TARGET, or tmux alone");
    if (n == "tmux" && (tmux == nullptr || *tmux == '\0'))
        return !fail(err, reason, EINVAL, TMUX_OUTSIDE);
    if (n == "screen" && (sty == nullptr || *sty == '\0' || own == nullptr || *own == '\0'))
        return !fail(err, reason, EINVAL, SCREEN_OUTSIDE);
    std::string_view rest = n.substr(n.substr(0, 7) == "screen:" ? 7 : 0);
    size_t slash = rest.rfind('/');
    if (rest.size() != n.size() &&
        (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size()))
        return !fail(err, reason, EINVAL, "names no window: give screen:SESSION/WINDOW");
    return false;
}

std::string tmux_pane_id() {
    const char *pane = std::getenv("TMUX_PANE");
    std::string id = pane ? pane : "";
    if (id.size() < 2 || id[0] != '%' || id.find_first_not_of("0123456789", 1) != std::string::npos)
        return "";
    return id;
}

bool in_own_tmux_pane() {
    std::string pane = tmux_pane_id();
    if (pane.empty())
        return false;
    CommandResult r = run_command({"tmux", "display-message", "-p", "-t", pane, "#{pane_tty}"});
    struct stat st;
    std::string tty = first_line(r.OUT);
    return r.RAN && r.STATUS == 0 && !tty.empty() && stat(tty.c_str(), &st) == 0 &&
           S_ISCHR(st.st_mode) && own_terminal(st.st_rdev);
}

bool find_target(const char *name, SendTarget &t, int &err, std::string &reason) {
    t = SendTarget{};
    err = 0;
    reason.clear();
    if (target_name_refused(name, err, reason))
        return false;
    std::string_view n = name;
    if (n == "screen")
        return find_previous_window(t, err, reason);
    if (n.substr(0, 7) == "screen:")
        return find_window(n, t, err, reason);
    return find_pane(n, t, err, reason);
}

bool type_into_target(const SendTarget &t, std::string_view bytes, int &err, std::string &reason) {
    err = 0;
    reason.clear();
    if (t.KIND == 's')
        return type_window(t, bytes, err, reason);
    if (t.KIND == 't')
        return type_pane(t, bytes, err, reason);
    return fail(err, reason, EINVAL, "is no target");
}
