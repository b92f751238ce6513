// End-to-end harness: pseudo-terminal runs read back through libvterm.
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "testfiles.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, never negative.
int left_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Writes all of the bytes to a descriptor, retrying short writes.
void write_all(int fd, const char *bytes, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, bytes, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    len -= static_cast<size_t>(n);
  }
}

void set_cloexec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

}  // namespace

// The emulator's callbacks, with access to the run they report to.
struct PtyRunCallbacks {
  // Replies to terminal queries go back to the program.
  static void output(const char *bytes, size_t len, void *user) {
    auto *run = static_cast<PtyRun *>(user);
    if (run->master_ >= 0) write_all(run->master_, bytes, len);
  }
  // Records the alternate screen and the cursor's visibility.
  static int termprop(VTermProp prop, VTermValue *val, void *user) {
    auto *run = static_cast<PtyRun *>(user);
    if (prop == VTERM_PROP_ALTSCREEN) run->altscreen_ = val->boolean;
    if (prop == VTERM_PROP_CURSORVISIBLE) run->cursor_visible_ = val->boolean;
    return 1;
  }
  // Counts the bells.
  static int bell(void *user) {
    ++static_cast<PtyRun *>(user)->bells_;
    return 1;
  }
};

static const VTermScreenCallbacks SCREEN_CALLBACKS = {
    nullptr, nullptr, nullptr, PtyRunCallbacks::termprop, PtyRunCallbacks::bell,
    nullptr, nullptr, nullptr,
};

// A run of argv on a cols x rows terminal, not started yet.
PtyRun::PtyRun(std::vector<std::string> argv, int cols, int rows)
    : argv_(std::move(argv)), cols_(cols), rows_(rows) {
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, PtyRunCallbacks::output, this);
  vs_ = vterm_obtain_screen(vt_);
  vterm_screen_enable_altscreen(vs_, 1);
  vterm_screen_set_callbacks(vs_, &SCREEN_CALLBACKS, this);
  vterm_screen_reset(vs_, 1);
}

// Kills a program still running, so no test leaves one behind.
PtyRun::~PtyRun() {
  if (running()) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    reap(true);
  }
  if (master_ >= 0) close(master_);
  vterm_free(vt_);
}

// The directory the program starts in.
PtyRun &PtyRun::cwd(std::string dir) {
  cwd_ = std::move(dir);
  return *this;
}

// One variable of the program's environment.
PtyRun &PtyRun::env(std::string name, std::string value) {
  env_.emplace_back(std::move(name), std::move(value));
  return *this;
}

// What the caller's screen shows before the program starts.
PtyRun &PtyRun::before(std::string text) {
  before_ = std::move(text);
  return *this;
}

