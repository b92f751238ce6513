// The program run: command line, port, caller's screen, tag file, picker,
// sending, and the orderly end.
#include "wrenlet.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "async.h"
#include "cmdline.h"
#include "console_start.h"
#include "crt.h"
#include "errorcode.h"
#include "halt.h"
#include "numberword.h"
#include "picker.h"
#include "print.h"
#include "scrnstk.h"
#include "sysfs.h"
#include "visible.h"

uint8_t PORT = 0;
uint32_t BAUD = 0;
SIGARRAY SIGS;
int16_t NUMSIGS = 0;
int16_t NUM = 0;
const char BANNER[] = " * Wrenlet v" WRENLET_VERSION " * ";
static_assert(sizeof BANNER - 1 == 18, "the banner ahead of a sent tagline is 18 characters");

namespace {
const char USAGE[] =
    "Usage: wrenlet [BAUD [PORT]]\n"
    "       wrenlet --print | --help | -h | --version | --list\n"
    "Shows the taglines of WRENLET.TAG and sends the chosen one, behind a banner,\n"
    "as one line on serial port PORT (1 to 4; 0 sends nothing) at BAUD baud, 8N1.\n"
    "A missing or malformed value is 0; an unknown option, or a PORT outside 0\n"
    "to 4, is refused before anything is touched.\n"
    "\n"
    "Environment: WRENLET_COM1 to WRENLET_COM4 name the ports' devices, or\n"
    "       tmux:PANE or screen:SESSION/WINDOW (else /dev/ttyS0 to /dev/ttyS3);\n"
    "       WRENLET_BAUD and WRENLET_PORT stand in for a BAUD or PORT left out;\n"
    "       WRENLET_TAGS is the tag files' directory. --list shows them all.\n"
    "Tag files: WRENLET.TAG, and any *.TAG for the C)hoose key; code page 437,\n"
    "       one tagline a line, CR or CR LF line ends, Ctrl-Z ends the file,\n"
    "       99 lines at most. A Linux text file needs converting first:\n"
    "       sed 's/$/\\r/' FILE | iconv -f UTF-8 -t CP437//TRANSLIT >WRENLET.TAG\n"
    "Exit status: 0 done, 1 unknown option, screen misuse or no usable terminal,\n"
    "       2 no such tag file, port or port device, 3 path not found, 4 too many\n"
    "       open files, 5 access denied, 100 read or write error, 203 out of\n"
    "       memory, 255 interrupted; killed by another signal: that signal.\n"
    "\n"
    "  -h, --help   show this and exit; --version shows the version and exits\n"
    "  --list       show the ports, the machine's serial devices and the defaults\n"
    "  --print      pick on /dev/tty and print the line (status 1: none chosen)\n"
    "See wrenlet(1) for the keys and the rest.\n";

// A word of the user's as a message shows it: visible, cut at 40 characters.
std::string shown_word(std::string_view word) {
    std::string shown = VISIBLE(word.substr(0, 40));
    return word.size() > 40 ? shown + "..." : shown;
}

// One device of --list under its heading: whether it exists, is a
// terminal and opens for writing (the reason when not), and the processes
// seen holding it.
void list_device(std::string out, const COMSTATE &st) {
    out += "\n";
    if (st.TARGET) {
        out += st.DEVICE.compare(0, 7, "screen:") == 0 ? "  screen window:     "
                                                       : "  tmux pane:         ";
        if (st.USABLE)
            out += VISIBLE(st.WHERE) + "\n";
        else if (!st.WHERE.empty())
            out += VISIBLE(st.WHERE) + ", but a send refuses it: " + VISIBLE(st.REASON) + "\n";
        else
            out += "none: " + VISIBLE(st.REASON) + "\n";
        std::fputs(out.c_str(), stdout);
        return;
    }
    if (!st.EXISTS) {
        bool gone = st.ERROR == ENOENT || st.ERROR == ENOTDIR;
        out += std::string("  exists:            ") + (gone ? "no: " : "cannot tell: ") +
               st.REASON + "\n";
        std::fputs(out.c_str(), stdout);
        return;
    }
    out += "  exists:            yes\n";
    bool refused = !st.USABLE && (st.OPENED || !st.TRIED);  // a line a send would not use
    if (st.TERMINAL)
        out += "  terminal:          yes" +
               (st.DRIVER.empty() ? "" : " (driver " + VISIBLE(st.DRIVER) + ")") + "\n";
    else if (refused)
        out += "  terminal:          no\n";
    else if (st.LOOKED)
        out += "  terminal:          cannot tell: not opened, and sysfs does not say\n";
    else
        out += "  terminal:          cannot tell: it did not open\n";
    if (st.USABLE && st.LOOKED)
        out +=
            "  opens for writing: yes, by its modes (not opened: no program was seen "
            "holding it)\n";
    else if (st.USABLE)
        out += std::string("  opens for writing: yes") +
               (st.EXCLUSIVE ? " (held for exclusive use: only root may open it now)" : "") + "\n";
    else if (st.OPENED)
        out += "  opens for writing: yes, but a send refuses it: " + st.REASON + "\n";
    else if (!st.TRIED)
        out += "  opens for writing: not tried: " + st.REASON + "\n";
    else
        out += "  opens for writing: no: " + st.REASON + "\n";
    if (st.USABLE || (st.TRIED && !st.OPENED)) {  // the holders of a line
        std::string held;
        for (int k = 0; k < st.NUMHOLDERS && k < MAXHOLDERS; ++k)
            held += std::string(k ? ", " : "") + VISIBLE(st.HOLDERS[k].NAME) + " (pid " +
                    std::to_string(st.HOLDERS[k].PID) + ")";
        if (st.NUMHOLDERS > MAXHOLDERS)
            held += " and " + std::to_string(st.NUMHOLDERS - MAXHOLDERS) + " more";
        if (held.empty())
            held = st.ALLSEEN ? "no other program" : "none seen";
        if (!st.ALLSEEN)
            held += " (not every process could be looked at)";
        out += "  held by:           " + held + "\n";
    }
    std::fputs(out.c_str(), stdout);
}

// One port of --list: its number, its device and where that was named.
void list_port(uint8_t n) {
    COMSTATE st = COMLOOK(n);
    std::string head = "COM" + std::to_string(n) + "  " + VISIBLE(st.DEVICE);
    if (st.NAMED)
        head += "  (WRENLET_COM" + std::to_string(n) + ")";
    list_device(head, st);
}

// The machine's serial devices, for the user to see which one to name in
// WRENLET_COMn: the by-id links with their targets, then the devices.
void list_machine() {
    static SERIALDEVICE found[MAXSERIAL];
    int n = SERIALDEVICES(found);
    std::fputs(n > 0 ? "Serial devices of this machine:\n"
                     : "Serial devices of this machine: none found\n",
               stdout);
    for (int k = 0; k < n; ++k) {
        std::string head = VISIBLE(found[k].PATH);
        if (!found[k].TARGET.empty())
            head += " -> " + VISIBLE(found[k].TARGET);
        list_device(head, COMLOOKAT(found[k].PATH));
    }
}

// One default of --list: the variable's value and what it gives, or that
// it is not set.
void list_default(const char *var, const std::string &gives) {
    const char *value = std::getenv(var);
    std::string line = std::string("  ") + var + ": ";
    line.resize(21, ' ');
    if (value && *value)
        line += "\"" + shown_word(value) + "\" (" + gives + ")";
    else
        line += "not set (" + gives + ")";
    std::fputs((line + "\n").c_str(), stdout);
}

// The defaults the environment gives, as a run takes them.
void list_defaults() {
    uint8_t port = 0;
    uint32_t baud = 0;
    DEFAULTPARAMS(port, baud);
    std::fputs("Defaults:\n", stdout);
    const char *tags = std::getenv("WRENLET_TAGS");
    list_default("WRENLET_BAUD",
                 "BAUD " + std::to_string(baud) + " when the command line has none");
    list_default("WRENLET_PORT",
                 "PORT " + std::to_string(port) + " when the command line has none");
    list_default("WRENLET_TAGS", tags && *tags ? "the tag files' directory"
                                               : "the tag files are in the current directory");
}

// --help, -h, --version and --list as the whole first word answer and end
// at once, before the terminal or a port's line is touched.
void answer_options() {
    std::string_view first = CMDWORD(1);
    if (first == "--help" || first == "-h")
        std::fputs(USAGE, stdout);
    else if (first == "--version")
        std::fputs("wrenlet " WRENLET_VERSION "\n", stdout);
    else if (first == "--list") {
        for (uint8_t n = 1; n <= NUMPORTS; ++n)
            list_port(n);
        list_machine();
        list_defaults();
    } else
        return;
    std::fflush(stdout);
    HALT(0);
}

// An option-like word this program does not know, from word first on, ends
// it before anything is touched, with the usage, as a Linux program refuses
// one; status 1.
void refuse_unknown_option(int first) {
    std::string_view word = UNKNOWNOPTION(first);
    if (!word.empty())
        STOPWITH(1, "wrenlet: unknown option " + shown_word(word) + "\n" + USAGE);
}

// A PORT (or WRENLET_PORT) that names no port is said at once, as a port
// that cannot be used is, before anything is touched; status 2, no such
// port.
void refuse_port_out_of_range() {
    if (!PORTOUTOFRANGE())
        return;
    const char *var = PARAMVAR(2);
    std::string what = var ? std::string(var) + "=" + shown_word(PARAMWORD(2))
                           : "PORT " + shown_word(PARAMWORD(2));
    STOPWITH(2, "wrenlet: nothing sent: " + what +
                    ": no such port; give 1 to 4 (or 0 to send nothing)\n");
}

// The reason a chosen tagline did not go out on port 1 to 4, or 0: the
// serial unit keeps the failure of the open, the write or the wait at close.
int send_failure() {
    if (NUM <= 0 || !ISPORT(PORT))
        return 0;
    return COMERROR(PORT);
}

// The port and its device, as the reports name them: "COM1 (/dev/ttyS0)".
std::string port_named() {
    return "COM" + std::to_string(PORT) + " (" + VISIBLE(COMDEVICE(PORT)) + ")";
}

// Ends after a port that could not be used, or a send that failed, with
// one line saying what became of the line's bytes (nothing sent, or so many
// of them, and so many left queued to go when the line moves again), naming
// the port, its device and the reason, and the error stop's number of that
// reason.
[[noreturn]] void report_failure(int err, size_t length) {
    size_t sent = COMSENT(PORT), queued = COMQUEUED(PORT);
    std::string what = "nothing sent";
    if (sent > 0 || queued > 0)
        what = std::to_string(sent) + " of " + std::to_string(length) + " bytes sent";
    if (queued > 0)
        what += ", " + std::to_string(queued) + " still queued";
    STOPWITH(ERRORCODE(err),
             "wrenlet: " + what + ": " + port_named() + ": " + COMREASON(PORT) + "\n");
}

// Ends after a tagline chosen with no port to send it on, with one line that
// names what the PORT word gave; status 0, as port 0 is the preview.
[[noreturn]] void report_no_port() {
    std::string_view word = PARAMWORD(2);
    std::string shown = shown_word(word);
    std::string name = PARAMVAR(2) ? PARAMVAR(2) : "PORT";
    int32_t value = 0;
    std::string port;
    if (word.empty())
        port = "no PORT on the command line";
    else if (!NUMBERWORD(word, value))
        port = name + " \"" + shown + "\" is no number";
    else if (word == std::to_string(PORT))
        port = name + " is " + shown;
    else
        port = name + " " + shown + " is " + std::to_string(PORT);
    STOPWITH(0, "wrenlet: nothing sent: no serial port (" + port + "; give 1 to 4)\n");
}
}  // namespace

