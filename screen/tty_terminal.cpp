// The terminal object joins the capabilities (tty_caps, the one file on
// terminfo), the update encoder (tty_update) and the session (tty_session:
// modes, screen, stops, crash restore), and reads the keys and times the
// pauses itself.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>

#include "charset.h"
#include "halt.h"
#include "keydecode.h"
#include "monotonic.h"
#include "tty_caps.h"
#include "tty_session.h"
#include "tty_terminal.h"
#include "tty_update.h"

namespace {

class TtyTerminal final : public Terminal, public Clock {
  public:
    explicit TtyTerminal(TtyCaps &caps) : caps_(caps), update_(caps) {}
    bool take(std::string &why);
    void present(const SCRN_LOC *cells, int x, int y) override;
    void prepare(const SCRN_LOC *cells, int x, int y) override;
    int waitkey() override;
    bool key_waiting() override;
    void bell() override;
    void tone(unsigned hz) override;
    void restore() override;
    bool ctrlc_typed() override;
    void delay(unsigned ms) override;

  private:
    bool utf8_ = false;
    TtyCaps &caps_;
    TtyUpdate update_;
    KeyDecoder keys_;
    bool keys_ready_ = false;
    int queued_ = 0;         // bytes known to wait in the terminal's input queue
    int64_t queued_at_ = 0;  // when they count as come (ms)
    int64_t fed_at_ = 0;     // the time the decoder's latest bytes were fed at
    // Within a load (the calls of ctrlc_typed since a key was read): asked
    // once, and whether keys typed before it waited.
    bool load_asked_ = false, typed_before_ = false;
    int64_t beat_ = 0;  // when the last pause ended, while no key was read since

    std::string prefix_;  // bytes owed ahead of the next update
    // An update made ready during a pause: its bytes (the owed ones first),
    // the encoder as it stands after them, and the cursor it puts.
    struct Prepared {
        std::string bytes;
        TtyUpdate update;
        int x, y;
    };
    std::optional<Prepared> prepared_;
    const SCRN_LOC *cells_ = nullptr;
    int cursor_x_ = 0, cursor_y_ = 0;