// The child's environment: the test's, with the terminal's defaults and the
// caller's overrides.
static std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>> &overrides) {
  std::map<std::string, std::string> vars;
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars.erase("COLUMNS");
  vars.erase("LINES");
  vars["TERM"] = "xterm-256color";
  vars["LANG"] = "C.UTF-8";
  vars["LC_ALL"] = "C.UTF-8";
  for (const auto &[name, value] : overrides) vars[name] = value;
  std::vector<std::string> out;
  for (const auto &[name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Forks onto a new pseudo-terminal and execs the program there.
void PtyRun::start() {
  if (started_) throw std::logic_error("PtyRun started twice");
  if (argv_.empty()) throw std::invalid_argument("PtyRun needs a program");
  // Everything the child needs is built before the fork: it only calls
  // async-signal-safe functions.
  std::vector<std::string> envs = child_environment(env_);
  std::vector<char *> argp, envp;
  for (auto &a : argv_) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto &e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(cols_);
  ws.ws_row = static_cast<unsigned short>(rows_);
  // openpty, then fork and login_tty, as forkpty does, so that the modes the
  // terminal starts in are known before the program can change them.
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0)
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  tcgetattr(slave, &initial_);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    close(master_);
    if (login_tty(slave) != 0) _exit(127);
    if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) _exit(127);
    write_all(STDOUT_FILENO, before_.data(), before_.size());
    execvpe(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(slave);
  set_cloexec(master_);
  started_ = true;
}

// Types the bytes into the terminal.
void PtyRun::send(std::string_view bytes) { write_all(master_, bytes.data(), bytes.size()); }

// xterm's bytes for a named key, keypad transmit mode on.
std::string PtyRun::key(const char *name) {
  static const std::map<std::string, std::string, std::less<>> KEYS = {
      {"Up", "\x1bOA"},      {"Down", "\x1bOB"},     {"Right", "\x1bOC"},
      {"Left", "\x1bOD"},    {"Home", "\x1bOH"},     {"End", "\x1bOF"},
      {"PgUp", "\x1b[5~"},   {"PgDn", "\x1b[6~"},    {"Ins", "\x1b[2~"},
      {"Del", "\x1b[3~"},    {"Esc", "\x1b"},        {"Enter", "\r"},
      {"Backspace", "\x7f"}, {"Tab", "\t"},          {"F1", "\x1bOP"},
      {"F2", "\x1bOQ"},      {"F3", "\x1bOR"},       {"F4", "\x1bOS"},
      {"F5", "\x1b[15~"},    {"F6", "\x1b[17~"},     {"F7", "\x1b[18~"},
      {"F8", "\x1b[19~"},    {"F9", "\x1b[20~"},     {"F10", "\x1b[21~"},
      {"F11", "\x1b[23~"},   {"F12", "\x1b[24~"},
  };
  auto it = KEYS.find(std::string_view(name));
  if (it == KEYS.end()) throw std::invalid_argument(std::string("no such key: ") + name);
  return it->second;
}

// Reads what output is there (waiting up to timeout_ms for the first) into
// the emulator; true if any came.
bool PtyRun::pump(int timeout_ms) {
  if (master_ < 0 || hangup_) return false;
  struct pollfd pfd = {master_, POLLIN, 0};
  int r = poll(&pfd, 1, timeout_ms);
  if (r < 0 && errno == EINTR) return false;
  if (r <= 0) return false;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (n <= 0) {  // EIO: every descriptor of the program's side is closed
    hangup_ = true;
    return false;
  }
  output_.append(buf, static_cast<size_t>(n));
  vterm_input_write(vt_, buf, static_cast<size_t>(n));
  return true;
}

// Takes everything already written, without waiting.
void PtyRun::drain() {
  while (pump(0)) {
  }
}

// Collects the exit status if the program has ended (or waits for it).
bool PtyRun::reap(bool block) {
  if (!started_ || reaped_) return reaped_;
  int st = 0;
  pid_t r;
  do r = waitpid(pid_, &st, block ? 0 : WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  reaped_ = true;
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  return true;
}

// Pumps output until the predicate holds, the time is up or the terminal closed.
bool PtyRun::waitFor(std::function<bool()> pred, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  drain();
  while (!pred()) {
    if (hangup_ || (reaped_ && !pump(0))) return pred();
    int left = left_ms(deadline);
    if (left == 0) return false;
    // Short slices, so that a program that ended but left a descendant
    // holding the terminal is still noticed.
    if (pump(left < 50 ? left : 50)) drain();
    else reap(false);
  }
  return true;
}

// Until the text stands on the screen.
bool PtyRun::waitText(std::string_view utf8, int timeout_ms) {
  std::string want(utf8);
  return waitFor([&] { return screen().find(want) != std::string::npos; }, timeout_ms);
}

// Until the program has written nothing for quiet_ms.
bool PtyRun::waitQuiet(int quiet_ms, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (left_ms(deadline) > 0) {
    int left = left_ms(deadline);
    if (!pump(left < quiet_ms ? left : quiet_ms)) return left >= quiet_ms || hangup_;
  }
  return false;
}

// n cells of row y from column x, as UTF-8.
std::string PtyRun::text(int x, int y, int n) const {
  std::string out;
  for (int col = x - 1; col < x - 1 + n && col < cols_; ++col) {
    VTermScreenCell cell;
    if (!vterm_screen_get_cell(vs_, VTermPos{y - 1, col}, &cell)) {
      out += ' ';
      continue;
    }
    if (cell.chars[0] == 0xFFFFFFFFu) continue;  // right half of a wide character
    if (cell.chars[0] == 0) out += ' ';
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) put_utf8(out, cell.chars[i]);
  }
  return out;
}

// A whole row as UTF-8.
std::string PtyRun::row(int y) const { return text(1, y, cols_); }

// Every row, joined with newlines.
std::string PtyRun::screen() const {
  std::string out;
  for (int y = 1; y <= rows_; ++y) {
    if (y > 1) out += '\n';
    out += row(y);
  }
  return out;
}

// The emulator's cursor column, 1-based.
int PtyRun::cursorX() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

// The emulator's cursor row, 1-based.
int PtyRun::cursorY() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

// Whether the terminal's modes are back to those it started with.
bool PtyRun::modesRestored() const {
  struct termios now;
  if (master_ < 0 || tcgetattr(master_, &now) != 0) return false;
  return now.c_iflag == initial_.c_iflag && now.c_oflag == initial_.c_oflag &&
         now.c_cflag == initial_.c_cflag && now.c_lflag == initial_.c_lflag;
}

// Sends the signal to a program still running.
void PtyRun::signal(int sig) {
  if (running()) kill(pid_, sig);
}

// New size for the emulator and the terminal; the program gets SIGWINCH.
void PtyRun::resize(int cols, int rows) {
  drain();
  cols_ = cols;
  rows_ = rows;
  vterm_set_size(vt_, rows_, cols_);
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(cols_);
  ws.ws_row = static_cast<unsigned short>(rows_);
  if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &ws);
}

// The exit status once the program ended, pumping its output meanwhile.
int PtyRun::wait(int timeout_ms) {
  if (!started_) return -1;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!reap(false)) {
    int left = left_ms(deadline);
    if (left == 0) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      reap(true);
      drain();
      return -1;
    }
    if (!pump(left < 50 ? left : 50) && hangup_) {
      // The terminal closed: the program is ending; wait for it there.
      struct timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
  }
  drain();
  return status_;
}