// Start-up, the run in its order, and the end through the stop path.
int WRENLET(int argc, char **argv) {
    SETCMDLINE(argc, argv);
    answer_options();
    bool print = CMDWORD(1) == "--print";  // no port: the line goes to standard output
    refuse_unknown_option(print ? 2 : 1);
    if (!print)
        refuse_port_out_of_range();
    // The port is checked before the terminal is taken, so that one that
    // cannot be used is said on the caller's screen as it stands.
    if (!print) {
        ASYNC_INIT();
        OPENCOMPORT(PORT, BAUD);
        if (ISPORT(PORT) && COMERROR(PORT) != 0)
            report_failure(COMERROR(PORT), 0);
    }
    CRT_START(print ? "/dev/tty" : nullptr);
    VIDSEG();
    RANDOMIZE();
    PUSHSCREEN();
    LOADSIGS(SIGS, NUMSIGS, "WRENLET.TAG");
    PICKSIG(PORT, BAUD, SIGS, NUMSIGS, NUM);
    std::string line = NUM > 0 ? std::string(BANNER) + std::string(SIGS[NUM].str()) : "";
    if (print) {
        POPSCREEN();
        if (NUM <= 0)
            HALT(1);  // as dialog's Cancel
        STOPPRINTING(0, PRINTLINE(line));
    }
    if (NUM > 0)
        COMWRITELN(PORT, line);
    COMGIVEBACK(PORT);  // before the pause; its wait for the queue may be where a send fails
    DELAY(1000);
    CLOSECOM(PORT);
    int err = send_failure();
    POPSCREEN();
    if (err != 0)
        report_failure(err, line.size() + 2);  // with its CR LF
    if (NUM > 0 && !ISPORT(PORT))
        report_no_port();
    if (NUM > 0 && COMHUNGUP(PORT))  // the tagline left whole: a send
        STOPWITH(0, "wrenlet: sent: " + port_named() + ": the line hung up after the send\n");
    HALT(0);
}
