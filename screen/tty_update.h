// The update encoder: what the terminal shows of the program's 80x25
// screen, what it must show, and the terminal's cursor as last written, to
// the bytes of one update. It makes no system call: cells in, bytes out,
// tested alone.
//
// An update is the difference between the wanted cells and those shown,
// built as one string: cursor moves chosen by their length, short gaps
// rewritten rather than moved over, erase to the end of a line, one scroll
// of a band of rows where that costs less. The terminal's own cursor is
// tracked while the update is built and forgotten wherever the terminal
// may not agree: after a write into its last column, after a scroll region
// is set.
//
// The view. A terminal of 25 rows or more shows the screen's rows 1 to 25
// at its top; one of 24 rows shows rows 2 to 25 (the list frame's top
// border is the one row not seen). The program's screen stays 80x25.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "cells.h"
#include "tty_caps.h"

// The smallest terminal the picker runs on: 80x24 shows the screen's rows
// 2 to 25.
constexpr int MIN_ROWS = SCREEN_ROWS - 1;

// The update encoder of one terminal.
class TtyUpdate {
  public:
    // An encoder on the terminal's capabilities, the terminal 80x25 and
    // what it shows unknown.
    explicit TtyUpdate(const TtyCaps &caps) : caps_(&caps) {}

    // Takes the terminal's size (rows and columns of 1 or more), and the
    // view on it. What the terminal shows is still taken as known.
    void resize(int rows, int cols);
    // Whether the terminal is smaller than the view needs (80x24).
    bool is_too_small() const { return too_small_; }

    // Forgets what the terminal shows and where its cursor is: the next
    // update clears the terminal first (or draws every cell where it has no
    // clear). For a terminal just taken, or whose bytes did not all arrive.
    void forget();

    // Appends to out the bytes that bring the terminal from what it shows
    // to the cells (absolute, row-major, 80x25) with the cursor at the
    // 0-based absolute cell (x, y), and takes them as what it shows. Not
    // for a terminal too small for the view.
    void encode(std::string &out, const SCRN_LOC *cells, int x, int y);

    // Whether the cells are what the terminal shows after the last update.
    bool shows(const SCRN_LOC *cells) const;

    // Appends the notice for a terminal too small for the view, each line
    // cut to its width; what the terminal shows is forgotten.
    void notice(std::string &out);

  private:
    // The update being built: its bytes, and where the terminal's cursor
    // and character set will stand after them (-1: the cursor is not known).
    struct Pen {
        std::string out;
        int x = -1, y = -1;
        bool acs = false;
    };
    // Room for a move made of two strings.
    struct Scratch {
        char bytes[32];
    };

    const TtyCaps *caps_;
    int rows_ = SCREEN_ROWS, cols_ = SCREEN_COLS;
    bool too_small_ = false;
    int top_ = 0;             // the screen row on the terminal's first row
    int view_ = SCREEN_ROWS;  // screen rows shown
    SCRN_LOC shown_[SCREEN_CELLS] = {};
    bool shown_known_ = false;           // false: the next update clears the terminal first
    int cursor_x_ = -1, cursor_y_ = -1;  // the terminal's cursor after the last update

    std::string_view move_bytes(const Pen &p, int y, int x, Scratch &scratch) const;
    void move(Pen &p, int y, int x) const;
    void set_acs(Pen &p, bool acs) const;
    void put(Pen &p, int y, int x, uint8_t ch) const;
    void put_corner(Pen &p, int y, int x, const SCRN_LOC *row) const;
    void draw_row(Pen &p, int y, const SCRN_LOC *want, const SCRN_LOC *have) const;
    void draw_rows(Pen &p, const SCRN_LOC *cells, const SCRN_LOC *have) const;
    bool scroll(Pen &p, int top, int bot, int d) const;
    void best_scroll(const SCRN_LOC *cells, int &top, int &bot, int &d) const;
};