    bool give_back();
    void resume(bool given_back);
    void take_size();
    void send_update();
    void draw_notice();
    void handle_wake();
    void suspend();
    void redraw_all();
    void start_keys();
    bool key_unfinished() const;
    bool read_key();
    bool input_waiting();
    void count_input(bool waited);
};

// Reads the terminal's description and sets its modes; false, with the
// reason, if it cannot be driven.
bool TtyTerminal::take(std::string &why) {
    // The program's start stands for the last pause's end, so that the
    // banner's first pause takes up the start-up and the roll ends 640 ms
    // after the start.
    beat_ = program_start_ns();
    utf8_ = locale_is_utf8();
    if (!caps_.load(nullptr, session_out(), utf8_, why))
        return false;
    take_size();
    // Pauses end on time (the banner's beat), not up to the default 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    session_take(caps_.leave);
    prefix_ = caps_.enter;
    return true;
}

// Takes the terminal's size, and the view and the notice from it.
void TtyTerminal::take_size() {
    int rows = 0, cols = 0;
    if (session_size(rows, cols) && rows > 0 && cols > 0)
        update_.resize(rows, cols);
}

// Sends the update of the cells and the cursor, after the bytes owed, in
// one write. An update cut short by the program's end leaves the terminal
// unknown.
void TtyTerminal::send_update() {
    std::string out;
    if (prepared_ && cursor_x_ == prepared_->x && cursor_y_ == prepared_->y &&
        prepared_->update.shows(cells_)) {
        out = std::move(prepared_->bytes);
        update_ = std::move(prepared_->update);
    } else {
        out = std::move(prefix_);
        update_.encode(out, cells_, cursor_x_, cursor_y_);
    }
    prepared_.reset();
    prefix_.clear();
    bool sent = session_write(out);
    session_note_entered();
    if (!sent)
        update_.forget();
}

// Notes the cells and the cursor (absolute, 0-based) and sends the update,
// unless the terminal is too small or given back.
void TtyTerminal::present(const SCRN_LOC *cells, int x, int y) {
    cells_ = cells;
    cursor_x_ = x;
    cursor_y_ = y;
    if (session_taken() && !update_.is_too_small())
        send_update();
}

// Encodes the update of the cells ahead, from what the terminal shows now;
// anything that reaches the terminal first drops it.
void TtyTerminal::prepare(const SCRN_LOC *cells, int x, int y) {
    prepared_.reset();
    if (!session_taken() || update_.is_too_small())
        return;
    prepared_.emplace(Prepared{prefix_, update_, x, y});
    prepared_->update.encode(prepared_->bytes, cells, x, y);
}

// The notice on a terminal too small for the view.
void TtyTerminal::draw_notice() {
    prepared_.reset();
    std::string out = std::move(prefix_);
    prefix_.clear();
    update_.notice(out);
    session_write(out);
    session_note_entered();
}

// Takes the terminal's size anew and draws the whole screen, or the notice
// when the terminal is now smaller than the view.
void TtyTerminal::redraw_all() {
    prepared_.reset();
    take_size();
    update_.forget();
    if (!session_taken())
        return;
    if (update_.is_too_small())
        draw_notice();
    else if (cells_ != nullptr)
        send_update();
}

// Gives the terminal back and stops the whole process group; on continue,
// takes the terminal again.
void TtyTerminal::suspend() {
    give_back();
    session_stop_group();
    resume(true);
}

// After a stop, the terminal taken again once the program is the
// foreground job, and drawn anew: after a give-back the caller's cursor is
// saved and the alternate screen entered again.
void TtyTerminal::resume(bool given_back) {
    if (!session_retake(given_back))
        return;
    prefix_ = session_entered() ? caps_.keypad_again : caps_.enter;
    redraw_all();
}

// Empties the self-pipe and carries out a stop request, a continue or a
// resize.
void TtyTerminal::handle_wake() {
    session_drain_wake();
    // A stop waits, still asked, while the stop path holds stops; one that
    // would not hand the terminal back is passed over.
    if (session_take_stop() && session_stop_hands_back()) {
        session_take_resize();  // the redraw after the stop takes the size anew
        suspend();
    }
    if (session_take_continue()) {
        session_take_resize();
        resume(false);
    }
    if (session_take_resize())
        redraw_all();
}

// The key decoder on this terminal's character set and terminfo key strings,
// made the first time it is asked for.
void TtyTerminal::start_keys() {
    if (keys_ready_)
        return;
    keys_ = KeyDecoder(utf8_);
    if (!utf8_) {
        // An 8-bit character set: each byte as the locale reads it. The C
        // locale reads none above 127; Latin-1 then stands.
        char32_t high[128] = {};
        bool any = false;
        for (int i = 0; i < 128; ++i) {
            wint_t wc = btowc(0x80 + i);
            high[i] = wc == WEOF ? 0 : static_cast<char32_t>(wc);
            any = any || wc != WEOF;
        }
        if (any)
            keys_.eightbit(high);
    }
    keys_.define([](const char *name) { return TtyCaps::lookup(name); });
    keys_ready_ = true;
}

// Whether the decoder wants more bytes: it has no key yet, or the byte that
// ended one began something more (Esc, then Esc [ A).
bool TtyTerminal::key_unfinished() const { return !keys_.ready() || keys_.deadline() >= 0; }

// Reads the bytes already counted into the decoder, a byte a read, until it
// has a key: no byte past the one that ends a key event is taken, but the
// rest of a sequence that byte began, so that what is typed after the key
// that ends the program stays the caller's, whole (there is no putting
// bytes back into a terminal's queue). The bytes are fed at the time they
// count as come (count_input). False when the terminal has hung up.
bool TtyTerminal::read_key() {
    while (queued_ > 0 && key_unfinished()) {
        char b;
        ssize_t n = read(session_in(), &b, 1);
        if (n != 1) {
            queued_ = 0;
            // End of file and EIO are what a hung-up terminal reads as; any
            // other failure but an interruption leaves nothing more to read
            // either.
            return n < 0 && (errno == EINTR || errno == EAGAIN);
        }
        --queued_;
        keys_.feed(std::string_view(&b, 1), queued_at_);
        fed_at_ = queued_at_;
    }
    return true;
}

// Whether a byte of the terminal is there to read at once. The poll also
// has the kernel move what a pseudo-terminal still holds into the queue;
// the count it then reports spares a poll for every byte of a paste.
bool TtyTerminal::input_waiting() {
    if (queued_ > 0)
        return true;
    struct pollfd fd = {session_in(), POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN))
        return false;
    count_input(false);
    return true;
}

