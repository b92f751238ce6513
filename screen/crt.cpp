// The console: cursor, window, writing, scrolling and input over the cell
// store. The terminal behind it only ever sees whole updates.
//
// The window and cursor model:
// - VIDEOBUF is the absolute cell store, 80x25, row by row, 0-based.
// - The window and the cursor are kept here in those absolute 0-based
//   coordinates: the window as an inclusive rectangle winx1..winx2 by
//   winy1..winy2, the cursor as (curx, cury), always inside the window.
// - The calls speak 1-based window coordinates: GOTOXY(1, 1) is the window's
//   top left, WHEREX() is curx - winx1 + 1. A place outside the window is
//   ignored, as is a window that does not fit the screen.
// - A glyph written in the window's last column wraps the cursor to the next
//   row; a line feed on the window's last row scrolls the window alone.
// - READKEY gives an extended key in two calls: 0, then its scan code, which
//   waits in pending_scan and is given by the next call without a wait.
// - Writes change VIDEOBUF and mark it dirty; the whole store goes to the
//   terminal (which sends only what changed) at the next wait: a key read, a
//   delay, a tone or a bell. A key read with a key already waiting sends
//   nothing: the keys that came together are carried out first. A stop does
//   not send it: the terminal is given back as found, so an unsent update
//   would not be seen anyway.
#include "crt.h"

#include <algorithm>
#include <cstdio>

#include "halt.h"
#include "numberword.h"

SCRN_LOC VIDEOBUF[SCREEN_CELLS];
uint8_t TEXTATTR = 0x07;

static Terminal *term = nullptr;
static Clock *clock_ = nullptr;
// Window and cursor, absolute and 0-based; the window is inclusive.
static int winx1 = 0, winy1 = 0, winx2 = SCREEN_COLS - 1, winy2 = SCREEN_ROWS - 1;
static int curx = 0, cury = 0;
static bool dirty = true;
static int pending_scan = -1;  // second half of an extended key
static int ahead = -1;         // a whole key NEXTKEY took, for the next read
static std::string last_line;  // the previous input line, for Ctrl-D/F

constexpr size_t MAX_LINE = 126;

// The terminal's restore, the first exit procedure and so the last to run.
static void restore_terminal() {
    if (term != nullptr)
        term->restore();
}

// Binds the console to its terminal and clock and resets it to start-up.
void CRT_INIT(Terminal *t, Clock *c) {
    term = t;
    clock_ = c;
    for (SCRN_LOC &cell : VIDEOBUF)
        cell = {' ', 0x07};
    winx1 = winy1 = 0;
    winx2 = SCREEN_COLS - 1;
    winy2 = SCREEN_ROWS - 1;
    curx = cury = 0;
    TEXTATTR = VIDEOBUF[0].AT & 0x7F;
    dirty = true;
    pending_scan = -1;
    ahead = -1;
    last_line.clear();
    ADDEXITPROC(restore_terminal);
}

// Marks the store as to be sent.
void CRT_TOUCH() { dirty = true; }

// Sends the store and the cursor if anything changed since the last send.
void CRT_FLUSH() {
    if (dirty && term != nullptr) {
        dirty = false;
        term->present(VIDEOBUF, curx, cury);
    }
}

// Window (x, y) to absolute, checked against the window's far edges.
void GOTOXY(int x, int y) {
    if (x < 1 || y < 1 || winx1 + x - 1 > winx2 || winy1 + y - 1 > winy2)
        return;
    curx = winx1 + x - 1;
    cury = winy1 + y - 1;
    dirty = true;
}

// The cursor's absolute column as a window column.
int WHEREX() { return curx - winx1 + 1; }
// The cursor's absolute row as a window row.
int WHEREY() { return cury - winy1 + 1; }

// Takes a 1-based screen rectangle as the window and homes the cursor in it.
void WINDOW(int x1, int y1, int x2, int y2) {
    if (x1 < 1 || x1 > x2 || x2 > SCREEN_COLS || y1 < 1 || y1 > y2 || y2 > SCREEN_ROWS)
        return;
    winx1 = x1 - 1;
    winy1 = y1 - 1;
    winx2 = x2 - 1;
    winy2 = y2 - 1;
    curx = winx1;
    cury = winy1;
    dirty = true;
}

