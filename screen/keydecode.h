// The decoder between the terminal's bytes and the console's key events: a
// pure state machine fed bytes and a millisecond clock reading, which knows
// the whole shape of what a terminal sends (ECMA-48 control sequences,
// control strings, mouse reports, UTF-8) and turns only keys into events.
//
// Events are those of keys.h: a code page 437 code (0 to 255), or
// KEY_EXT plus a PC scan code. No byte of a sequence ever becomes a key,
// whatever its length: a sequence that names no key gives nothing, one that
// is cut off or stalls is dropped whole, and so is the rest of a stalled one
// when it comes later.
//
// Bounds:
// - A lone Esc is a key once ESC_DELAY_MS (25 ms) pass with nothing after it.
// - A sequence begun but not finished is dropped once SEQ_STALL_MS (500 ms)
//   pass with no byte of it.
// - No length ends a sequence: of a control sequence SEQ_KEPT (32) parameter
//   and intermediate bytes are kept (a longer one names no key), of a
//   control string none; either is read to its terminator (the final byte;
//   BEL or ST) however long it is.
// - The tail of a stalled sequence (a control sequence, a control string
//   or an X10 mouse report, dropped for stalling): the bytes after it are
//   held and judged as its rest when the first of them comes within
//   TAIL_WINDOW_MS (10 s) of the sequence's last byte and could begin that
//   rest. The rest takes the sequence's own shape from where it stopped:
//   parameter and intermediate bytes, then a final byte (after a bare CSI
//   the final byte may be M, then the report's three bytes, or [, then a
//   letter); of a mouse report the items still due, each one byte of 32 or
//   more (or a UTF-8 character); of a string anything, then BEL or ST.
//   Held bytes that complete the rest are dropped; a byte that cannot
//   belong to it makes them keys, followed by that byte. The judgement
//   holds across bursts, however many: the bytes stay held while each
//   comes within SEQ_STALL_MS of the one before, as the sequence's own
//   bytes had to. A pause that long within the window is the lag again:
//   the held bytes are dropped as the rest so far, and what is still
//   missing keeps its shape for the next burst. Held bytes that the
//   window's end finds undecided are keys. So a reply's bytes never act
//   however often the lag splits it, and keys typed within the window that
//   could be such a rest (printable ones) are dropped unless a byte that
//   cannot belong to it follows within SEQ_STALL_MS. At most SEQ_KEPT bytes are held; a longer rest is a
//   terminal's, dropped as it comes, and may go on after a pause with a
//   new window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "keys.h"
#include "utf8.h"

constexpr int64_t ESC_DELAY_MS = 25;
constexpr int64_t SEQ_STALL_MS = 500;
// A reply that a lagging link splits: the time by which its rest must
// begin.
constexpr int64_t TAIL_WINDOW_MS = 10000;
// Parameter and intermediate bytes kept of a control sequence; a longer one
// is read to its end and names no key. Also the most bytes held while they
// may be a stalled sequence's tail.
constexpr size_t SEQ_KEPT = 32;
// Events waiting to be taken; more are dropped.
constexpr size_t MAX_QUEUED = 1024;

class KeyDecoder {
  public:
    // utf8: the terminal sends UTF-8; otherwise one byte a character, bytes
    // 128 to 255 as Latin-1 unless eightbit() says otherwise.
    explicit KeyDecoder(bool utf8 = true);

    // The Unicode character of each byte 128 to 255 of an 8-bit character
    // set (0 for none); C1 controls stand as 0x80 to 0x9F.
    void eightbit(const char32_t (&table)[128]);

    // Takes the terminal's own key strings: lookup(capability) gives the
    // string terminfo names for each key of the key table, or null. They
    // win over the built-in forms, but for the strings of a VT100's keypad
    // in application mode (ESC O and p to y, l, m, n, M), which are always
    // the keypad's keys.
    void define(const char *(*lookup)(const char *cap));

