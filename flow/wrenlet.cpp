// The program run: command line, port, caller's screen, tag file, picker,
// sending, and the orderly end.
#include "wrenlet.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "async.h"
#include "cmdline.h"
#include "console_start.h"
#include "crt.h"
#include "descriptors.h"
#include "errorcode.h"
#include "halt.h"
#include "listing.h"
#include "numberword.h"
#include "picker.h"
#include "print.h"
#include "printplace.h"
#include "scrnstk.h"
#include "sentlog.h"
#include "sysfs.h"
#include "tagchars.h"
#include "take.h"
#include "targets.h"
#include "visible.h"

uint8_t PORT = 0;
uint32_t BAUD = 0;
SIGARRAY SIGS;
int16_t NUMSIGS = 0;
int16_t NUM = 0;
const char BANNER[] = " * Wrenlet v" WRENLET_VERSION " * ";
static_assert(sizeof BANNER - 1 == 18, "the banner ahead of a sent tagline is 18 characters");

namespace {
// At most 22 lines, so that it and the prompt after it fit an 80x24 terminal.
const char USAGE[] =
    "Usage: wrenlet [BAUD [PORT]]   or   wrenlet --print [BAUD [PORT]]\n"
    "       wrenlet --take | --add TEXT | --help | -h | --version | --list\n"
    "Shows the taglines of WRENLET.TAG and sends the chosen one, behind a banner,\n"
    "as one line on serial port PORT (1 to 4; 0 sends nothing) at BAUD baud, 8N1.\n"
    "A malformed BAUD is 0; words after PORT are ignored. An unknown option, or a\n"
    "PORT that is no number or outside 0 to 4, is refused before anything else.\n"
    "Environment: WRENLET_COM1 to WRENLET_COM4 name the ports' devices, or\n"
    "       tmux[:TARGET] or screen[:SESSION/WINDOW] (else /dev/ttyS0 to ttyS3);\n"
    "       WRENLET_BAUD and WRENLET_PORT stand in for a BAUD or PORT left out;\n"
    "       WRENLET_TAGS is the tag files' directory; WRENLET_CHARSET (cp437 or\n"
    "       utf-8) forces the tag files' charset, WRENLET_LINE_CHARSET=utf-8 sends\n"
    "       UTF-8 instead of code page 437. --list shows them all.\n"
    "Tag files: WRENLET.TAG, and any *.TAG for the C)hoose key; a tagline a line,\n"
    "       UTF-8 or code page 437, CR, CR LF or LF ends, Ctrl-Z ends, 99 at most.\n"
    "Exit status: 0 done, 1 unknown option or charset, no usable terminal or screen\n"
    "       misuse, 2 no such tag file, port or port device, 3 path not found, 4 too\n"
    "       many open files, 5 access denied, 100 read or write error, 203 out of\n"
    "       memory, 255 interrupted; killed by another signal: that signal.\n"
    "  -h, --help   this; --version the version; --list the ports, defaults, tag file\n"
    "  --print      pick on /dev/tty and print the line (status 1: none chosen)\n"
    "  --take, --add TEXT  add a \"...\" line of the call, or TEXT, to WRENLET.TAG\n"
    "See wrenlet(1) for the keys and the rest.\n";

// --help, -h, --version and --list as the whole first word answer and end
// at once, before the terminal or a port's line is touched.
void answer_options() {
    std::string_view first = CMDWORD(1);
    if (first == "--help" || first == "-h")
        std::fputs(USAGE, stdout);
    else if (first == "--version")
        std::fputs("wrenlet " WRENLET_VERSION "\n", stdout);
    else if (first == "--list")
        list_everything();
    else
        return;
    std::fflush(stdout);
    HALT(0);
}

// An option-like word this program does not know ends it before anything
// is touched, in one line that stays on an 80x24 screen; status 1.
void refuse_unknown_option() {
    std::string_view word = UNKNOWNOPTION();
    if (!word.empty())
        STOPWITH(1, "wrenlet: unknown option " + shown_word(word) + "; see wrenlet --help\n");
}

// A charset variable set to what names no charset ends the run before
// anything is touched, as an unknown option does; status 1.
void refuse_unknown_charsets() {
    for (const char *var : {"WRENLET_CHARSET", "WRENLET_LINE_CHARSET"}) {
        const char *value = std::getenv(var);
        if (charset_setting(value) == CharsetSetting::UNKNOWN)
            STOPWITH(1, std::string("wrenlet: ") + var + "=\"" + shown_word(value) +
                            "\": no such charset; give cp437 or utf-8\n");
    }
}

// A PORT (or WRENLET_PORT) that names no port, or is no number, is said at
// once, as a port that cannot be used is, before anything is touched, so
// that no pick is made for nowhere; status 2, no such port.
void refuse_port() {
    PortRefusal refusal = PORTREFUSAL();
    if (refusal == PortRefusal::NONE)
        return;
    const char *var = PARAMVAR(2);
    std::string shown = shown_word(PARAMWORD(2));
    if (refusal == PortRefusal::OUT_OF_RANGE)
        STOPWITH(2, "wrenlet: nothing sent: " +
                        (var ? std::string(var) + "=" + shown : "PORT " + shown) +
                        ": no such port; give 1 to 4 (or 0 to send nothing)\n");
    STOPWITH(2, "wrenlet: nothing sent: " + std::string(var ? var : "PORT") + " \"" + shown +
                    "\" is no number; give 1 to 4 (or 0 to send nothing; a device goes in "
                    "WRENLET_COM1)\n");
}

// The reason a chosen tagline did not go out on port 1 to 4, or 0: the
// serial unit keeps the failure of the open, the write or the wait at close.
int send_failure() {
    if (NUM <= 0 || !is_port(PORT))
        return 0;
    return COMERROR(PORT);
}

// The roll watch: a send target's look, begun before the terminal was
// taken, answered during the banner roll; a refusal ends the roll.
bool target_answered(bool wait) {
    return !is_port(PORT) || !target_checked(PORT, wait ? -1 : 0) || COMERROR(PORT) == 0;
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
    std::string port;
    if (word.empty())
        port = "no PORT on the command line";
    else if (word == std::to_string(PORT))
        port = name + " is " + shown;
    else
        port = name + " " + shown + " is " + std::to_string(PORT);
    STOPWITH(0, "wrenlet: nothing sent: no serial port (" + port + "; give 1 to 4)\n");
}
}  // namespace

