// The program run: command line, port, caller's screen, tag file, picker,
// sending, and the orderly end.
#include "wrenlet.h"

#include <cstdio>
#include <string>

#include "async.h"
#include "cmdline.h"
#include "crt.h"
#include "halt.h"
#include "picker.h"
#include "scrnstk.h"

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
    "       wrenlet --help | -h | --version\n"
    "Shows the taglines of WRENLET.TAG in the current directory and sends the\n"
    "chosen one, behind a banner, as one line on serial port PORT (1 to 4) at\n"
    "BAUD baud (8 data bits, no parity, 1 stop bit). A missing or malformed\n"
    "value is 0; with a port other than 1 to 4 nothing is sent.\n"
    "\n"
    "Ports: COM1 to COM4 are the devices named by WRENLET_COM1 to WRENLET_COM4,\n"
    "       or else /dev/ttyS0 to /dev/ttyS3.\n"
    "Tag files: WRENLET.TAG, and any *.TAG for the C)hoose key; code page 437,\n"
    "       one tagline a line, CR or CR LF line ends, Ctrl-Z ends the file,\n"
    "       99 lines at most. A Linux text file needs converting first:\n"
    "       sed 's/$/\\r/' FILE | iconv -f UTF-8 -t CP437//TRANSLIT >WRENLET.TAG\n"
    "Exit status: 0 done, 1 screen misuse or no usable terminal, 2 no such tag\n"
    "       file or port device, 3 path not found, 4 too many open files,\n"
    "       5 access denied, 100 read or write error, 203 out of memory,\n"
    "       255 interrupted; killed by another signal: that signal, after the\n"
    "       terminal and the port are put back (a shell shows 128 + its number).\n"
    "\n"
    "  -h, --help   show this and exit\n"
    "  --version    show the version and exit\n"
    "See wrenlet(1) for the keys and the rest.\n";

// --help, -h and --version as the whole first word answer and end at once,
// before the terminal or the port is touched.
void answer_options() {
    std::string_view first = CMDWORD(1);
    if (first == "--help" || first == "-h")
        std::fputs(USAGE, stdout);
    else if (first == "--version")
        std::fputs("wrenlet " WRENLET_VERSION "\n", stdout);
    else
        return;
    std::fflush(stdout);
    HALT(0);
}

// The reason a chosen tagline did not go out on port 1 to 4, or 0: the
// serial unit keeps the failure of the open, the write or the wait at close.
int send_failure() {
    if (NUM <= 0 || !ISPORT(PORT))
        return 0;
    return COMERROR(PORT);
}

// Ends after a failed send with one line saying how much of the line went
// (nothing, or so many of its bytes), naming the port, its device and the
// reason, and the error stop's number of that reason.
[[noreturn]] void report_failure(int err, size_t length) {
    size_t sent = COMSENT(PORT);
    std::string what = sent == 0
                           ? "nothing sent"
                           : std::to_string(sent) + " of " + std::to_string(length) + " bytes sent";
    std::string line = "wrenlet: " + what + ": COM" + std::to_string(PORT) + " (" +
                       COMDEVICE(PORT) + "): " + COMREASON(PORT) + "\n";
    STOPWITH(ERRORCODE(err), line);
}

// Ends after a tagline chosen with no port to send it on, with one line that
// names what the PORT word gave; status 0, as port 0 is the preview.
[[noreturn]] void report_no_port() {
    std::string_view word = CMDWORD(2);
    std::string shown = VISIBLE(word.substr(0, 40));
    if (word.size() > 40)
        shown += "...";
    int32_t value = 0;
    std::string port;
    if (word.empty())
        port = "no PORT on the command line";
    else if (!NUMBERWORD(word, value))
        port = "PORT \"" + shown + "\" is no number";
    else if (word == std::to_string(PORT))
        port = "PORT is " + shown;
    else
        port = "PORT " + shown + " is " + std::to_string(PORT);
    STOPWITH(0, "wrenlet: nothing sent: no serial port (" + port + "; give 1 to 4)\n");
}
}  // namespace

// Start-up, the run in its order, and the end through the stop path.
int WRENLET(int argc, char **argv) {
    SETCMDLINE(argc, argv);
    answer_options();
    CRT_START();
    VIDSEG();
    ASYNC_INIT();
    RANDOMIZE();
    OPENCOMPORT(PORT, BAUD);
    PUSHSCREEN();
    LOADSIGS(SIGS, NUMSIGS, "WRENLET.TAG");
    PICKSIG(PORT, BAUD, SIGS, NUMSIGS, NUM);
    std::string line = NUM > 0 ? std::string(BANNER) + std::string(SIGS[NUM].str()) : "";
    if (NUM > 0)
        COMWRITELN(PORT, line);
    DELAY(1000);
    CLOSECOM(PORT);  // its wait for the queue may be where a write fails
    int err = send_failure();
    POPSCREEN();
    if (err != 0)
        report_failure(err, line.size() + 2);  // with its CR LF
    if (NUM > 0 && !ISPORT(PORT))
        report_no_port();
    HALT(0);
}
