// The terminal's bytes as key events.
//
// What a terminal sends, after ECMA-48: plain characters (UTF-8 or one byte
// each); control sequences, CSI (ESC [ or 0x9B) or SS3 (ESC O or 0x8F),
// parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, a final byte
// 0x40-0x7E; control strings, OSC (ESC ]), DCS (ESC P), SOS (ESC X), PM
// (ESC ^) and APC (ESC _), up to BEL or ST (ESC \ or 0x9C); X10 mouse reports
// (CSI M and three bytes), SGR mouse reports (CSI < ... M or m); the Linux
// console's function keys (CSI [ and a letter).
//
// Of all these only the keys of KEY_TABLE (and the strings terminfo gives for
// them) become events; everything else is read to its end and dropped.
//
// A sequence that stalls is dropped, and so is its tail, the rest that a
// lagging link brings later (the rule in keydecode.h). After the drop the
// decoder keeps the sequence's shape where it stopped (the Tail kind, a
// bare CSI's chance of M or [, a report's items due, a string's Esc or
// 0xC2); the first byte within the window that could begin the rest
// starts a trial, in which each byte is held and steps that shape on: to
// its end (the held bytes are dropped), or to a byte no such rest holds
// (they are keys, then that byte). A trial outlives the burst it began
// in, since a link's lag splits a rest more than once. One that stalls
// drops its bytes as the rest so far and leaves the shape stepped on for
// the next burst, however many the lag makes within the window; one that
// the window's end finds undecided gives its bytes as keys.
#include "keydecode.h"

#include <algorithm>
#include <cstring>

#include "cp437.h"

