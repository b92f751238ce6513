// An update's bytes replayed into libvterm, a real terminal emulator, to
// read back the screen they leave: for the tests and the fuzz target of the
// update encoder, which compare it with the screen wanted. Header-only; its
// user links libvterm.
#pragma once
#include <vterm.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "cells.h"
#include "cp437.h"

// An emulated terminal of rows x cols in UTF-8, fed bytes.
class VtReplay {
  public:
    VtReplay(int rows, int cols) : rows_(rows), cols_(cols), vt_(vterm_new(rows, cols)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~VtReplay() { vterm_free(vt_); }
    VtReplay(const VtReplay &) = delete;
    VtReplay &operator=(const VtReplay &) = delete;

    // Feeds the bytes as the terminal would read them.
    void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

    // The character a cell shows (0-based), a blank for an empty one.
    char32_t at(int x, int y) const {
        VTermScreenCell cell;
        if (!vterm_screen_get_cell(screen_, VTermPos{y, x}, &cell) || cell.chars[0] == 0)
            return U' ';
        return static_cast<char32_t>(cell.chars[0]);
    }
    // The cursor, 0-based.
    int cursor_x() const { return cursor().col; }
    int cursor_y() const { return cursor().row; }

    // Where the terminal differs from the screen's rows top.. as the view
    // shows them (the view's first row is the terminal's first) and the
    // cursor at the absolute cell (x, y): "" when it does not, else the
    // first differing place.
    std::string differs(const SCRN_LOC *cells, int top, int x, int y) const {
        for (int row = 0; row + top < SCREEN_ROWS && row < rows_; ++row)
            for (int col = 0; col < SCREEN_COLS && col < cols_; ++col) {
                char32_t want = CP437_GLYPH[cells[(row + top) * SCREEN_COLS + col].CH];
                if (at(col, row) != want)
                    return "cell (" + std::to_string(col) + ", " + std::to_string(row) +
                           ") shows U+" + hex(at(col, row)) + ", not U+" + hex(want);
            }
        int want_y = y - top < 0 ? 0 : y - top;
        if (cursor_x() != x || cursor_y() != want_y)
            return "cursor at (" + std::to_string(cursor_x()) + ", " + std::to_string(cursor_y()) +
                   "), not (" + std::to_string(x) + ", " + std::to_string(want_y) + ")";
        return "";
    }

  private:
    int rows_, cols_;
    VTerm *vt_;
    VTermScreen *screen_;

    VTermPos cursor() const {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return pos;
    }
    static std::string hex(char32_t c) {
        static const char digits[] = "0123456789ABCDEF";
        std::string s;
        for (int shift = 12; shift >= 0; shift -= 4)
            s += digits[(c >> shift) & 0xF];
        return s;
    }
};
