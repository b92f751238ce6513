#include "printplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "command.h"
#include "halt.h"
#include "proc.h"
#include "targets.h"
#include "visible.h"

namespace {

// The file that carries a popup's choice back to the program that opened it.
const char PRINTFILE[] = "WRENLET_PRINT_FILE";

// How long tmux may take to say where a pane stands.
const int64_t ASK_MS = 1000;

// The variables the picker reads, passed on into a popup, whose own
// environment is the tmux server's.
const char *const PASSED[] = {"WRENLET_TAGS", "WRENLET_BAUD", "WRENLET_PORT", "WRENLET_CHARSET",
                              "LANG",         "LC_ALL",       "LC_CTYPE"};

// This program's own file, for the popup to run: never looked up on PATH.
std::string own_program() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : "";
}

// The directory the program runs in, for the popup to start in.
std::string here() {
    char path[4096];
    return getcwd(path, sizeof path) ? path : ".";
}

// The file's content, the first 64 KiB.
std::string content_of(const std::string &path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    char buf[4096];
    for (ssize_t n; fd >= 0 && text.size() < 65536 && (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    if (fd >= 0)
        close(fd);
    return text;
}

// One line for the user: text as tmux wrote it, its line ends dropped.
std::string one_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    size_t end = text.find('\n');
    return VISIBLE(end == std::string::npos ? text : text.substr(0, end));
}

}  // namespace

bool has_controlling_terminal() { return controlling_terminal() != 0; }

bool popup_possible() {
    const char *tmux = std::getenv("TMUX");
    return tmux != nullptr && *tmux != '\0';
}

// tmux names the pane's terminal beside the flag, so that a program whose
// terminal is another (a popup, a pane it was moved from) is not misled.
bool pane_on_alternate_screen() {
    std::string pane = tmux_pane_id();
    if (!popup_possible() || pane.empty())
        return false;
    dev_t tty = controlling_terminal();
    if (tty == 0)
        return false;
    CommandResult r = run_command(
        {"tmux", "display-message", "-p", "-t", pane, "#{pane_tty} #{alternate_on}"}, ASK_MS);
    if (!r.RAN || r.STATUS != 0)
        return false;
    size_t blank = r.OUT.rfind(' ');
    if (blank == std::string::npos)
        return false;
    struct stat st {};
    std::string path = r.OUT.substr(0, blank);
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == tty &&
           r.OUT.compare(blank, std::string::npos, " 1\n") == 0;
}

void print_in_popup(std::string_view baud, std::string_view port) {
    char dir[] = "/tmp/wrenlet-print-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        STOPWITH(1,
                 "wrenlet: --print has no terminal, and no file for a popup's choice could be "
                 "made in /tmp\n");
    std::string file = std::string(dir) + "/line";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
    CommandResult rows = run_command({"tmux", "display-message", "-p", "#{client_height}"}, ASK_MS);
    std::string height = rows.RAN && std::atoi(rows.OUT.c_str()) >= 25 ? "25" : "24";
    std::vector<std::string> argv = {"tmux", "display-popup", "-B", "-E",  "-w", "80",
                                     "-h",   height,          "-d", here()};
    std::string pane = tmux_pane_id();
    if (!pane.empty())
        argv.insert(argv.end(), {"-t", pane});
    argv.insert(argv.end(), {"-e", std::string(PRINTFILE) + "=" + file});
    for (const char *name : PASSED)
        if (const char *value = std::getenv(name))
            argv.insert(argv.end(), {"-e", std::string(name) + "=" + value});
    argv.insert(argv.end(), {"--", own_program(), "--print"});
    for (std::string_view word : {baud, port})
        if (!word.empty())
            argv.emplace_back(word);
    // The user picks meanwhile: as long as a day.
    CommandResult r = run_command(argv, 24LL * 3600 * 1000);
    std::string line = content_of(file);
    unlink(file.c_str());
    rmdir(dir);
    if (!r.RAN || (r.STATUS != 0 && !r.ERR.empty()))
        STOPWITH(1, "wrenlet: --print has no terminal, and tmux did not open a popup for it: " +
                        (r.RAN ? one_line(r.ERR) : std::string("tmux did not run")) + "\n");
    if (r.STATUS == 0 && !line.empty())
        STOPPRINTING(0, line);
    if (r.STATUS == 0)
        STOPWITH(100, "wrenlet: the choice made in the tmux popup did not come back\n");
    if (r.STATUS == 1)
        HALT(1);  // nothing chosen
    STOPWITH(r.STATUS, "wrenlet: --print in a tmux popup ended with status " +
                           std::to_string(r.STATUS) + "\n");
}

// Only a file this user owns, already made, takes the choice: a stray
// variable can neither create a file nor write through a link.
void take_popup_output() {
    const char *path = std::getenv(PRINTFILE);
    if (path == nullptr || *path == '\0')
        return;
    int fd = ::open(path, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid())
        dup2(fd, STDOUT_FILENO);
    if (fd >= 0 && fd != STDOUT_FILENO)
        close(fd);
    unsetenv(PRINTFILE);
}