// Blanks columns winx1..winx2 of one absolute row.
static void blank_row(int y) {
    for (int x = winx1; x <= winx2; ++x)
        VIDEOBUF[y * SCREEN_COLS + x] = {' ', TEXTATTR};
}

// Blanks every row of the window and homes the cursor.
void CLRSCR() {
    for (int y = winy1; y <= winy2; ++y)
        blank_row(y);
    curx = winx1;
    cury = winy1;
    dirty = true;
}

// Moves the window's rows up by one and blanks its last row.
static void scroll_window() {
    for (int y = winy1; y < winy2; ++y)
        for (int x = winx1; x <= winx2; ++x)
            VIDEOBUF[y * SCREEN_COLS + x] = VIDEOBUF[(y + 1) * SCREEN_COLS + x];
    blank_row(winy2);
}

// Moves the cursor down a row, scrolling the window on its last row.
static void line_feed() {
    if (cury < winy2)
        ++cury;
    else
        scroll_window();
}

// Puts one glyph at the cursor and advances it, wrapping and scrolling.
static void put_glyph(uint8_t b) {
    VIDEOBUF[cury * SCREEN_COLS + curx] = {b, TEXTATTR};
    if (curx < winx2) {
        ++curx;
    } else {
        curx = winx1;
        line_feed();
    }
    dirty = true;
}

// Writes one byte: 7, 8, 10 and 13 act, every other byte is a glyph.
static void put_byte(uint8_t b) {
    switch (b) {
    case 7:
        CRT_FLUSH();
        if (term != nullptr)
            term->bell();
        return;
    case 8:
        if (curx > winx1)
            --curx;
        break;
    case 10: line_feed(); break;
    case 13: curx = winx1; break;
    default: put_glyph(b);
    }
    dirty = true;
}

// Writes width minus the text's length blanks (if any), then the text.
static void put_padded(std::string_view text, int width) {
    for (int pad = width - static_cast<int>(text.size()); pad > 0; --pad)
        put_byte(' ');
    for (char c : text)
        put_byte(static_cast<uint8_t>(c));
}

// Checks for a break, then writes the text padded to width.
void WRITE(std::string_view text, int width) {
    CHECKBREAK();
    put_padded(text, width);
}

void WRITECHAR(uint8_t ch, int width) {
    char c = static_cast<char>(ch);
    WRITE(std::string_view(&c, 1), width);
}

// The number's decimal digits, with a minus sign when negative; made by
// hand, as the list's numbers are written for every key of a paste.
void WRITEINT(int32_t value, int width) {
    char digits[12];
    char *end = digits + sizeof digits, *p = end;
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--p = '-';
    WRITE(std::string_view(p, static_cast<size_t>(end - p)), width);
}

// put_glyph for every byte, so that none reaches put_byte's actions; the
// cells before the window's last column taken a run at a time.
void WRITEGLYPHS(std::string_view text, int width) {
    CHECKBREAK();
    for (int pad = width - static_cast<int>(text.size()); pad > 0; --pad)
        put_glyph(' ');
    for (size_t i = 0; i < text.size();) {
        size_t run = std::min(text.size() - i, static_cast<size_t>(winx2 - curx));
        SCRN_LOC *cell = VIDEOBUF + cury * SCREEN_COLS + curx;
        for (size_t k = 0; k < run; ++k)
            cell[k] = {static_cast<uint8_t>(text[i + k]), TEXTATTR};
        curx += static_cast<int>(run);
        i += run;
        dirty = dirty || run > 0;
        if (i < text.size())
            put_glyph(static_cast<uint8_t>(text[i++]));  // the last column, which wraps
    }
}

// Checks for a break, then writes CR LF.
void WRITELN() {
    CHECKBREAK();
    put_byte(13);
    put_byte(10);
}

// Gives a held scan code at once, else waits for one whole key; the update
// is sent first unless a key is already waiting, so that keys typed
// together (a paste) are all carried out before one update shows them. A
// wake-up by a signal only checks for a break and waits on.
int READWHOLEKEY() {
    CHECKBREAK();
    if (pending_scan >= 0) {
        int scan = pending_scan;
        pending_scan = -1;
        return KEY_EXT | scan;
    }
    if (ahead >= 0) {
        int k = ahead;
        ahead = -1;
        return k;
    }
    if (!term->key_waiting())
        CRT_FLUSH();
    for (;;) {
        int k = term->waitkey();
        if (k == KEY_WOKEN) {
            CHECKBREAK();
            continue;
        }
        return k;
    }
}