// Start-up, the run in its order, and the end through the stop path.
int WRENLET(int argc, char **argv) {
    unsigned filled = fill_standard_descriptors();
    SETCMDLINE(argc, argv);
    answer_options();
    if (CMDWORD(1) == "--add")
        add_run(argc, argv);
    if (CMDWORD(1) == "--take") {
        SETCMDLINE(argc, argv, 1);  // the words after it are judged as a run's
        refuse_unknown_option();
        take_run();
    }
    bool print = CMDWORD(1) == "--print";  // no port: the line goes to standard output
    if (print && (filled & (1u << STDOUT_FILENO)) != 0)  // the pick could go nowhere
        STOPWITH(100,
                 "wrenlet: --print has no standard output (it is closed); give it one: "
                 "wrenlet --print >FILE, or tag=$(wrenlet --print)\n");
    if (print)  // BAUD and PORT follow it, for the box alone
        SETCMDLINE(argc, argv, 1);
    refuse_unknown_option();
    refuse_unknown_charsets();
    refuse_port();
    if (print) {
        READPARAMS(PORT, BAUD);
        take_popup_output();
        if (!has_controlling_terminal()) {
            if (popup_possible())
                print_in_popup(CMDWORD(1), CMDWORD(2));
            STOPWITH(1,
                     "wrenlet: --print needs a terminal to pick on and has none here (as "
                     "under emacs's M-!); run it in one (in emacs: M-x term), or inside "
                     "tmux, where it opens a popup\n");
        }
    }
    // The port is checked before the terminal is taken, so that one that
    // cannot be used is said on the caller's screen as it stands.
    if (!print) {
        ASYNC_INIT();
        OPENCOMPORT(PORT, BAUD);
        if (is_port(PORT) && COMERROR(PORT) != 0)
            report_failure(COMERROR(PORT), 0);
    }
    CRT_START(print ? "/dev/tty" : nullptr, print && pane_on_alternate_screen());
    VIDSEG();
    RANDOMIZE();
    PUSHSCREEN();
    LOADSIGS(SIGS, NUMSIGS, "WRENLET.TAG");
    watch_roll(target_answered);
    PICKSIG(PORT, BAUD, SIGS, NUMSIGS, NUM);
    if (!print && is_port(PORT) && COMERROR(PORT) != 0) {  // a target refused during the roll
        POPSCREEN();
        report_failure(COMERROR(PORT), 0);
    }
    bool line_utf8 = charset_setting(std::getenv("WRENLET_LINE_CHARSET")) == CharsetSetting::UTF8;
    std::string line = NUM > 0 ? std::string(BANNER) + line_text(SIGS[NUM], line_utf8) : "";
    if (print) {
        POPSCREEN();
        if (NUM <= 0)
            HALT(1);  // as dialog's Cancel
        note_send(loaded_tag_file(), SIGS[NUM].str());
        std::string own = SIGS[NUM].utf8_len > 0 ? BANNER + std::string(SIGS[NUM].own_chars()) : "";
        STOPPRINTING(0, PRINTLINE(std::string(BANNER) + std::string(SIGS[NUM].str()), own));
    }
    if (NUM > 0)
        COMWRITELN(PORT, line);
    COMGIVEBACK(PORT);  // before the pause; its wait for the queue may be where a send fails
    // The pause lets a line's bytes leave the port; a pane or window has
    // them all once tmux or screen has answered.
    if (!is_target(COMDEVICE(PORT)))
        DELAY(1000);
    CLOSECOM(PORT);
    int err = send_failure();
    POPSCREEN();
    if (err != 0)
        report_failure(err, line.size() + 2);  // with its CR LF
    if (NUM > 0 && is_port(PORT))              // remembered for the random pick's window
        note_send(loaded_tag_file(), SIGS[NUM].str());
    if (NUM > 0 && !is_port(PORT))
        report_no_port();
    if (NUM > 0 && COMHUNGUP(PORT))  // the tagline left whole: a send
        STOPWITH(0, "wrenlet: sent: " + port_named() + ": the line hung up after the send\n");
    HALT(0);
}