namespace {

constexpr uint8_t ESC = 0x1B;

constexpr int ext(int scan) { return KEY_EXT | scan; }

// One key: its terminfo capabilities (plain and shifted), the form it takes
// after CSI or SS3, and its PC codes plain, with Shift, with Ctrl, with Alt.
// Forms: "A" is a final byte after CSI or SS3 (parameters 1;modifier
// allowed), "OM" a final byte after SS3 only, "2~" a number before "~"
// (";modifier" allowed), "[A" the Linux console's CSI [ and a letter.
//
// The keypad in application mode sends SS3 and a letter, the DEC way: p to
// y the digits, M Enter, j * k + l , m - n . o / and X =, which a PC's
// keypad types as those characters. The digits go by these forms alone:
// terminfo's corner keys (ka1, kc1...) name the same strings for different
// places (vt100 has ka1 on ESC O q, xterm on ESC O w), and the VT100's own
// keypad strings are its keys whatever terminfo names them (DEC_KEYPAD).
struct KeyRow {
    const char *cap, *shift_cap, *form;
    int plain, shift, ctrl, alt;
};

// clang-format off
const KeyRow KEY_TABLE[] = {
    {"kcuu1", nullptr, "A",
     ext(SCAN_UP), ext(SCAN_UP), ext(SCAN_CTRL_UP), ext(SCAN_ALT_UP)},
    {"kcud1", nullptr, "B",
     ext(SCAN_DOWN), ext(SCAN_DOWN), ext(SCAN_CTRL_DOWN), ext(SCAN_ALT_DOWN)},
    {"kcuf1", "kRIT", "C",
     ext(SCAN_RIGHT), ext(SCAN_RIGHT), ext(SCAN_CTRL_RIGHT), ext(SCAN_ALT_RIGHT)},
    {"kcub1", "kLFT", "D",
     ext(SCAN_LEFT), ext(SCAN_LEFT), ext(SCAN_CTRL_LEFT), ext(SCAN_ALT_LEFT)},
    {"khome", "kHOM", "H",
     ext(SCAN_HOME), ext(SCAN_HOME), ext(SCAN_CTRL_HOME), ext(SCAN_ALT_HOME)},
    {"kend", "kEND", "F",
     ext(SCAN_END), ext(SCAN_END), ext(SCAN_CTRL_END), ext(SCAN_ALT_END)},
    {"kfnd", nullptr, "1~",
     ext(SCAN_HOME), ext(SCAN_HOME), ext(SCAN_CTRL_HOME), ext(SCAN_ALT_HOME)},
    {nullptr, nullptr, "7~",
     ext(SCAN_HOME), ext(SCAN_HOME), ext(SCAN_CTRL_HOME), ext(SCAN_ALT_HOME)},
    {"kslt", nullptr, "4~",
     ext(SCAN_END), ext(SCAN_END), ext(SCAN_CTRL_END), ext(SCAN_ALT_END)},
    {nullptr, nullptr, "8~",
     ext(SCAN_END), ext(SCAN_END), ext(SCAN_CTRL_END), ext(SCAN_ALT_END)},
    {"kich1", "kIC", "2~",
     ext(SCAN_INS), ext(SCAN_INS), ext(SCAN_CTRL_INS), ext(SCAN_ALT_INS)},
    {"kdch1", "kDC", "3~",
     ext(SCAN_DEL), ext(SCAN_DEL), ext(SCAN_CTRL_DEL), ext(SCAN_ALT_DEL)},
    {"kpp", "kPRV", "5~",
     ext(SCAN_PGUP), ext(SCAN_PGUP), ext(SCAN_CTRL_PGUP), ext(SCAN_ALT_PGUP)},
    {"knp", "kNXT", "6~",
     ext(SCAN_PGDN), ext(SCAN_PGDN), ext(SCAN_CTRL_PGDN), ext(SCAN_ALT_PGDN)},
    {"kent", nullptr, "OM", CODE_ENTER, CODE_ENTER, CODE_ENTER, CODE_ENTER},
    {"kpZRO", nullptr, "Op", '0', '0', '0', '0'},
    {nullptr, nullptr, "Oq", '1', '1', '1', '1'},
    {nullptr, nullptr, "Or", '2', '2', '2', '2'},
    {nullptr, nullptr, "Os", '3', '3', '3', '3'},
    {nullptr, nullptr, "Ot", '4', '4', '4', '4'},
    {nullptr, nullptr, "Ou", '5', '5', '5', '5'},
    {nullptr, nullptr, "Ov", '6', '6', '6', '6'},
    {nullptr, nullptr, "Ow", '7', '7', '7', '7'},
    {nullptr, nullptr, "Ox", '8', '8', '8', '8'},
    {nullptr, nullptr, "Oy", '9', '9', '9', '9'},
    {"kpMUL", nullptr, "Oj", '*', '*', '*', '*'},
    {"kpADD", nullptr, "Ok", '+', '+', '+', '+'},
    {"kpCMA", nullptr, "Ol", ',', ',', ',', ','},
    {"kpSUB", nullptr, "Om", '-', '-', '-', '-'},
    {"kpDOT", nullptr, "On", '.', '.', '.', '.'},
    {"kpDIV", nullptr, "Oo", '/', '/', '/', '/'},
    {nullptr, nullptr, "OX", '=', '=', '=', '='},
    {"kcbt", nullptr, "Z",
     ext(SCAN_BACKTAB), ext(SCAN_BACKTAB), ext(SCAN_BACKTAB), ext(SCAN_BACKTAB)},
    {"kf1", nullptr, "P",
     ext(SCAN_F1), ext(SCAN_SHIFT_F1), ext(SCAN_CTRL_F1), ext(SCAN_ALT_F1)},
    {"kf2", nullptr, "Q",
     ext(SCAN_F2), ext(SCAN_SHIFT_F2), ext(SCAN_CTRL_F2), ext(SCAN_ALT_F2)},
    {"kf3", nullptr, "R",
     ext(SCAN_F3), ext(SCAN_SHIFT_F3), ext(SCAN_CTRL_F3), ext(SCAN_ALT_F3)},
    {"kf4", nullptr, "S",
     ext(SCAN_F4), ext(SCAN_SHIFT_F4), ext(SCAN_CTRL_F4), ext(SCAN_ALT_F4)},
    {nullptr, nullptr, "11~",
     ext(SCAN_F1), ext(SCAN_SHIFT_F1), ext(SCAN_CTRL_F1), ext(SCAN_ALT_F1)},
    {nullptr, nullptr, "12~",
     ext(SCAN_F2), ext(SCAN_SHIFT_F2), ext(SCAN_CTRL_F2), ext(SCAN_ALT_F2)},
    {nullptr, nullptr, "13~",
     ext(SCAN_F3), ext(SCAN_SHIFT_F3), ext(SCAN_CTRL_F3), ext(SCAN_ALT_F3)},
    {nullptr, nullptr, "14~",
     ext(SCAN_F4), ext(SCAN_SHIFT_F4), ext(SCAN_CTRL_F4), ext(SCAN_ALT_F4)},
    {"kf5", nullptr, "15~",
     ext(SCAN_F5), ext(SCAN_SHIFT_F5), ext(SCAN_CTRL_F5), ext(SCAN_ALT_F5)},
    {"kf6", nullptr, "17~",
     ext(SCAN_F6), ext(SCAN_SHIFT_F6), ext(SCAN_CTRL_F6), ext(SCAN_ALT_F6)},
    {"kf7", nullptr, "18~",
     ext(SCAN_F7), ext(SCAN_SHIFT_F7), ext(SCAN_CTRL_F7), ext(SCAN_ALT_F7)},
    {"kf8", nullptr, "19~",
     ext(SCAN_F8), ext(SCAN_SHIFT_F8), ext(SCAN_CTRL_F8), ext(SCAN_ALT_F8)},
    {"kf9", nullptr, "20~",
     ext(SCAN_F9), ext(SCAN_SHIFT_F9), ext(SCAN_CTRL_F9), ext(SCAN_ALT_F9)},
    {"kf10", nullptr, "21~",
     ext(SCAN_F10), ext(SCAN_SHIFT_F10), ext(SCAN_CTRL_F10), ext(SCAN_ALT_F10)},
    {"kf11", nullptr, "23~",
     ext(SCAN_F11), ext(SCAN_SHIFT_F11), ext(SCAN_CTRL_F11), ext(SCAN_ALT_F11)},
    {"kf12", nullptr, "24~",
     ext(SCAN_F12), ext(SCAN_SHIFT_F12), ext(SCAN_CTRL_F12), ext(SCAN_ALT_F12)},
    {nullptr, nullptr, "[A",
     ext(SCAN_F1), ext(SCAN_SHIFT_F1), ext(SCAN_CTRL_F1), ext(SCAN_ALT_F1)},
    {nullptr, nullptr, "[B",
     ext(SCAN_F2), ext(SCAN_SHIFT_F2), ext(SCAN_CTRL_F2), ext(SCAN_ALT_F2)},
    {nullptr, nullptr, "[C",
     ext(SCAN_F3), ext(SCAN_SHIFT_F3), ext(SCAN_CTRL_F3), ext(SCAN_ALT_F3)},
    {nullptr, nullptr, "[D",
     ext(SCAN_F4), ext(SCAN_SHIFT_F4), ext(SCAN_CTRL_F4), ext(SCAN_ALT_F4)},
    {nullptr, nullptr, "[E",
     ext(SCAN_F5), ext(SCAN_SHIFT_F5), ext(SCAN_CTRL_F5), ext(SCAN_ALT_F5)},
};
// clang-format on

// The letters after ESC O of a VT100's keypad in application mode: the
// digits, comma, minus, period and Enter. Terminfo entries for terminals
// with no function keys of their own name some of them kf5 to kf10 (vt100,
// vt102, emu-220, minitel) though the key is the keypad's; the letters
// xterm added for a PC's keypad (j, k, o, X) are left to terminfo, which
// puts function keys there for mach, news and AT&T terminals (F9 on ESC O
// X, F8 on ESC O j).
constexpr char DEC_KEYPAD[] = "pqrstuvwxylmnM";

// Whether a string is one of the VT100 keypad's.
bool dec_keypad(const char *s, size_t n) {
    return n == 3 && s[1] == 'O' && std::strchr(DEC_KEYPAD, s[2]) != nullptr;
}

// The row whose form is the given one, or null.
const KeyRow *row_for(std::string_view form) {
    for (const KeyRow &row : KEY_TABLE)
        if (form == row.form)
            return &row;
    return nullptr;
}

// The row's code under an xterm modifier parameter (1 + Shift 1, Alt 2,
// Ctrl 4, Meta 8); Ctrl wins over Alt, Alt over Shift, as one PC code must.
int with_modifier(const KeyRow &row, int m) {
    int mods = m - 1;
    if (mods & 4)
        return row.ctrl;
    if (mods & (2 | 8))
        return row.alt;
    if (mods & 1)
        return row.shift;
    return row.plain;
}

// Splits parameter bytes into at most two decimal numbers (-1 where one is
// left out); false for anything else (private markers, sub-parameters,
// intermediates, more numbers, absurd values).
bool two_numbers(std::string_view body, int &p1, int &p2, int &count) {
    p1 = p2 = -1;
    count = body.empty() ? 0 : 1;
    int *p = &p1;
    for (char ch : body) {
        if (ch == ';') {
            if (++count > 2)
                return false;
            p = &p2;
        } else if (ch >= '0' && ch <= '9') {
            *p = (*p < 0 ? 0 : *p) * 10 + (ch - '0');
            if (*p > 9999)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// The key a finished CSI or SS3 sequence names after the key table's forms,
// or -1.
int table_event(bool ss3, std::string_view body, uint8_t final) {
    int p1, p2, count;
    if (!two_numbers(body, p1, p2, count))
        return -1;
    std::string form;
    int m = 1;
    if (final == '~') {
        if (ss3 || p1 < 0)
            return -1;
        form = std::to_string(p1) + "~";
        m = p2 < 0 ? 1 : p2;
    } else {
        if (count == 2) {
            if (p1 > 1)
                return -1;  // a report such as a cursor position, no key
            m = p2 < 0 ? 1 : p2;
        } else if (count == 1) {
            // SS3 with one number is the modifier (older xterms); CSI with
            // one is only a key when the number is 1.
            if (ss3)
                m = p1 < 0 ? 1 : p1;
            else if (p1 > 1)
                return -1;
        }
        form = std::string(1, static_cast<char>(final));
    }
    if (m < 1 || m > 16)
        return -1;
    const KeyRow *row = nullptr;
    if (ss3)
        row = row_for("O" + form);
    if (row == nullptr)
        row = row_for(form);
    return row == nullptr ? -1 : with_modifier(*row, m);
}

// Whether a byte introduces a control string after ESC.
bool string_introducer(uint8_t b) {
    return b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_';
}

}  // namespace

// A decoder between keys, bytes above 127 Latin-1 until told otherwise.
KeyDecoder::KeyDecoder(bool utf8) : utf8_(utf8) {
    for (int i = 0; i < 128; ++i)
        high_[i] = static_cast<char32_t>(0x80 + i);
}

// Takes the 8-bit character set's upper half.
void KeyDecoder::eightbit(const char32_t (&table)[128]) { std::memcpy(high_, table, sizeof high_); }

// Keeps the key strings terminfo gives for the key table's capabilities.
void KeyDecoder::define(const char *(*lookup)(const char *cap)) {
    defined_.clear();
    for (const KeyRow &row : KEY_TABLE) {
        const char *caps[2] = {row.cap, row.shift_cap};
        const int events[2] = {row.plain, row.shift};
        for (int k = 0; k < 2; ++k) {
            const char *s = caps[k] != nullptr ? lookup(caps[k]) : nullptr;
            size_t n = s != nullptr ? std::strlen(s) : 0;
            // Only strings that start as a sequence would; a single byte is
            // a plain key anyway.
            if (n >= 2 && n <= SEQ_KEPT + 3 && static_cast<uint8_t>(s[0]) == ESC &&
                !dec_keypad(s, n))
                defined_.emplace_back(std::string(s, n), events[k]);
        }
    }
}

// The event of a string terminfo gave, or -1.
int KeyDecoder::defined(std::string_view seq) const {
    for (const auto &[s, event] : defined_)
        if (s == seq)
            return event;
    return -1;
}

// Settles what is overdue, then decodes the bytes, all come at now.
void KeyDecoder::feed(std::string_view bytes, int64_t now) {
    expire(now);
    for (char ch : bytes) {
        last_ = now;
        byte(static_cast<uint8_t>(ch));
    }
}

// For bytes held as a tail, the stall bound after the latest (or the
// window's end, if sooner: the bytes are keys then); the Esc delay after a
// lone Esc, the stall bound after any other byte of what is under way. A
// tail still to come sets none: it is only looked for when bytes come.
int64_t KeyDecoder::deadline() const {
    if (trial_)
        return kept_ ? std::min(last_ + SEQ_STALL_MS, tail_until_ + 1) : last_ + SEQ_STALL_MS;
    if (state_ == State::GROUND)
        return -1;
    return last_ + (state_ == State::ESC ? ESC_DELAY_MS : SEQ_STALL_MS);
}

// Held bytes that stall are the tail's, dropped, its rest still looked
// for; those the window's end finds undecided are keys. A lone Esc past its
// delay is the Esc key; anything else overdue is dropped, and a sequence
// dropped so may have its tail still to come.
void KeyDecoder::expire(int64_t now) {
    if (trial_) {
        if (now < deadline())
            return;
        end_trial(last_ + SEQ_STALL_MS <= tail_until_);
    }
    if (tail_ != Tail::NONE && !trial_ && now > tail_until_)
        tail_ = Tail::NONE;
    if (state_ == State::GROUND || now < deadline())
        return;
    if (state_ == State::ESC) {
        state_ = State::GROUND;
        emit(CODE_ESC);
        return;
    }
    arm_tail();
    drop();
}

// Keeps the shape of the sequence that stalls, for its tail: what the
// sequence's own state says its rest must be.
void KeyDecoder::arm_tail() {
    tail_ = Tail::NONE;
    tail_until_ = last_ + TAIL_WINDOW_MS;
    switch (state_) {
    case State::CSI:
        tail_ = Tail::CSI;
        tail_bare_ = !ss3_ && body_.empty();
        break;
    case State::LINUX_F: tail_ = Tail::LINUX_F; break;
    case State::MOUSE:
        tail_ = Tail::MOUSE;
        tail_left_ = mouse_left_;
        tail_more_ = mouse_more_;
        break;
    case State::STRING:
        tail_ = Tail::STRING;
        tail_esc_ = str_esc_;
        tail_c2_ = str_c2_;
        break;
    default: break;  // a UTF-8 character's rest is stray bytes anyway
    }
}

// Takes the oldest event.
bool KeyDecoder::next(int &event) {
    if (events_.empty())
        return false;
    event = events_.front();
    events_.pop_front();
    return true;
}

// Queues an event, while the queue is within its bound; a Ctrl-C counts
// even past it.
void KeyDecoder::emit(int event) {
    if (event == CODE_CTRLC)
        ++ctrl_cs_;
    if (events_.size() < MAX_QUEUED)
        events_.push_back(event);
}

// Enters a state; a control sequence or string starts empty.
void KeyDecoder::start(State s) {
    state_ = s;
    body_.clear();
    overlong_ = false;
    str_esc_ = str_c2_ = false;
    mouse_left_ = mouse_more_ = 0;
}

// Forgets whatever was under way; the next byte starts afresh.
void KeyDecoder::drop() {
    start(State::GROUND);
    utf8_char_.reset();
}

// One byte, in the state the bytes before it left. The first byte after a
// stalled sequence decides whether the bytes from it are on trial as the
// tail.
void KeyDecoder::byte(uint8_t b) {
    if (trial_) {
        in_tail(b);
        return;
    }
    if (tail_ != Tail::NONE && state_ == State::GROUND) {
        if (last_ <= tail_until_ && starts_tail(b)) {
            trial_ = true;
            held_.clear();
            kept_ = true;
            in_tail(b);
            return;
        }
        tail_ = Tail::NONE;
    }
    switch (state_) {
    case State::GROUND: ground(b); break;
    case State::UTF8: in_utf8(b); break;
    case State::ESC: after_esc(b); break;
    case State::CSI:
    case State::LINUX_F: in_csi(b); break;
    case State::MOUSE: in_mouse(b); break;
    case State::STRING: in_string(b); break;
    }
}

// A byte between keys: a character, or the first byte of one in UTF-8.
void KeyDecoder::ground(uint8_t b) {
    if (b < 0x80) {
        character(b);
        return;
    }
    if (!utf8_) {
        if (high_[b - 0x80] != 0)
            character(high_[b - 0x80]);
        return;
    }
    utf8_char_.reset();
    if (utf8_char_.take(b) == Utf8Decoder::Step::MORE)
        state_ = State::UTF8;  // else a byte that begins no character: dropped
}

// A byte inside a UTF-8 character; one out of place drops the character and
// is taken afresh.
void KeyDecoder::in_utf8(uint8_t b) {
    switch (utf8_char_.take(b)) {
    case Utf8Decoder::Step::MORE: return;
    case Utf8Decoder::Step::DONE:
        state_ = State::GROUND;
        character(utf8_char_.value());
        return;
    default:
        drop();
        ground(b);
        return;
    }
}

// A whole character between keys.
void KeyDecoder::character(char32_t cp) {
    switch (cp) {
    case ESC: start(State::ESC); return;
    case 0x00: emit(ext(SCAN_NUL)); return;
    case 0x7F: emit(CODE_BACKSPACE); return;  // the Backspace key of most terminals
    case 0x9B:
        ss3_ = false;
        start(State::CSI);
        return;
    case 0x8F:
        ss3_ = true;
        start(State::CSI);
        return;
    case 0x90:
    case 0x98:
    case 0x9D:
    case 0x9E:
    case 0x9F: start(State::STRING); return;
    default: break;
    }
    if (cp >= 0x80 && cp <= 0x9F)
        return;  // another C1 control: no key
    int b = UNICODE_TO_CP437(cp);
    if (b >= 0)
        emit(b);
}

// The byte after Esc: a sequence begins, or Esc was a key of its own.
void KeyDecoder::after_esc(uint8_t b) {
    char two[2] = {static_cast<char>(ESC), static_cast<char>(b)};
    int event = defined(std::string_view(two, 2));
    if (event >= 0) {
        drop();
        emit(event);
    } else if (b == '[' || b == 'O') {
        ss3_ = b == 'O';
        start(State::CSI);
    } else if (string_introducer(b)) {
        start(State::STRING);
    } else if (b == ESC) {
        emit(CODE_ESC);
        start(State::ESC);
    } else {
        drop();
        emit(CODE_ESC);
        ground(b);
    }
}

// A byte of a control sequence.
void KeyDecoder::in_csi(uint8_t b) {
    if (state_ == State::LINUX_F) {
        if (b >= 0x40 && b <= 0x7E) {
            const char form[3] = {'[', static_cast<char>(b), 0};
            const KeyRow *row = row_for(form);
            drop();
            if (row != nullptr)
                emit(row->plain);
        } else {
            drop();
            ground(b);
        }
        return;
    }
    if (b >= 0x20 && b <= 0x3F) {
        if (body_.size() < SEQ_KEPT)
            body_ += static_cast<char>(b);
        else
            overlong_ = true;
        // Some terminals end keys in an intermediate byte (rxvt's Shift-Home
        // is ESC [ 7 $): taken when terminfo names the sequence so far.
        if (b <= 0x2F && !overlong_) {
            int event = defined((ss3_ ? "\x1bO" : "\x1b[") + body_);
            if (event >= 0) {
                drop();
                emit(event);
            }
        }
        return;
    }
    if (b >= 0x40 && b <= 0x7E) {
        finish_csi(b);
        return;
    }
    if (b == 0x7F)
        return;  // DEL is ignored inside a sequence
    drop();
    if (b == 0x18 || b == 0x1A)
        return;  // CAN and SUB cancel it
    // Esc begins anew; a control or a character is no part of a sequence.
    ground(b);
}

// A control sequence's final byte: a mouse report or a Linux function key
// goes on; anything else names a key or nothing.
void KeyDecoder::finish_csi(uint8_t final) {
    if (!ss3_ && body_.empty() && final == 'M') {
        state_ = State::MOUSE;
        mouse_left_ = 3;
        mouse_more_ = 0;
        return;
    }
    if (!ss3_ && body_.empty() && final == '[') {
        state_ = State::LINUX_F;
        return;
    }
    int event = -1;
    if (!overlong_) {
        const char *intro = ss3_ ? "\x1bO" : "\x1b[";
        event = defined(intro + body_ + static_cast<char>(final));
        if (event < 0)
            event = table_event(ss3_, body_, final);
    }
    drop();
    if (event >= 0)
        emit(event);
}

// A byte of an X10 mouse report's three items (button, column, row). An item
// is one byte, or one UTF-8 character where the terminal encodes large
// positions so.
void KeyDecoder::in_mouse(uint8_t b) {
    if (b == ESC) {  // no report holds Esc: something new begins
        drop();
        ground(b);
        return;
    }
    if (mouse_more_ > 0) {
        if ((b & 0xC0) == 0x80) {
            if (--mouse_more_ == 0)
                mouse_item();
            return;
        }
        mouse_more_ = 0;  // the lead byte stood alone, as a raw position
        mouse_item();
        if (state_ != State::MOUSE) {
            ground(b);
            return;
        }
    }
    if (utf8_ && utf8_more(b) > 0) {
        mouse_more_ = utf8_more(b);
        return;
    }
    mouse_item();
}

// One item of a mouse report is complete; after the third the report is.
void KeyDecoder::mouse_item() {
    if (--mouse_left_ == 0)
        drop();
}

// A byte of a control string, which ends at BEL or ST.
void KeyDecoder::in_string(uint8_t b) {
    if (str_esc_) {
        str_esc_ = false;
        drop();
        if (b == '\\')
            return;
        // Esc and something else: the string was cut off there and a new
        // sequence begins.
        start(State::ESC);
        after_esc(b);
        return;
    }
    if (b == ESC) {
        str_esc_ = true;
        return;
    }
    if (ends_string(b, str_c2_)) {
        drop();
        return;
    }
    str_c2_ = b == 0xC2;
}

// Whether a byte inside a control string ends it: BEL, CAN, SUB, or ST in
// the terminal's character set (after_c2: the byte before was 0xC2, ST's
// lead in UTF-8). Esc, the start of ST's 7-bit form, is the caller's.
bool KeyDecoder::ends_string(uint8_t b, bool after_c2) const {
    bool st = utf8_ ? after_c2 && b == 0x9C : b >= 0x80 && high_[b - 0x80] == 0x9C;
    return b == 0x07 || b == 0x18 || b == 0x1A || st;
}

// Whether a byte can begin the tail: for a control sequence a parameter,
// intermediate or final byte, after CSI [ a final byte, in a mouse report
// no control; for a string anything but a control that is a key (BEL, Esc
// and C1 stay, as ends and ST).
bool KeyDecoder::starts_tail(uint8_t b) const {
    switch (tail_) {
    case Tail::CSI: return b >= 0x20 && b <= 0x7E;
    case Tail::LINUX_F: return b >= 0x40 && b <= 0x7E;
    case Tail::MOUSE: return b >= 0x20;
    case Tail::STRING: return b >= 0x20 ? b != 0x7F : b == 0x07 || b == ESC;
    case Tail::NONE: break;
    }
    return false;
}

// A byte on trial as the tail. Its end drops the held bytes; a byte no tail
// holds makes them keys, that byte after them.
void KeyDecoder::in_tail(uint8_t b) {
    Step step = tail_step(b);
    if (step == Step::HOLD) {
        hold(b);
        return;
    }
    // Held whole, the bytes are keys; a rest too long to hold was dropped,
    // all but the Esc that begins what broke a string's tail.
    std::string bytes;
    if (step == Step::BREAK && kept_)
        bytes.swap(held_);
    else if (step == Step::BREAK && tail_ == Tail::STRING)
        bytes.push_back(static_cast<char>(ESC));
    trial_ = false;
    tail_ = Tail::NONE;
    held_.clear();
    if (step == Step::END)
        return;
    for (char ch : bytes)
        byte(static_cast<uint8_t>(ch));
    byte(b);
}

// Steps the tail's shape on by a byte.
KeyDecoder::Step KeyDecoder::tail_step(uint8_t b) {
    switch (tail_) {
    case Tail::CSI: return csi_tail(b);
    case Tail::LINUX_F: return b >= 0x40 && b <= 0x7E ? Step::END : Step::BREAK;
    case Tail::MOUSE: return mouse_tail(b);
    case Tail::STRING: return string_tail(b);
    case Tail::NONE: break;
    }
    return Step::BREAK;
}

// A control sequence's rest, as inside the sequence: DEL ignored, CAN and
// SUB cancel it; after a bare CSI, M begins a mouse report's items and [ a
// Linux console function key.
KeyDecoder::Step KeyDecoder::csi_tail(uint8_t b) {
    bool bare = tail_bare_;
    if (b != 0x7F)
        tail_bare_ = false;
    if (bare && b == 'M') {
        tail_ = Tail::MOUSE;
        tail_left_ = 3;
        tail_more_ = 0;
        return Step::HOLD;
    }
    if (bare && b == '[') {
        tail_ = Tail::LINUX_F;
        return Step::HOLD;
    }
    if ((b >= 0x40 && b <= 0x7E) || b == 0x18 || b == 0x1A)
        return Step::END;
    if ((b >= 0x20 && b <= 0x3F) || b == 0x7F)
        return Step::HOLD;
    return Step::BREAK;
}

// A mouse report's rest, item by item as in_mouse counts them, but where
// no report has a control (each raw byte is 32 or more).
KeyDecoder::Step KeyDecoder::mouse_tail(uint8_t b) {
    if (tail_more_ > 0) {
        if ((b & 0xC0) == 0x80) {
            if (--tail_more_ == 0 && --tail_left_ == 0)
                return Step::END;
            return Step::HOLD;
        }
        tail_more_ = 0;  // the lead byte stood alone, as a raw position
        if (--tail_left_ == 0)
            return Step::AFTER;
    }
    if (b < 0x20)
        return Step::BREAK;
    if (utf8_ && utf8_more(b) > 0) {
        tail_more_ = utf8_more(b);
        return Step::HOLD;
    }
    return --tail_left_ == 0 ? Step::END : Step::HOLD;
}

// A control string's rest: anything up to BEL or ST; Esc and anything but
// a backslash is something new.
KeyDecoder::Step KeyDecoder::string_tail(uint8_t b) {
    if (tail_esc_) {
        tail_esc_ = false;
        return b == '\\' ? Step::END : Step::BREAK;
    }
    if (b == ESC) {
        tail_esc_ = true;
        return Step::HOLD;
    }
    if (ends_string(b, tail_c2_))
        return Step::END;
    tail_c2_ = b == 0xC2;
    return Step::HOLD;
}

// Holds a byte of a tail on trial, while there is room; past it the bytes
// are a terminal's (no hand types so much at once) and are dropped as they
// come.
void KeyDecoder::hold(uint8_t b) {
    if (kept_ && held_.size() < SEQ_KEPT) {
        held_ += static_cast<char>(b);
    } else {
        kept_ = false;
        held_.clear();
    }
}

// A trial that ended undecided. A stall within the window is the link's
// lag again: the held bytes are dropped as the rest so far, and the shape
// they leave stays for the next burst. At the window's end, held whole,
// they are keys. A rest too long to hold was a terminal's, whose sequence
// may go on after a pause, in a new window.
void KeyDecoder::end_trial(bool stalled) {
    trial_ = false;
    if (!kept_) {
        tail_until_ = last_ + TAIL_WINDOW_MS;
        return;
    }
    std::string bytes;
    bytes.swap(held_);
    if (stalled)
        return;
    tail_ = Tail::NONE;
    for (char ch : bytes)
        byte(static_cast<uint8_t>(ch));
}
