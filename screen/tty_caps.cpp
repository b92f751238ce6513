// The capabilities of a terminal type, read once through terminfo.
#include "tty_caps.h"

#include <cstdlib>
#include <cstring>

#include "cp437.h"
#include "halt.h"
#include "visible.h"

// Last: term.h names every capability, and more, as a macro.
#include <term.h>
#undef bell
#undef lines
#undef columns
#undef tone

namespace {

// A terminfo string of the loaded type, or null when it has none.
char *cap(const char *name) {
    char *s = tigetstr(name);
    return s == reinterpret_cast<char *>(-1) ? nullptr : s;
}

// A terminfo flag of the loaded type.
bool flag(const char *name) { return tigetflag(name) > 0; }

// A terminfo string as the bytes to send: its padding ($<5>, $<50/>...)
// dropped, which terminals of today do without.
std::string unpadded(const char *s) {
    std::string out;
    for (; s != nullptr && *s != '\0'; ++s) {
        const char *end = s[0] == '$' && s[1] == '<' ? std::strchr(s, '>') : nullptr;
        if (end != nullptr)
            s = end;
        else
            out += *s;
    }
    return out;
}

// A capability's bytes; nothing when the terminal has no such string.
std::string render(const char *name) { return unpadded(cap(name)); }

// A parameterised string with its parameters in place; "" when the
// terminal has none.
std::string param(const char *s, int a, int b = 0) {
    return s == nullptr ? std::string() : unpadded(tiparm(s, a, b));
}

// Whether a parameterised string takes only numbers: none of its
// conversions prints a text (%s, or %s behind flags and a width) or takes a
// text's length (%l), which tiparm would read the numbers as pointers for.
bool takes_numbers(const char *s) {
    for (; s != nullptr && *s != '\0'; ++s) {
        if (*s != '%' || s[1] == '\0')
            continue;
        char c = *++s;
        if (c == 's' || c == 'l')
            return false;
        if (c == ':' || c == '.' || c == '#' || c == ' ' || (c >= '0' && c <= '9')) {
            while (*s != '\0' && std::strchr(":-+# .0123456789", *s) != nullptr)
                ++s;
            if (*s == 's')
                return false;
            if (*s == '\0')
                return true;
        } else if ((c == 'p' || c == 'P' || c == 'g') && s[1] != '\0') {
            ++s;  // the parameter or variable
        } else if (c == '\'' && s[1] != '\0' && s[2] != '\0') {
            s += 2;  // a character constant
        } else if (c == '{') {
            while (s[1] != '\0' && *s != '}')
                ++s;
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- kept moves

template <int A, int B>
std::string_view ParamCache<A, B>::get(const char *s, int a, int b) {
    if (s == nullptr)
        return "";
    if (a < 0 || b < 0 || a > A || b > B)
        return spare(unpadded(tiparm(s, a, b)));
    Entry &e = kept_[a][b];
    if (e.len == 0) {
        std::string r = unpadded(tiparm(s, a, b));
        if (r.size() >= sizeof e.bytes)
            return spare(std::move(r));
        e.len = static_cast<uint8_t>(r.size() + 1);
        r.copy(e.bytes, r.size());
    }
    return std::string_view(e.bytes, e.len - 1u);
}

template <int A, int B>
std::string_view ParamCache<A, B>::spare(std::string r) {
    if (spare_ == nullptr)
        spare_ = new std::string;
    *spare_ = std::move(r);
    return *spare_;
}

template class ParamCache<SCREEN_ROWS, SCREEN_COLS>;
template class ParamCache<SCREEN_COLS, 0>;

std::string_view TtyCaps::cup(int y, int x) const { return moves_.cup.get(cup_, y, x); }
std::string_view TtyCaps::cuf(int n) const { return moves_.cuf.get(cuf_, n); }
std::string_view TtyCaps::hpa(int x) const { return moves_.hpa.get(hpa_, x); }
std::string TtyCaps::csr(int top, int bot) const { return param(csr_, top, bot); }
std::string TtyCaps::indn(int n) const { return param(indn_, n); }
std::string TtyCaps::rin(int n) const { return param(rin_, n); }

void TtyCaps::warm() const {
    if (moves_.warm)
        return;
    moves_.warm = true;
    for (int y = 0; y < SCREEN_ROWS; ++y)
        for (int x = 0; x < SCREEN_COLS; ++x)
            cup(y, x);
    for (int x = 0; x < SCREEN_COLS; ++x) {
        cuf(x);
        hpa(x);
    }
}

const char *TtyCaps::lookup(const char *name) { return cap(name); }

// ---------------------------------------------------------------- loading

bool TtyCaps::load(const char *type, int fd, bool utf8, std::string &why) {
    const char *t = type != nullptr ? type : std::getenv("TERM");
    std::string shown = VISIBLE(t ? t : "");
    int err = 0;
    if (setupterm(type, fd, &err) != 0) {
        why = "cannot drive the terminal type \"" + shown + "\"";
        return false;
    }
    description_ = cur_term;
    if (!load_strings(why)) {
        why = "the terminal type \"" + shown + "\"" + why;
        return false;
    }
    build_glyphs(utf8);
    prepare_sequences();
    return true;
}

// Loads the strings the updates and the start and end use, and refuses a
// terminal that cannot place the cursor, or whose moves take text.
bool TtyCaps::load_strings(std::string &why) {
    cup_ = cap("cup");
    if (cup_ == nullptr) {
        why = " cannot place the cursor; the picker needs one that can";
        return false;
    }
    // A move that takes text, not numbers, would have tiparm read the
    // numbers as pointers.
    for (const char *name : {"cup", "csr", "cuf", "hpa", "indn", "rin", "ich"})
        if (!takes_numbers(cap(name))) {
            why = std::string(" has a ") + name +
                  " that takes text where the picker gives it numbers; the picker cannot use it";
            return false;
        }
    csr_ = cap("csr");
    cuf_ = cap("cuf");
    hpa_ = cap("hpa");
    indn_ = cap("indn");
    rin_ = cap("rin");
    cuf1 = render("cuf1");
    cub1 = render("cub1");
    cud1 = render("cud1");
    cr = render("cr");
    el = render("el");
    clear = render("clear");
    ind = render("ind");
    ri = render("ri");
    bel = render("bel");
    rmam = render("rmam");
    smam = render("smam");
    ich1 = render("ich1");
    if (ich1.empty())
        ich1 = param(cap("ich"), 1);
    smir = render("smir");
    rmir = render("rmir");
    am = flag("am");
    xenl = flag("xenl");
    const char *smcup = cap("smcup"), *rmcup = cap("rmcup");
    alt_screen_ = smcup != nullptr && *smcup != '\0' && rmcup != nullptr && *rmcup != '\0';
    // GNU screen passes the alternate screen over unless told to (altscreen
    // on), and nothing says which.
    maybe_alt_screen_ = std::getenv("STY") != nullptr;
    return true;
}

// Each code page 437 byte's bytes on this terminal: UTF-8 under a UTF-8
// locale; otherwise ASCII as it is, the box and block glyphs through the
// alternate character set where the terminal has one (else ASCII lines and
// corners), and the rest as readable ASCII.
void TtyCaps::build_glyphs(bool utf8) {
    char acs_map[128] = {};
    const char *acsc = cap("acsc");
    bool acs = !utf8 && acsc != nullptr && cap("smacs") != nullptr && cap("rmacs") != nullptr;
    for (const char *s = acs ? acsc : ""; s[0] != '\0' && s[1] != '\0'; s += 2)
        if (static_cast<unsigned char>(s[0]) < 128)
            acs_map[static_cast<unsigned char>(s[0])] = s[1];
    smacs = acs ? render("smacs") : "";
    rmacs = acs ? render("rmacs") : "";
    for (int b = 0; b < 256; ++b) {
        Glyph &g = glyph[b];
        g = {{0, 0, 0, 0}, 1, false};
        char32_t u = CP437_GLYPH[b];
        if (utf8) {
            std::string s = UTF8(u);
            g.len = static_cast<uint8_t>(s.size());
            s.copy(g.bytes, s.size());
        } else if (b >= 0x20 && b < 0x7F) {
            g.bytes[0] = static_cast<char>(b);
        } else if (char letter = CP437_ACS(u); letter != 0) {
            g.acs = acs_map[static_cast<unsigned char>(letter)] != 0;
            g.bytes[0] = g.acs ? acs_map[static_cast<unsigned char>(letter)] : CP437_ASCII(b);
        } else {
            g.bytes[0] = CP437_ASCII(static_cast<uint8_t>(b));
        }
    }
}

namespace {
bool callers_alternate = false;  // the caller is on the alternate screen already
}  // namespace

void keep_callers_alternate_screen(bool on) { callers_alternate = on; }

// The bytes that take and give back the screen. Giving it back: attributes
// off, the cursor shown, the keypad left, then the alternate screen left and
// the caller's cursor back, or, with no alternate screen, the program's
// screen cleared so that no picker is left behind. Where the alternate
// screen may be passed over, the program's screen is cleared and the cursor
// homed before it is left: on the caller's screen if it was passed over, on
// the alternate screen, which then gives the caller's back, if not. The
// crash restore sends the same bytes, those that matter most first where
// they do not all fit its room.
void TtyCaps::prepare_sequences() {
    std::string keypad = render("smkx") + (smacs.empty() ? "" : render("enacs"));
    keypad_again = keypad;
    std::string cursor_back = cap("sc") != nullptr ? render("rc") : "";
    leave = {{render("sgr0"), RANK_ATTRIBUTES},
             {render("cnorm"), RANK_CURSOR_SHOWN},
             {render("rmkx"), RANK_KEYPAD}};
    if (callers_alternate) {  // the screen is the caller's: no switch either way
        enter = render("sc") + keypad;
        leave.insert(leave.end(), {{clear, RANK_SCREEN}, {cursor_back, RANK_CURSOR_BACK}});
        return;
    }
    enter = (alt_screen_ ? render("sc") + render("smcup") : "") + keypad;
    std::string screen = alt_screen_ ? render("rmcup") : "";
    if (alt_screen_ && maybe_alt_screen_)
        leave.insert(leave.end(), {{clear, RANK_CLEARED_FIRST}, {screen, RANK_SCREEN}});
    else if (alt_screen_)
        leave.insert(leave.end(), {{screen, RANK_SCREEN}, {cursor_back, RANK_CURSOR_BACK}});
    else
        leave.push_back({clear, RANK_SCREEN});
}
