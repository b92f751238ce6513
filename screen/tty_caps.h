// The terminal's capabilities, read through terminfo (the tinfo part of
// ncurses: setupterm, tigetstr, tigetflag, tiparm) and held as the bytes the
// backend sends: the plain strings without their padding, the moves with
// their parameters in place (kept once formatted), each code page 437
// glyph's bytes by the locale and the terminal's line-drawing set, and the
// bytes that take and give back the screen.
//
// Only tty_caps.cpp includes term.h, whose capability macros would meet
// every other name.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cells.h"

// How one code page 437 character is drawn: its bytes, and whether they
// are sent in the terminal's alternate character set.
struct Glyph {
    char bytes[4];
    uint8_t len;
    bool acs;
};

// The crash restore's ranks for the pieces that give the screen back, the
// one kept first first: where its room holds not all of them, what matters
// most to the caller's screen is sent.
enum CrashRank {
    RANK_SCREEN,         // the caller's screen back (or the program's cleared)
    RANK_CURSOR_SHOWN,   // the cursor visible again
    RANK_ATTRIBUTES,     // the attributes off
    RANK_CURSOR_BACK,    // the caller's cursor back where it was
    RANK_KEYPAD,         // the keypad's normal mode
    RANK_CLEARED_FIRST,  // the program's screen cleared before it is left
    RANK_COUNT
};

// A piece of the bytes that give the screen back, and its rank.
struct Piece {
    std::string bytes;
    CrashRank rank;
};

// tiparm's results for one string, kept by their parameters: tiparm reads
// its string anew at every call, and an update asks for hundreds of moves.
// Parameters from 0 up to A and B are kept.
template <int A, int B>
class ParamCache {
  public:
    // The string with the parameters in place, as bytes; "" for none. A
    // result out of the kept range lasts until the next such one.
    std::string_view get(const char *s, int a, int b = 0);

  private:
    struct Entry {
        uint8_t len;  // the length plus one; 0 until asked for
        char bytes[15];
    };
    Entry kept_[A + 1][B + 1] = {};
    std::string *spare_ = nullptr;  // made on first use: nothing to set at start
    std::string_view spare(std::string r);
};

// The kept moves of one terminal: all zero until used, so that a global
// one costs no file space and no page until then.
struct MoveCache {
    ParamCache<SCREEN_ROWS, SCREEN_COLS> cup;
    // Each has its own spare string: a move compares the three's results
    // side by side.
    ParamCache<SCREEN_COLS, 0> cuf, hpa;
    bool warm = false;
};

// Whether the caller's terminal is already on its alternate screen (an
// editor's, as for vim's :r !wrenlet --print): then the program draws over
// it and gives it back without switching screens, the screen cleared and
// the caller's cursor back, for the editor to redraw. Asked before the
// description is loaded; false until said.
void keep_callers_alternate_screen(bool on);

// The capabilities of one terminal type.
class TtyCaps {
  public:
    // The capabilities with their moves kept in the cache.
    explicit TtyCaps(MoveCache &moves) : moves_(moves) {}

    // Reads the description of the terminal type (TERM's when type is
    // null) for the terminal on fd, the glyphs for a UTF-8 locale or not;
    // false, with the reason naming the type, when the picker cannot drive
    // it (no such type, no cursor placing, moves that take text).
    bool load(const char *type, int fd, bool utf8, std::string &why);

    // The moves with their parameters in place (0-based rows and columns),
    // kept; "" where the terminal has no such move.
    std::string_view cup(int y, int x) const;
    std::string_view cuf(int n) const;
    std::string_view hpa(int x) const;
    // The scroll region rows top..bot; the scrolls up or down by n lines
    // in one string; "" where the terminal has none.
    std::string csr(int top, int bot) const;
    std::string indn(int n) const;
    std::string rin(int n) const;
    bool has_csr() const { return csr_ != nullptr; }
    bool has_indn() const { return indn_ != nullptr; }
    bool has_rin() const { return rin_ != nullptr; }
    // Formats every move an update of the 80x25 screen can ask for, once
    // (a few microseconds each), so that the updates find them kept.
    void warm() const;

    // A string capability of the loaded type as terminfo holds it (its
    // padding in place), or null: the key strings for the key decoder.
    static const char *lookup(const char *name);

    // The plain strings, as bytes; "" where the terminal has none.
    std::string cuf1, cub1, cud1, cr, el, clear, ind, ri, bel;
    std::string smacs, rmacs, rmam, smam, ich1, smir, rmir;
    bool am = false, xenl = false;
    Glyph glyph[256] = {};

    // Taking the screen: the caller's cursor saved, the alternate screen,
    // the keypad's transmit mode, the alternate character set made ready;
    // the keypad and the character set alone again after a stop; giving it
    // back, in pieces ranked for the crash restore.
    std::string enter, keypad_again;
    std::vector<Piece> leave;

  private:
    // The description terminfo loaded, which the moves' strings point into.
    void *description_ = nullptr;
    const char *cup_ = nullptr, *csr_ = nullptr, *cuf_ = nullptr, *hpa_ = nullptr;
    const char *indn_ = nullptr, *rin_ = nullptr;
    bool alt_screen_ = false;        // the terminal has an alternate screen
    bool maybe_alt_screen_ = false;  // one that may pass it over (GNU screen)
    MoveCache &moves_;

    bool load_strings(std::string &why);
    void build_glyphs(bool utf8);
    void prepare_sequences();
};