// Counts what the terminal's input queue holds; at least the one byte a
// poll reported. Bytes a poll woke the wait for came now. Bytes found
// without a wait came at some time since the last were read, while the
// program was busy or not running: they count as in time for the sequence
// or the tail the decoder has under way, so that no Esc or stall is judged
// on the program's own delay.
void TtyTerminal::count_input(bool waited) {
    int n = 0;
    queued_ = ioctl(session_in(), FIONREAD, &n) == 0 && n > 0 ? n : 1;
    queued_at_ = monotonic_ns() / 1000000;
    int64_t due = keys_.deadline();
    if (!waited && due >= 0 && queued_at_ >= due)
        queued_at_ = std::max(fed_at_, due - 1);
}

// Reads what is already typed into the decoder until a key is whole: true
// when waitkey will give one without waiting (or report a hang-up at
// once), false when it would have to wait. It takes no byte that waitkey
// would not: the caller reads the key next.
bool TtyTerminal::key_waiting() {
    start_keys();
    load_asked_ = false;
    if (update_.is_too_small())
        return false;
    if (key_unfinished() && input_waiting() && !read_key())
        return true;
    if (!keys_.ready())
        keys_.expire(monotonic_ns() / 1000000);
    return keys_.ready();
}

// During a load no key is read: what is typed waits in the terminal's
// queue, as type-ahead does for any key read, so that nothing typed after
// the key that ends the program is taken. Only a Ctrl-C typed first since
// the load began is read, to be a break: the first call of a load (the
// first since a key was read) notes whether keys typed before it wait,
// the picker's, a Ctrl-C among them; while they do, nothing is read; else
// the first key typed is read whole and no more, and once a key waits the
// calls after read nothing either. A hang-up is a break, as it is in a key
// wait.
bool TtyTerminal::ctrlc_typed() {
    struct pollfd fd = {session_in(), POLLIN, 0};
    bool typed = poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
    if (fd.revents & (POLLHUP | POLLERR | POLLNVAL))
        return true;
    if (!load_asked_) {
        load_asked_ = true;
        typed_before_ = typed || (keys_ready_ && keys_.ready());
        return false;
    }
    if (typed_before_ || !typed)
        return false;
    start_keys();
    if (!key_unfinished())
        return false;
    long before = keys_.ctrl_cs_decoded();
    if (queued_ == 0)
        count_input(false);
    if (!read_key())
        return true;
    keys_.expire(monotonic_ns() / 1000000);
    return keys_.ctrl_cs_decoded() > before;
}

// The next key, read through the decoder, a key's bytes and no more (see
// read_key). Bytes already there are read before anything is judged late
// (see count_input). While the terminal is too small the keys are
// held, to act once it is large enough again. Only a hang-up ends the wait
// as a break: end of file or EIO on a read, or the terminal's poll
// reporting it gone.
int TtyTerminal::waitkey() {
    beat_ = 0;
    start_keys();
    load_asked_ = false;
    for (;;) {
        if (BREAKPENDING)
            return KEY_WOKEN;
        if (session_wake_owed())
            handle_wake();
        int k;
        bool gone = false;
        if (key_unfinished() && input_waiting()) {
            gone = !read_key();
        } else {
            if (!update_.is_too_small() && keys_.next(k))
                return k;
            int64_t now = monotonic_ns() / 1000000;
            keys_.expire(now);
            if (!update_.is_too_small() && keys_.next(k))
                return k;
            int64_t due = keys_.deadline();
            int timeout = due < 0 ? -1 : due > now ? static_cast<int>(due - now) : 0;
            // Keys held for a larger terminal take no more bytes (a hang-up
            // is still seen).
            short keys_wanted = key_unfinished() ? POLLIN : 0;
            struct pollfd fds[2] = {{session_in(), keys_wanted, 0}, {session_wake_fd(), POLLIN, 0}};
            if (poll(fds, 2, timeout) < 0)
                continue;  // a signal: the wake pipe or the break says which
            if (fds[1].revents & POLLIN)
                handle_wake();
            if (fds[0].revents & POLLIN)
                count_input(true);
            else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
                gone = true;
        }
        if (gone) {
            BREAKPENDING = 1;
            return KEY_WOKEN;
        }
    }
}

