// The update encoder: the drawing of one update, byte by byte.
#include "tty_update.h"

#include <algorithm>
#include <cstring>

namespace {

bool same(const SCRN_LOC &a, const SCRN_LOC &b) { return a.CH == b.CH && a.AT == b.AT; }
bool blank(const SCRN_LOC &c) { return c.CH == ' ' || c.CH == 0; }

// A row's cells on every fourth column, hashed; 0 when they are all blank.
uint32_t sample(const SCRN_LOC *row) {
    uint32_t h = 0;
    bool any = false;
    for (int x = 2; x < SCREEN_COLS; x += 4) {
        any = any || !blank(row[x]);
        h = (h ^ (row[x].CH | row[x].AT << 8)) * 16777619u;
    }
    return any ? h | 1 : 0;
}

}  // namespace

void TtyUpdate::resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    too_small_ = cols_ < SCREEN_COLS || rows_ < MIN_ROWS;
    top_ = rows_ >= SCREEN_ROWS ? 0 : SCREEN_ROWS - rows_;
    view_ = SCREEN_ROWS - top_;
}

bool TtyUpdate::shows(const SCRN_LOC *cells) const {
    return shown_known_ && std::equal(cells, cells + SCREEN_CELLS, shown_,
                                      [](const SCRN_LOC &a, const SCRN_LOC &b) {
                                          return a.CH == b.CH && a.AT == b.AT;
                                      });
}

void TtyUpdate::forget() {
    shown_known_ = false;
    cursor_x_ = cursor_y_ = -1;
}

// The shortest bytes that move the cursor from where the pen stands to the
// terminal cell (x, y): an absolute move, or a move along the row, or CR
// and a line down, whichever is shortest.
std::string_view TtyUpdate::move_bytes(const Pen &p, int y, int x, Scratch &scratch) const {
    if (p.y == y && p.x == x)
        return "";
    std::string_view best = caps_->cup(y, x);
    auto consider = [&](std::string_view s) {
        if (!s.empty() && s.size() < best.size())
            best = s;
    };
    // A string some times over, then another, in the scratch space.
    auto joined = [&](std::string_view a, int times, std::string_view b) -> std::string_view {
        size_t n = 0;
        for (int k = 0; k < times; ++k, n += a.size())
            if (n + a.size() > sizeof scratch.bytes)
                return "";
            else
                a.copy(scratch.bytes + n, a.size());
        if (n + b.size() > sizeof scratch.bytes)
            return "";
        b.copy(scratch.bytes + n, b.size());
        return std::string_view(scratch.bytes, n + b.size());
    };
    if (p.y == y && p.x >= 0) {
        if (x > p.x)
            consider(x - p.x == 1 && !caps_->cuf1.empty() ? std::string_view(caps_->cuf1)
                                                          : caps_->cuf(x - p.x));
        else if (p.x - x <= 4 && !caps_->cub1.empty())
            consider(joined(caps_->cub1, p.x - x, ""));
        if (x == 0)
            consider(caps_->cr);
        consider(caps_->hpa(x));
    } else if (p.y >= 0 && p.x >= 0 && y == p.y + 1 && !caps_->cud1.empty()) {
        if (x == p.x)
            consider(caps_->cud1);
        else if (x == 0 && !caps_->cr.empty())
            consider(joined(caps_->cr, 1, caps_->cud1));
    }
    return best;
}

// Moves the pen's cursor to (x, y).
void TtyUpdate::move(Pen &p, int y, int x) const {
    Scratch scratch;
    p.out += move_bytes(p, y, x, scratch);
    p.x = x;
    p.y = y;
}

// Switches the pen to the alternate character set or back to the plain one,
// if it is not there already.
void TtyUpdate::set_acs(Pen &p, bool acs) const {
    if (acs == p.acs)
        return;
    p.out += acs ? caps_->smacs : caps_->rmacs;
    p.acs = acs;
}

// Writes one glyph at (x, y). A glyph in the terminal's last column leaves
// the cursor where terminals disagree (held at the margin, or wrapped), so
// it is forgotten there.
void TtyUpdate::put(Pen &p, int y, int x, uint8_t ch) const {
    if (p.x != x || p.y != y)
        move(p, y, x);
    const Glyph &g = caps_->glyph[ch];
    set_acs(p, g.acs);
    p.out.append(g.bytes, g.len);
    p.x = x + 1;
    if (p.x >= cols_)
        p.x = p.y = -1;
}

