// The byte floor of a terminal update, for the benchmark and the encoder's
// tests alike: what the cheapest moves a terminal has would cost (ESC [ row
// ; col H with its defaults left out, CR, BS, LF, ESC [ n C, the cells
// between written again, ESC [ K for blanks to a row's end). Header-only;
// the screens are the caller's, seen through small functions.
#pragma once
#include <algorithm>
#include <cstddef>

// Decimal digits of a number below 1000.
inline size_t FLOOR_DIGITS(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// The bytes of the cheapest move of the cursor from (x0, y0) to (x, y),
// 0-based; x0 < 0 when the cursor's place is not known.
inline size_t MOVE_FLOOR(int x0, int y0, int x, int y) {
    if (x0 == x && y0 == y)
        return 0;
    size_t best = 3 + (y > 0 ? FLOOR_DIGITS(y + 1) : 0) + (x > 0 ? 1 + FLOOR_DIGITS(x + 1) : 0);
    if (x0 < 0)
        return best;
    if (y0 == y) {
        if (x == 0)
            best = std::min<size_t>(best, 1);
        if (x > x0)
            best = std::min(best, x - x0 == 1 ? size_t{3} : 3 + FLOOR_DIGITS(x - x0));
        else
            best = std::min(best, static_cast<size_t>(x0 - x));
    } else if (y == y0 + 1) {
        if (x == x0)
            best = 1;
        else if (x == 0)
            best = std::min<size_t>(best, 2);
    }
    return best;
}

// The floor of redrawing row y of cols cells: each changed cell reached by
// the cheapest move from where the last one left the cursor, or by writing
// again the cells between when that is shorter; blanks to the row's end
// cleared with ESC [ K when that is shorter. changed(x) tells a cell that
// differs, bytes(x) the bytes of the cell wanted, blank(x) whether it is a
// blank. The cursor (cx, cy) is carried; -1 after the last column.
template <class Changed, class Bytes, class Blank>
size_t ROW_FLOOR(int y, int cols, Changed changed, Bytes bytes, Blank blank, int &cx, int &cy) {
    size_t total = 0;
    for (int x = 0; x < cols; ++x) {
        if (!changed(x))
            continue;
        bool blank_rest = true;
        for (int k = x; k < cols && blank_rest; ++k)
            blank_rest = blank(k);
        size_t move = MOVE_FLOOR(cx, cy, x, y);
        if (cy == y && cx >= 0 && cx < x) {
            size_t over = 0;
            for (int k = cx; k < x; ++k)
                over += bytes(k);
            move = std::min(move, over);
        }
        if (blank_rest && cols - x > 3) {
            cx = x;
            cy = y;
            return total + move + 3;
        }
        total += move + bytes(x);
        cx = x + 1 < cols ? x + 1 : -1;
        cy = x + 1 < cols ? y : -1;
    }
    return total;
}
