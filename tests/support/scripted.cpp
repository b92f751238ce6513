/*
 * Feeds the console queued key codes in place of a keyboard and reads what it drew back out of
 * VIDEOBUF as UTF-8.
 */
#include "scripted.h"

#include "cp437.h"
#include "halt.h"
#include "scrnstk.h"

void ScriptTerm::present(const SCRN_LOC *, int, int) { ++presents; }

int ScriptTerm::waitkey() {
    if (keys.empty())
        throw ScriptExhausted();
    int k = keys.front();
    keys.pop_front();
    return k;
}

ScriptedConsole::ScriptedConsole() {
    BREAKPENDING = 0;
    CLEAREXITPROCS();  // the parts a test starts register again
    CRT_INIT(&term, &clock);
    // Saved screens fill slots 0 to SCRN_DEEP - 1, so the depth drops before the delete: from 2,
    // slots 1 and 0 are freed.
    while (SCRN_DEEP > 0) {
        --SCRN_DEEP;
        delete VIRTUALSCREEN[SCRN_DEEP];
        VIRTUALSCREEN[SCRN_DEEP] = nullptr;
    }
    VIDSEG();
}

void ScriptedConsole::type(std::string_view utf8) {
    for (unsigned char c : TOCP437(utf8))
        term.keys.push_back(c);
}

void ScriptedConsole::key(int code) { term.keys.push_back(code); }

void ScriptedConsole::ext(uint8_t scan) { term.keys.push_back(KEY_EXT | scan); }

std::string ScriptedConsole::text(int x, int y, int n) {
    std::string bytes;
    // Cells are stored row after row: with 80 columns (1, 2) is index 80, and an n past the row's
    // end reads on into the next row.
    for (int i = 0; i < n; ++i)
        bytes += static_cast<char>(VIDEOBUF[(y - 1) * SCREEN_COLS + (x - 1) + i].CH);
    return FROMCP437(bytes);
}

std::string ScriptedConsole::row(int y) { return text(1, y, SCREEN_COLS); }

std::string ScriptedConsole::screen() {
    std::string s;
    for (int y = 1; y <= SCREEN_ROWS; ++y) {
        s += row(y);
        if (y < SCREEN_ROWS)
            s += '\n';
    }
    return s;
}