    // Bytes read from the terminal at the clock reading now (milliseconds).
    void feed(std::string_view bytes, int64_t now);
    // Settles what waited past its time by now: a lone Esc becomes a key, a
    // stalled sequence is dropped.
    void expire(int64_t now);
    // The clock reading at which something waiting settles; -1 for nothing.
    int64_t deadline() const;

    // Takes the next event; false when none is ready.
    bool next(int &event);
    // Whether an event is ready.
    bool ready() const { return !events_.empty(); }
    // How many Ctrl-C events were decoded so far, those past the queue's
    // bound included.
    long ctrl_cs_decoded() const { return ctrl_cs_; }

  private:
    enum class State {
        GROUND,   // between keys
        UTF8,     // inside a UTF-8 character
        ESC,      // after Esc
        CSI,      // control sequence (CSI or SS3), to its final byte
        LINUX_F,  // CSI [ and the one byte of a Linux console function key
        MOUSE,    // the three bytes of an X10 mouse report
        STRING,   // OSC, DCS, SOS, PM or APC, to BEL or ST
    };

    bool utf8_;
    char32_t high_[128];
    std::vector<std::pair<std::string, int>> defined_;  // terminfo strings
    std::deque<int> events_;
    long ctrl_cs_ = 0;  // Ctrl-C events decoded

    State state_ = State::GROUND;
    int64_t last_ = 0;  // when the latest byte of what waits came

    Utf8Decoder utf8_char_;  // the UTF-8 character in progress

    // Control sequence in progress.
    bool ss3_ = false;
    std::string body_;  // parameter and intermediate bytes
    bool overlong_ = false;
    // Mouse report in progress: items still due, continuation bytes of the
    // current one.
    int mouse_left_ = 0, mouse_more_ = 0;

    // Control string in progress: after its Esc (for ST), after 0xC2.
    bool str_esc_ = false, str_c2_ = false;

    // What a stalled sequence may still have to come, and how far its rest
    // has come.
    enum class Tail {
        NONE,
        CSI,      // parameter and intermediate bytes, then a final byte
        LINUX_F,  // the one letter after CSI [
        MOUSE,    // the items still due of an X10 report
        STRING,   // anything, then BEL or ST
    };
    Tail tail_ = Tail::NONE;  // the sequence dropped, until its window ends
    int64_t tail_until_ = 0;
    bool tail_bare_ = false;                   // a CSI with nothing after it: M or [ may follow
    int tail_left_ = 0, tail_more_ = 0;        // a report's items due, continuation bytes
    bool tail_esc_ = false, tail_c2_ = false;  // a string's: after Esc, after 0xC2
    bool trial_ = false;                       // the bytes since are held as perhaps its rest
    std::string held_;                         // those bytes, keys if they are none
    bool kept_ = true;  // false once held_ had no room: a tail whatever comes

    // What a byte does to a tail on trial.
    enum class Step {
        HOLD,   // belongs to it, which goes on
        END,    // ends it
        AFTER,  // ended it before this byte (a mouse report's lone lead byte)
        BREAK,  // belongs to no such rest
    };

    void byte(uint8_t b);
    void ground(uint8_t b);
    void in_utf8(uint8_t b);
    void character(char32_t cp);
    void after_esc(uint8_t b);
    void in_csi(uint8_t b);
    void finish_csi(uint8_t final);
    void in_mouse(uint8_t b);
    void mouse_item();
    void in_string(uint8_t b);
    bool ends_string(uint8_t b, bool after_c2) const;
    void arm_tail();
    bool starts_tail(uint8_t b) const;
    void in_tail(uint8_t b);
    Step tail_step(uint8_t b);
    Step csi_tail(uint8_t b);
    Step mouse_tail(uint8_t b);
    Step string_tail(uint8_t b);
    void hold(uint8_t b);
    void end_trial(bool stalled);
    void start(State s);
    void drop();
    void emit(int event);
    int defined(std::string_view seq) const;
};