// The terminal's own bell.
void TtyTerminal::bell() {
    if (session_entered())
        session_write(caps_.bel);
}

// A terminal has no pitch: a tone is the bell once, its end nothing.
void TtyTerminal::tone(unsigned hz) {
    if (hz > 0)
        bell();
}

// A pause that follows the last one within this long, with no key read
// between, keeps to the last one's beat.
constexpr int64_t BEAT_NS = 5000000;

// The kernel's timer wakes a sleeper up to some 0.2 ms late (more on a
// virtual machine): a pause sleeps until this long before its end and
// watches the clock for the rest, so that the update after it is not late.
constexpr int64_t SPIN_NS = 300000;

// Waits ms milliseconds, to the microsecond. Pauses in a row (the banner's
// sixteen steps) are timed from the end of the one before, so that the
// drawing between them and the timer's lateness do not add up; the first
// from the program's start.
void TtyTerminal::delay(unsigned ms) {
    static const struct timespec NO_WAIT = {0, 0};
    int64_t now = monotonic_ns();
    int64_t start = beat_ != 0 && now - beat_ < BEAT_NS ? beat_ : now;
    int64_t end = start + static_cast<int64_t>(ms) * 1000000;
    beat_ = end;
    // The key decoder and the moves are made ready in the first pause, where
    // they cost no time.
    start_keys();
    caps_.warm();
    for (; now < end - SPIN_NS; now = monotonic_ns()) {
        int64_t left = end - SPIN_NS - now;
        struct timespec span = {static_cast<time_t>(left / 1000000000),
                                static_cast<long>(left % 1000000000)};
        struct pollfd fd = {session_wake_fd(), POLLIN, 0};
        // A resize during a pause is drawn at once; a break waits for the
        // next write or key read, its wake-up taken so as not to spin.
        if (ppoll(&fd, 1, session_wake_owed() ? &NO_WAIT : &span, nullptr) > 0 ||
            session_wake_owed())
            handle_wake();
    }
    while (monotonic_ns() < end) {}
}

// Forgets the update's state and gives the screen and the modes back.
bool TtyTerminal::give_back() {
    prepared_.reset();
    prefix_.clear();
    update_.forget();
    return session_give_back();
}

// Gives the terminal back at the end.
void TtyTerminal::restore() {
    prepared_.reset();
    prefix_.clear();
    update_.forget();
    session_end();
}

constinit MoveCache the_moves;
TtyCaps the_caps(the_moves);
TtyTerminal the_terminal(the_caps);

}  // namespace

// Whether the terminal, when its size can be read, is below 80x24; the
// message then says so, with the way out.
bool too_small(std::string &why) {
    int rows = 0, cols = 0;
    if (!session_size(rows, cols) || (cols >= SCREEN_COLS && rows >= MIN_ROWS))
        return false;
    // The way out, with the larger of each: xterm's resize, or the window's own menu.
    auto text = [](int n) { return std::to_string(n); };
    why = "the terminal is " + text(cols) + "x" + text(rows) + "; it must be at least " +
          text(SCREEN_COLS) + "x" + text(MIN_ROWS) + " (try resize -s " +
          text(std::max(rows, MIN_ROWS)) + " " + text(std::max(cols, SCREEN_COLS)) +
          ", or the window's size menu)";
    return true;
}

bool tty_start(const char *device, std::string &why, Terminal *&term, Clock *&clock) {
    if (!session_open(device, why) || too_small(why))
        return false;
    session_signals();
    if (!the_terminal.take(why))
        return false;
    term = &the_terminal;
    clock = &the_terminal;
    return true;
}
