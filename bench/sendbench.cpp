// The send's time, from the key that chooses a tagline to the last of the
// line's 80 bytes where they go: on a serial line (a pseudo-terminal pair
// standing in), and typed into a tmux pane and a GNU screen window whose
// reader passes them on through a FIFO; beside tmux's own start (a client
// that asks the server one format and ends), which every send to a pane
// pays once and the check at start once more.
//
// Each run starts the program on an 80x25 pseudo-terminal, waits until its
// picker stands and has gone quiet (the banner's roll done), types "1" and
// Enter in one write and times until the reader has all 80 bytes. Seven
// runs each, median [min-max].
//
// Usage: sendbench WRENLET
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "targets.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

const int RUNS = 7;
const double ROLL_MS = 640;  // the banner roll's beat, 16 steps of 40 ms
const std::string TAGLINE = "Timed from the key to the pane.";

// Milliseconds on the monotonic clock.
double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Runs argv to its end, standard input and output on /dev/null; its status.
int run(const std::vector<std::string> &argv) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The program on a pseudo-terminal of its own; the emulator answers what
// it asks the terminal.
struct Program {
    pid_t pid = -1;
    int master = -1;
    VTerm *vt = nullptr;
    std::string out;

    static void reply(const char *bytes, size_t len, void *self) {
        write_all(static_cast<Program *>(self)->master, bytes, len);
    }
    double forked = 0;  // when the program was started, ms

    Program(const std::string &bin, const std::string &dir,
            const std::vector<std::pair<std::string, std::string>> &env, const char *port = "1") {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        forked = now_ms();
        pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            setenv("TERM", "xterm-256color", 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            for (const auto &[name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            execl(bin.c_str(), bin.c_str(), "2400", port, nullptr);
            _exit(127);
        }
        vt = vterm_new(25, 80);
        vterm_set_utf8(vt, 1);
        vterm_output_set_callback(vt, reply, this);
    }
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(master);
        vterm_free(vt);
    }
    // Takes output for at most ms; false once it stops coming.
    bool pump(int ms) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        char buf[65536];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            return false;
        out.append(buf, size_t(n));
        vterm_input_write(vt, buf, size_t(n));
        return true;
    }
    // Until the picker stands and has been quiet for 150 ms.
    bool ready() {
        double limit = now_ms() + 10000;
        while (out.find("<--") == std::string::npos && now_ms() < limit)
            pump(50);
        while (pump(150)) {}
        return out.find("<--") != std::string::npos;
    }
    // The first frame: until the picker stands and 50 ms passed without
    // output, the time of its last byte after the fork, less the roll.
    double first_frame() {
        double last = -1, limit = now_ms() + 10000;
        while (now_ms() < limit) {
            if (pump(50))
                last = now_ms();
            else if (out.find("<--") != std::string::npos)
                break;
        }
        return out.find("<--") == std::string::npos ? -1 : last - forked - ROLL_MS;
    }
    // Until it ends: its status.
    int finish() {
        while (pump(2000)) {}
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

// Reads from fd until n bytes came or 5 s passed; the time of the last.
double read_bytes(int fd, size_t n, std::string &got) {
    double limit = now_ms() + 5000;
    while (got.size() < n && now_ms() < limit) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0)
            continue;
        char buf[512];
        ssize_t k = read(fd, buf, sizeof buf);
        if (k > 0)
            got.append(buf, size_t(k));
    }
    return now_ms();
}

// One timed send: the key to the last byte at fd, in ms; -1 when the bytes
// did not come whole or the program failed.
double timed_send(const std::string &bin, const std::string &dir, int fd,
                  const std::vector<std::pair<std::string, std::string>> &env) {
    Program p(bin, dir, env);
    if (!p.ready())
        return -1;
    std::string got;
    double t0 = now_ms();
    write_all(p.master, "1\r", 2);
    double t1 = read_bytes(fd, 80, got);
    bool whole = got == sent_line(TAGLINE);
    return p.finish() == 0 && whole ? t1 - t0 : -1;
}

// The first frame of a run whose port 1 is configured by env (port 0 when
// env is empty); Esc ends it.
double timed_first_frame(const std::string &bin, const std::string &dir,
                         const std::vector<std::pair<std::string, std::string>> &env) {
    Program p(bin, dir, env, env.empty() ? "0" : "1");
    double first = p.first_frame();
    write_all(p.master, "\x1b", 1);
    return p.finish() == 0 ? first : -1;
}