// The terminal's bottom-right cell, where a terminal that wraps at once
// (auto margins without the xenl glitch) would scroll the whole screen:
// written with the margins off, or before its left neighbour that is then
// inserted ahead of it; left as it is on a terminal that can do neither.
void TtyUpdate::put_corner(Pen &p, int y, int x, const SCRN_LOC *row) const {
    if (!caps_->am || caps_->xenl) {
        put(p, y, x, row[x].CH);
        return;
    }
    if (!caps_->rmam.empty() && !caps_->smam.empty()) {
        move(p, y, x);
        p.out += caps_->rmam;
        put(p, y, x, row[x].CH);
        p.out += caps_->smam;
        p.x = p.y = -1;
        return;
    }
    bool insert = !caps_->ich1.empty() || (!caps_->smir.empty() && !caps_->rmir.empty());
    if (!insert || x == 0)
        return;
    put(p, y, x - 1, row[x].CH);
    move(p, y, x - 1);
    if (!caps_->ich1.empty()) {
        p.out += caps_->ich1;
        put(p, y, x - 1, row[x - 1].CH);
    } else {
        p.out += caps_->smir;
        put(p, y, x - 1, row[x - 1].CH);
        p.out += caps_->rmir;
    }
    p.x = p.y = -1;
}

// Draws one row of the view: the cells of want that differ from have. A
// short gap between two changes is written over again when that is
// shorter than the move across it; blanks to the row's end are erased
// when that is shorter than writing them.
void TtyUpdate::draw_row(Pen &p, int y, const SCRN_LOC *want, const SCRN_LOC *have) const {
    int last = SCREEN_COLS - 1;  // the last cell that is not blank
    while (last >= 0 && blank(want[last]))
        --last;
    int last_change = SCREEN_COLS - 1;
    while (last_change >= 0 && same(want[last_change], have[last_change]))
        --last_change;
    for (int x = 0; x <= last_change; ++x) {
        if (same(want[x], have[x]))
            continue;
        if (x > last && !caps_->el.empty() &&
            last_change - x + 1 > static_cast<int>(caps_->el.size())) {
            move(p, y, x);
            set_acs(p, false);
            p.out += caps_->el;
            return;
        }
        if (p.y == y && p.x >= 0 && p.x < x && x - p.x <= 8) {
            Scratch scratch;
            size_t moving = move_bytes(p, y, x, scratch).size(), over = 0;
            bool acs = p.acs;
            for (int k = p.x; k < x && over <= moving; ++k) {
                const Glyph &g = caps_->glyph[want[k].CH];
                if (g.acs != acs)
                    over += (g.acs ? caps_->smacs : caps_->rmacs).size();
                acs = g.acs;
                over += g.len;
            }
            for (int k = p.x; over <= moving && k < x; ++k)
                put(p, y, k, want[k].CH);
        }
        if (y == rows_ - 1 && x == cols_ - 1)
            put_corner(p, y, x, want);
        else
            put(p, y, x, want[x].CH);
    }
}

// Draws every row of the view from have to the cells.
void TtyUpdate::draw_rows(Pen &p, const SCRN_LOC *cells, const SCRN_LOC *have) const {
    for (int y = 0; y < view_; ++y) {
        int at = (y + top_) * SCREEN_COLS;
        draw_row(p, y, cells + at, have + at);
    }
}

// Scrolls the view's rows top..bot by d (up when d > 0) through a scroll
// region; false when the terminal cannot.
bool TtyUpdate::scroll(Pen &p, int top, int bot, int d) const {
    if (!caps_->has_csr() ||
        (d > 0 ? caps_->ind.empty() && !caps_->has_indn() : caps_->ri.empty() && !caps_->has_rin()))
        return false;
    int n = d > 0 ? d : -d;
    set_acs(p, false);
    p.out += caps_->csr(top, bot);
    p.x = p.y = -1;
    move(p, d > 0 ? bot : top, 0);
    const std::string &one = d > 0 ? caps_->ind : caps_->ri;
    std::string many = d > 0 ? caps_->indn(n) : caps_->rin(n);
    std::string each;
    for (int k = 0; k < n && !one.empty(); ++k)
        each += one;
    p.out += !many.empty() && (each.empty() || many.size() < each.size()) ? many : each;
    p.out += caps_->csr(0, rows_ - 1);
    p.x = p.y = -1;
    return true;
}

