// End-to-end harness: a program run under a pseudo-terminal of a given size,
// its output fed into libvterm (a real terminal emulator) so that a test can
// read the screen the user would see, the cursor, whether the alternate
// screen is on, and the exit status; plus a pseudo-terminal pair that stands
// in for a serial port.
//
// Typical use:
//   PtyRun run({CONSOLE_DEMO_BIN});
//   run.before("caller text\n").start();
//   ASSERT_TRUE(run.waitText("Press a key"));
//   run.send(PtyRun::key("PgDn"));
//   ASSERT_TRUE(run.waitText("0 81"));
//   run.send(PtyRun::key("Esc"));
//   EXPECT_EQ(run.wait(), 0);
//   EXPECT_FALSE(run.altScreen());
//
// The caller's screen: before(text) makes the child print the text on the
// terminal just before it execs the program, as a shell prompt and earlier
// output would stand there when the user starts it. The text goes through
// the terminal's own output processing ("\n" arrives as CR LF).
//
// Keys: key(name) gives the bytes xterm sends with keypad transmit mode on
// (which ncurses turns on), matching TERM=xterm-256color's terminfo.
//
// Environment: the child gets the test's environment with TERM set to
// xterm-256color, LANG and LC_ALL to C.UTF-8, and COLUMNS and LINES removed
// (they would override the terminal's size), and WRENLET_BAUD, WRENLET_PORT
// and WRENLET_TAGS (the user's defaults); env() overrides any of these.
//
// Every wait pumps the program's output into the emulator; nothing is read
// in the background. Queries the program sends (device attributes, cursor
// position) are answered by the emulator through the master side. Waits end
// on the event itself (the output, the program's end through its pid, a stop
// seen in /proc), never after a fixed time.
//
// Job control: by default the program leads its own session on the terminal,
// so its process group is orphaned and the kernel drops any stop request
// (SIGTSTP) sent to it, as for a program started by a service. jobControl()
// runs it as a shell would instead: the child on the terminal becomes a
// job-control parent that forks the program into a process group of its own,
// makes that group the terminal's foreground, waits for it with WUNTRACED,
// takes the foreground back when it stops and reports every stop, continue
// and its end (the wait status as it is, a death by signal included).
// signal(SIGCONT) then continues it as the shell's "fg" does: the foreground
// back to the program's group, then SIGCONT.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testfiles.h"

struct VTerm;
struct VTermScreen;

// A program run under a pseudo-terminal, its output read by libvterm.
class PtyRun {
  public:
    PtyRun(std::vector<std::string> argv, int cols = 80, int rows = 25);
    ~PtyRun();
    PtyRun(const PtyRun &) = delete;
    PtyRun &operator=(const PtyRun &) = delete;

    // Set-up, before start().
    PtyRun &cwd(std::string dir);
    PtyRun &env(std::string name, std::string value);
    PtyRun &before(std::string text);    // printed by the child before exec
    PtyRun &jobControl(bool on = true);  // run under a job-control parent
    // Runs the program as a user who is not root: when the tests run as root,
    // as UNPRIVILEGED (uid and gid, no supplementary groups), dropped just
    // before the exec; otherwise as the user running them.
    PtyRun &unprivileged(bool on = true);
    // The same as another user who is not root (uid and gid).
    PtyRun &unprivileged(unsigned uid, unsigned gid);
    // Puts standard input (0) or output (1) on a file instead of the
    // terminal, as a shell's < and > do (output made or emptied); the
    // terminal stays the controlling one and standard error.
    PtyRun &redirect(int fd, std::string path);
    // Starts the program with standard input (0), output (1) or error (2)
    // closed, as a shell's <&-, >&- and 2>&- do.
    PtyRun &closed(int fd);

    // Opens a new pseudo-terminal and runs the program on it as its controlling
    // terminal; a program that cannot be executed exits with 127.
    void start();

    // Types raw bytes (keys as a terminal sends them).
    void send(std::string_view bytes);
    // Types a long run of bytes (a paste) while taking the program's output,
    // so that neither side can stall on a full terminal; false if it was not
    // all taken within the time.
    bool paste(std::string_view bytes, int timeout_ms = 10000);
    // "Up" "Down" "Left" "Right" "PgUp" "PgDn" "Home" "End" "Ins" "Del" "Esc"
    // "Enter" "Backspace" "Tab" "F1".."F12" as xterm sends them; throws
    // std::invalid_argument for any other name.
    static std::string key(const char *name);

