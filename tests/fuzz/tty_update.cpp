// Fuzz target: the update encoder alone, on random screens in a row. Each
// update's bytes are replayed into libvterm over what the ones before left,
// and the terminal must then show the screen wanted, with the cursor where
// it was asked for, whatever the screens before were.
//
// The input: a byte for the terminal (its rows, 24 or 25, and its type:
// xterm, GNU screen or the vt100), then commands of four bytes, the first
// saying which:
// - 0: write eight cells from a column and a row, the glyphs from the
//   third byte on (every code page 437 byte, the control ones included);
// - 1: move a band of rows up or down (as a list scrolls): top, bottom and
//   the distance (-4 to 4), the rows moved in filled with blanks;
// - 2: the cursor: column, row; the third byte an attribute for the cell
//   under it (changed attributes alone must redraw nothing wrong);
// - 3: send the update and check the replay.
// At the end the last screen is sent and checked too.
//
// libFuzzer options: -max_len=2048
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzzkeys.h"
#include "tty_caps.h"
#include "tty_update.h"
#include "vtreplay.h"

namespace {

const char *const TYPES[] = {"xterm-256color", "screen", "vt100"};

// The capabilities of each type, loaded once and kept to the end (past the
// leak check, which runs after the static destructors).
const TtyCaps &caps_of(int type) {
    static TtyCaps *caps[3] = {};
    if (caps[type] == nullptr) {
        caps[type] = new TtyCaps(*new MoveCache);
        std::string why;
        if (!caps[type]->load(TYPES[type], STDERR_FILENO, true, why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            std::abort();
        }
    }
    return *caps[type];
}

// Moves the rows top..bot of the screen by d (up when d > 0), blanks in.
void shift(SCRN_LOC *cells, int top, int bot, int d) {
    SCRN_LOC moved[SCREEN_CELLS];
    std::copy(cells, cells + SCREEN_CELLS, moved);
    for (int y = top; y <= bot; ++y)
        for (int x = 0; x < SCREEN_COLS; ++x) {
            int from = y + d;
            moved[y * SCREEN_COLS + x] =
                from >= top && from <= bot ? cells[from * SCREEN_COLS + x] : SCRN_LOC{' ', 0x07};
        }
    std::copy(moved, moved + SCREEN_CELLS, cells);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    int rows = 24 + (data[0] & 1);
    int type = (data[0] >> 1) % 3;
    int top = SCREEN_ROWS - rows;
    TtyUpdate update(caps_of(type));
    update.resize(rows, SCREEN_COLS);
    VtReplay term(rows, SCREEN_COLS);
    SCRN_LOC cells[SCREEN_CELLS];
    for (SCRN_LOC &c : cells)
        c = {' ', 0x07};
    int x = 0, y = 0;
    auto send = [&] {
        std::string bytes;
        update.encode(bytes, cells, x, y);
        term.feed(bytes);
        std::string wrong = term.differs(cells, top, x, y);
        if (!wrong.empty())
            std::fprintf(stderr, "on %s with %d rows: %s\n", TYPES[type], rows, wrong.c_str());
        FUZZ_CHECK(wrong.empty());
    };
    for (size_t i = 1; i + 4 <= size; i += 4) {
        const uint8_t *op = data + i;
        switch (op[0] % 4) {
        case 0: {
            int cx = op[1] % SCREEN_COLS, cy = op[2] % SCREEN_ROWS;
            for (int k = 0; k < 8 && cx + k < SCREEN_COLS; ++k)
                cells[cy * SCREEN_COLS + cx + k].CH = static_cast<uint8_t>(op[3] + k);
            break;
        }
        case 1: {
            int a = op[1] % SCREEN_ROWS, b = op[2] % SCREEN_ROWS;
            int d = op[3] % 9 - 4;
            shift(cells, a < b ? a : b, a < b ? b : a, d);
            break;
        }
        case 2:
            x = op[1] % SCREEN_COLS;
            y = op[2] % SCREEN_ROWS;
            cells[y * SCREEN_COLS + x].AT = op[3];
            break;
        default: send(); break;
        }
    }
    send();
    return 0;
}