// The median of the figures; -1 when one failed.
double median(std::vector<double> v) {
    if (v.empty() || *std::min_element(v.begin(), v.end()) < 0)
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// median [min-max] of the figures, or "failed".
std::string summary(std::vector<double> v) {
    if (v.empty() || *std::min_element(v.begin(), v.end()) < 0)
        return "failed";
    std::sort(v.begin(), v.end());
    char s[96];
    std::snprintf(s, sizeof s, "%.1f [%.1f-%.1f]", v[v.size() / 2], v.front(), v.back());
    return s;
}

void row(const char *what, const std::string &figure) {
    std::printf("%-44s %s\n", what, figure.c_str());
}

// A figure's ratio to another's median, held to a limit.
void ratio_row(const char *what, const std::vector<double> &v, const std::vector<double> &base,
               double limit) {
    double a = median(v), b = median(base);
    char s[96] = "failed";
    if (a >= 0 && b > 0)
        std::snprintf(s, sizeof s, "%.2f (<= %.2f: %s)", a / b, limit,
                      a / b <= limit ? "met" : "NOT met");
    row(what, s);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sendbench WRENLET\n");
        return 2;
    }
    std::string bin = fs::absolute(argv[1]).string();
    TempDir dir("sendbench");
    write_tagfile(dir.path / "WRENLET.TAG", {TAGLINE});
    std::printf("# the send, %d runs: median [min-max]\n", RUNS);

    // A serial line: a pseudo-terminal pair, its slave raw.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master);
    unlockpt(master);
    std::string slave = ptsname(master);
    int keep = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(keep, &t);
    cfmakeraw(&t);
    tcsetattr(keep, TCSANOW, &t);
    std::vector<double> serial;
    for (int k = 0; k < RUNS; ++k)
        serial.push_back(timed_send(bin, dir.path.string(), master, {{"WRENLET_COM1", slave}}));
    row("key to the line, serial (pty pair), ms", summary(serial));
    close(keep);
    close(master);

    // The first frame with port 0, to hold the configured targets' to.
    std::vector<double> port0_first, pane_first, window_first;
    for (int k = 0; k < RUNS; ++k)
        port0_first.push_back(timed_first_frame(bin, dir.path.string(), {}));

    // A tmux pane and a screen window whose reader writes to a FIFO.
    fs::path fifo = dir.path / "fifo";
    mkfifo(fifo.c_str(), 0600);
    int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string reader = "stty raw -echo -iexten && exec cat >" + fifo.string();
    std::string sock = (dir.path / "tmux").string();
    if (run({"tmux", "-S", sock, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "24",
             "sh", "-c", reader}) == 0) {
        std::string tmux_var = sock + ",0,0";
        std::vector<double> pane, start;
        for (int k = 0; k < RUNS; ++k)
            pane.push_back(timed_send(bin, dir.path.string(), in,
                                      {{"WRENLET_COM1", "tmux:%0"}, {"TMUX", tmux_var}}));
        for (int k = 0; k < RUNS; ++k)
            pane_first.push_back(timed_first_frame(
                bin, dir.path.string(), {{"WRENLET_COM1", "tmux:%0"}, {"TMUX", tmux_var}}));
        for (int k = 0; k < RUNS; ++k) {
            double t0 = now_ms();
            run({"tmux", "-S", sock, "display-message", "-p", "x"});
            start.push_back(now_ms() - t0);
        }
        run({"tmux", "-S", sock, "kill-server"});
        row("key to the pane, tmux, ms", summary(pane));
        row("  tmux's own start (display -p x), ms", summary(start));
    } else {
        row("key to the pane, tmux, ms", "not run: no tmux");
    }
    fs::path screendir = dir.path / "screen";
    fs::create_directory(screendir);
    fs::permissions(screendir, fs::perms(0700));
    std::string name = "sendbench" + std::to_string(getpid());
    setenv("SCREENDIR", screendir.c_str(), 1);
    if (run({"screen", "-dmS", name, "-c", "/dev/null", "sh", "-c", reader}) == 0) {
        std::vector<double> window, stuff;
        for (int k = 0; k < RUNS; ++k)
            window.push_back(timed_send(bin, dir.path.string(), in,
                                        {{"WRENLET_COM1", "screen:" + name + "/0"}}));
        // screen's own clients alone: the stuff a send would be with no
        // layer to pass, and the exec of printf that passes them.
        std::string text = screen_octal(sent_line(TAGLINE), "\\"),
                    format = screen_octal(sent_line(TAGLINE), "\\\\");
        std::vector<double> exec;
        for (int k = 0; k < RUNS; ++k) {
            std::string got, got_exec;
            double t0 = now_ms();
            run({"screen", "-S", name, "-p", "0", "-X", "stuff", text});
            double t1 = read_bytes(in, 80, got);
            stuff.push_back(got == sent_line(TAGLINE) ? t1 - t0 : -1);
            t0 = now_ms();
            run({"screen", "-S", name, "-p", "0", "-X", "exec", ".!.|", "/usr/bin/printf", format});
            t1 = read_bytes(in, 80, got_exec);
            exec.push_back(got_exec == sent_line(TAGLINE) ? t1 - t0 : -1);
        }
        for (int k = 0; k < RUNS; ++k)
            window_first.push_back(timed_first_frame(bin, dir.path.string(),
                                                     {{"WRENLET_COM1", "screen:" + name + "/0"}}));
        run({"screen", "-S", name, "-X", "quit"});
        row("key to the window, GNU screen, ms", summary(window));
        row("  screen's own stuff of the 80 bytes, ms", summary(stuff));
        row("  screen's own exec .!.| printf of them, ms", summary(exec));
        ratio_row("  the window beside screen's stuff", window, stuff, 1.5);
    } else {
        row("key to the window, GNU screen, ms", "not run: no screen");
    }
    close(in);
    std::printf("# the first frame, less the roll's 640 ms, %d runs: median [min-max]\n", RUNS);
    row("first frame, port 0, ms", summary(port0_first));
    row("first frame, port 1 a tmux pane, ms", summary(pane_first));
    ratio_row("  beside port 0's", pane_first, port0_first, 1.2);
    row("first frame, port 1 a screen window, ms", summary(window_first));
    ratio_row("  beside port 0's", window_first, port0_first, 1.2);
    return 0;
}