    // Pumps output into the emulator until pred() holds (true) or the time is
    // up or the program's side of the terminal closed without it (false).
    bool waitFor(std::function<bool()> pred, int timeout_ms = 5000);
    // Until the UTF-8 text stands anywhere on the screen (within one row).
    bool waitText(std::string_view utf8, int timeout_ms = 5000);
    // Until no output came for quiet_ms; false if it never went quiet in time.
    // Not a readiness test: waitIdle() is.
    bool waitQuiet(int quiet_ms = 100, int timeout_ms = 5000);
    // Until the program waits for input with nothing left to do: asleep in a
    // wait with no time limit, no signal pending for it, every byte typed
    // taken, all its output pumped. False if it ended or the time ran out.
    bool waitIdle(int timeout_ms = 5000);
    // Until the program is stopped (state T in /proc); false if it ended or
    // the time ran out.
    bool waitStopped(int timeout_ms = 5000);
    // The program's state letter from /proc (R, S, T, Z...), or 0 once gone.
    char state() const;

    // The screen as the emulator holds it. Rows and columns are 1-based.
    std::string row(int y) const;                 // cols characters, blank cells as ' '
    std::string text(int x, int y, int n) const;  // n cells of row y from column x
    std::string screen() const;                   // all rows joined with '\n'
    int cursorX() const;
    int cursorY() const;
    bool altScreen() const { return altscreen_; }
    bool cursorVisible() const { return cursor_visible_; }
    // The terminal's modes (echo, canonical input, output processing...) are
    // those it had when the run started; meant for after the program ended.
    bool modesRestored() const;
    int bells() const { return bells_; }  // bells rung so far
    int cols() const { return cols_; }
    int rows() const { return rows_; }

    // Sends the signal to a program still running (SIGCONT under job control
    // as "fg" does).
    void signal(int sig);
    // Resizes the emulator and the terminal (the program gets SIGWINCH).
    void resize(int cols, int rows);

    // Waits for the program to end, pumping its output; its exit status,
    // 128+signal if a signal killed it, -1 on timeout (it is then killed).
    int wait(int timeout_ms = 10000);
    bool running() const { return started_ && !reaped_; }

    const std::string &output() const { return output_; }  // every byte written
    pid_t pid() const { return jobs_ ? program_ : pid_; }  // the program's

  private:
    bool pump(int timeout_ms);
    bool reap(bool block);
    void drain();
    void take_events();
    void end_run();
    bool input_taken() const;

    std::vector<std::string> argv_;
    std::vector<std::pair<std::string, std::string>> env_;
    std::string cwd_, before_, output_, slavepath_;
    std::string redirects_[2];
    bool closed_[3] = {false, false, false};
    int cols_, rows_;
    VTerm *vt_ = nullptr;
    VTermScreen *vs_ = nullptr;
    int master_ = -1;
    pid_t pid_ = -1;      // the child on the terminal
    int pidfd_ = -1;      // readable once that child ended
    bool jobs_ = false;   // the child is a job-control parent
    bool drop_ = false;   // the program gives up root before the exec
    pid_t program_ = -1;  // its program
    int events_ = -1;     // its reports: the program's stops, continues, end
    int control_ = -1;    // its orders: continue in the foreground
    // For whom root is given up.
    unsigned uid_ = UNPRIVILEGED, gid_ = UNPRIVILEGED;
    bool started_ = false, reaped_ = false, hangup_ = false;
    int status_ = -1;
    bool altscreen_ = false, cursor_visible_ = true;
    int bells_ = 0;
    struct termios initial_ {};
    friend struct PtyRunCallbacks;
};

// A process's state letter from /proc/PID/stat (R, S, T, Z...), or 0 once it
// is gone.
char proc_state(pid_t pid);

// The descriptor on which a process has the file open, as its link in
// /proc/PID/fd names it, or -1.
int fdof(pid_t pid, const std::string &path);

// A path of the program that UNPRIVILEGED (testfiles.h) can run: the
// program's own when every directory above it lets others through (or a
// bare name, found along PATH), else a copy in a directory of the test's
// that does (a checkout in a private directory, as a fresh clone under
// mktemp is). The copy lives until the test process ends.
std::string reachable(const std::string &program);

// A pseudo-terminal pair standing in for a serial port: the program opens
// slavePath() (e.g. through WRENLET_COM1), the test reads what it sent from
// the master side. The slave is raw, so bytes arrive unchanged, and the
// harness keeps it open so that the program's close does not hang up the
// pair or lose what it wrote.
class SerialPair {
  public:
    SerialPair();
    ~SerialPair();
    SerialPair(const SerialPair &) = delete;
    SerialPair &operator=(const SerialPair &) = delete;

    const std::string &slavePath() const { return path_; }
    // Up to want bytes, waiting at most timeout_ms for them all.
    std::string read(size_t want, int timeout_ms = 5000);
    // Everything until no byte came for quiet_ms; with 0 what is there now,
    // which once the program has ended is all it sent.
    std::string readAll(int quiet_ms = 300);
    // Bytes for the program to receive.
    void send(std::string_view bytes);
    // Hangs the line up, as a far end that drops the call does: the master
    // side closed, every descriptor on the slave is hung up.
    void hangup();
    int master() const { return master_; }

  private:
    int master_ = -1, slave_ = -1;
    std::string path_;
};