// The band of view rows and the distance whose scroll leaves the most
// cells in place, from the cells that would match after it against those
// that match now; d is 0 when no scroll gains.
void TtyUpdate::best_scroll(const SCRN_LOC *cells, int &top, int &bot, int &d) const {
    // The cells that match, counted on every fourth column: the count only
    // picks the scroll to try, the updates' lengths decide.
    auto matches = [&](int y, int from) {
        const SCRN_LOC *a = cells + (y + top_) * SCREEN_COLS;
        const SCRN_LOC *b = shown_ + (from + top_) * SCREEN_COLS;
        int n = 0;
        for (int x = 2; x < SCREEN_COLS; x += 4)
            n += same(a[x], b[x]);
        return n * 4;
    };
    int now[SCREEN_ROWS], changed = 0;
    uint32_t want[SCREEN_ROWS], have[SCREEN_ROWS];  // a row's sampled cells, hashed; 0: blank
    for (int y = 0; y < view_; ++y) {
        now[y] = matches(y, y);
        changed += SCREEN_COLS - now[y];
        want[y] = sample(cells + (y + top_) * SCREEN_COLS);
        have[y] = sample(shown_ + (y + top_) * SCREEN_COLS);
    }
    int best = SCREEN_COLS;  // a scroll costs a few rows' worth of moves; it must gain more
    d = 0;
    if (changed <= best)
        return;  // no scroll can gain more cells than have changed
    for (int shift = 1 - view_; shift < view_; ++shift) {
        // Only a distance at which two rows that are not blank come back
        // whole is looked into.
        int back = 0;
        for (int y = std::max(0, -shift); y < std::min(view_, view_ - shift) && back < 2; ++y)
            back += want[y] != 0 && want[y] == have[y + shift];
        if (shift == 0 || back < 2)
            continue;
        // The rows y whose old row y + shift is on the view; the best band
        // of them by gain (Kadane).
        int lo = std::max(0, -shift), hi = std::min(view_, view_ - shift);
        int sum = 0, start = lo;
        for (int y = lo; y < hi; ++y) {
            if (sum <= 0) {
                sum = 0;
                start = y;
            }
            sum += matches(y, y + shift) - now[y];
            if (sum > best) {
                best = sum;
                d = shift;
                top = shift > 0 ? start : start + shift;
                bot = shift > 0 ? y + shift : y;
            }
        }
    }
}

// The difference, then the cursor, after what out holds already.
void TtyUpdate::encode(std::string &out, const SCRN_LOC *cells, int x, int y) {
    Pen p;
    p.out = std::move(out);
    p.x = cursor_x_;
    p.y = cursor_y_;
    bool cleared = !shown_known_;
    if (cleared) {
        if (!caps_->clear.empty()) {
            p.out += caps_->clear;
            for (SCRN_LOC &c : shown_)
                c = {' ', 0x07};
            p.x = p.y = 0;
        } else {
            for (SCRN_LOC &c : shown_)
                c = {0, 0};  // no cell is known: every one is drawn
            p.x = p.y = -1;
        }
    }
    Pen plain = p;
    plain.out.reserve(4 * SCREEN_CELLS);  // a whole screen of box glyphs, grown no more
    draw_rows(plain, cells, shown_);
    if (!cleared) {
        int top = 0, bot = 0, d = 0;
        best_scroll(cells, top, bot, d);
        Pen scrolled = p;
        if (d != 0 && scroll(scrolled, top, bot, d)) {
            scrolled.out.reserve(4 * SCREEN_CELLS);
            SCRN_LOC moved[SCREEN_CELLS];
            std::copy(shown_, shown_ + SCREEN_CELLS, moved);
            for (int r = top; r <= bot; ++r) {
                int from = r + d;
                SCRN_LOC *row = moved + (r + top_) * SCREEN_COLS;
                for (int c = 0; c < SCREEN_COLS; ++c)
                    row[c] = from >= top && from <= bot ? shown_[(from + top_) * SCREEN_COLS + c]
                                                        : SCRN_LOC{' ', 0x07};
            }
            draw_rows(scrolled, cells, moved);
            if (scrolled.out.size() < plain.out.size())
                plain = std::move(scrolled);
        }
    }
    set_acs(plain, false);
    int row = y - top_;
    move(plain, row < 0 ? 0 : row, x);
    out = std::move(plain.out);
    std::copy(cells, cells + SCREEN_CELLS, shown_);
    shown_known_ = true;
    cursor_x_ = plain.x;
    cursor_y_ = plain.y;
}

void TtyUpdate::notice(std::string &out) {
    static const char *const LINES[] = {
        "Wrenlet needs a terminal of 80x24 or more.",
        "Keys typed now wait until it is that large.",
    };
    out += caps_->clear;
    for (int k = 0; k < 2 && k < rows_; ++k) {
        out += caps_->cup(k, 0);
        out.append(LINES[k],
                   std::min<size_t>(std::strlen(LINES[k]), static_cast<size_t>(cols_ - 1)));
    }
    forget();
}