// ---------------------------------------------------------------- serial pair

// Opens the pair and sets the slave raw, so bytes pass unchanged.
SerialPair::SerialPair() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
  set_cloexec(master_);
  path_ = ptsname(master_);
  slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) throw std::runtime_error("open " + path_ + ": " + std::strerror(errno));
  struct termios tio;
  tcgetattr(slave_, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave_, TCSANOW, &tio);
}

// Closes both sides.
SerialPair::~SerialPair() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

// Reads one chunk, waiting up to timeout_ms; false if none came.
static bool read_chunk(int fd, std::string &out, size_t most, int timeout_ms) {
  struct pollfd pfd = {fd, POLLIN, 0};
  if (poll(&pfd, 1, timeout_ms) <= 0) return false;
  char buf[4096];
  ssize_t n = ::read(fd, buf, most < sizeof buf ? most : sizeof buf);
  if (n <= 0) return false;
  out.append(buf, static_cast<size_t>(n));
  return true;
}

// Up to want bytes from the program, within timeout_ms.
std::string SerialPair::read(size_t want, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string out;
  while (out.size() < want) {
    int left = left_ms(deadline);
    if (left == 0 || !read_chunk(master_, out, want - out.size(), left)) break;
  }
  return out;
}

// Everything the program sent until the line went quiet.
std::string SerialPair::readAll(int quiet_ms) {
  std::string out;
  while (read_chunk(master_, out, 4096, quiet_ms)) {
  }
  return out;
}

// Bytes for the program to read from its port.
void SerialPair::send(std::string_view bytes) { write_all(master_, bytes.data(), bytes.size()); }