// Takes the key that waits, if one does, to be given by the next read; a
// scan code READKEY still holds is that key already.
int NEXTKEY() {
    if (pending_scan >= 0)
        return KEY_EXT | pending_scan;
    while (ahead < 0 && term->key_waiting()) {
        int k = term->waitkey();
        if (k == KEY_WOKEN)
            CHECKBREAK();
        else
            ahead = k;
    }
    return ahead;
}

// The terminal's own answer; none without a terminal.
bool CTRLCTYPED() { return term != nullptr && term->ctrlc_typed(); }

// A key in the PC's two steps: an extended key gives 0 now and its scan code
// at the next call.
uint8_t READKEY() {
    if (pending_scan >= 0) {
        CHECKBREAK();
        uint8_t scan = static_cast<uint8_t>(pending_scan);
        pending_scan = -1;
        return scan;
    }
    int k = READWHOLEKEY();
    if (k & KEY_EXT) {
        pending_scan = k & 0xFF;
        return 0;
    }
    return static_cast<uint8_t>(k);
}

// Line input's erase of one character: back, blank, back.
static void erase_one(std::string &line) {
    line.pop_back();
    put_byte(8);
    put_byte(' ');
    put_byte(8);
}

// Line input's echo of one character, while the line has room.
static void append_one(std::string &line, uint8_t ch) {
    if (line.size() < MAX_LINE) {
        line += static_cast<char>(ch);
        put_byte(ch);
    }
}

// Reads keys until Enter, editing the line as it goes; the line is kept for
// Ctrl-D and Ctrl-F of the next one.
std::string READLN() {
    std::string line;
    for (;;) {
        int k = READWHOLEKEY();
        switch (k) {
        case CODE_ENTER:
            WRITELN();
            last_line = line;
            return line;
        case CODE_BACKSPACE:
        case 19:  // Ctrl-S
            if (!line.empty())
                erase_one(line);
            break;
        case CODE_ESC:
        case 1:  // Ctrl-A
            while (!line.empty())
                erase_one(line);
            break;
        case 4:  // Ctrl-D: one more character of the previous line
            if (line.size() < last_line.size())
                append_one(line, static_cast<uint8_t>(last_line[line.size()]));
            break;
        case 6:  // Ctrl-F: the rest of the previous line
            while (line.size() < last_line.size() && line.size() < MAX_LINE)
                append_one(line, static_cast<uint8_t>(last_line[line.size()]));
            break;
        default:  // an extended key is no editing key: dropped whole
            if (k >= 32 && k < KEY_EXT)
                append_one(line, static_cast<uint8_t>(k));
        }
        CHECKBREAK();
    }
}

// Reads lines until one is not blank, then takes its first word as a number.
int READINT(int32_t &value) {
    for (;;) {
        std::string line = READLN();
        size_t start = 0;
        while (start < line.size() && static_cast<uint8_t>(line[start]) <= 32)
            ++start;
        if (start == line.size())
            continue;  // empty lines are skipped
        size_t end = start;
        while (end < line.size() && static_cast<uint8_t>(line[end]) > 32)
            ++end;
        if (NUMBERWORD(std::string_view(line).substr(start, end - start), value))
            return 0;
        value = 0;
        return 106;
    }
}

// Sends the update, then lets the clock wait.
void DELAY(unsigned ms) {
    CRT_FLUSH();
    clock_->delay(ms);
}

void SHOWAFTER(unsigned ms) {
    if (dirty && term != nullptr)
        term->prepare(VIDEOBUF, curx, cury);
    clock_->delay(ms);
    CRT_FLUSH();
}

// Sends the update, then starts the tone; too low a pitch gives none.
void SOUND(unsigned hz) {
    if (hz <= 18)
        return;
    CRT_FLUSH();
    if (term != nullptr)
        term->tone(hz);
}

// Ends the tone, if there is a terminal to end it on.
void NOSOUND() {
    if (term != nullptr)
        term->tone(0);
}
