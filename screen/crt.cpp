// The console: cursor, window, writing, scrolling and input over the cell
// store. The terminal behind it only ever sees whole frames.
#include "crt.h"

#include <cstdio>

#include "halt.h"

SCRN_LOC VIDEOBUF[SCREEN_CELLS];
uint8_t TEXTATTR = 0x07;

static Terminal *term = nullptr;
static Clock *clock_ = nullptr;
// Window and cursor, absolute and 0-based; the window is inclusive.
static int winx1 = 0, winy1 = 0, winx2 = SCREEN_COLS - 1, winy2 = SCREEN_ROWS - 1;
static int curx = 0, cury = 0;
static bool dirty = true;
static int pendingscan = -1;    // second half of an extended key
static std::string lastline;    // the previous input line, for Ctrl-D/F

constexpr size_t MAXLINE = 126;

// The terminal's restore, the first exit procedure and so the last to run.
static void restore_terminal() {
    if (term != nullptr)
        term->restore();
}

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
    pendingscan = -1;
    lastline.clear();
    CLEAREXITPROCS();
    ADDEXITPROC(restore_terminal);
}

void CRT_TOUCH() { dirty = true; }

void CRT_FLUSH() {
    if (dirty && term != nullptr) {
        dirty = false;
        term->present(VIDEOBUF, curx, cury);
    }
}

void GOTOXY(int x, int y) {
    if (x < 1 || y < 1 || winx1 + x - 1 > winx2 || winy1 + y - 1 > winy2)
        return;
    curx = winx1 + x - 1;
    cury = winy1 + y - 1;
    dirty = true;
}

int WHEREX() { return curx - winx1 + 1; }
int WHEREY() { return cury - winy1 + 1; }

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
    case 10:
        line_feed();
        break;
    case 13:
        curx = winx1;
        break;
    default:
        put_glyph(b);
    }
    dirty = true;
}

static void put_padded(std::string_view text, int width) {
    for (int pad = width - static_cast<int>(text.size()); pad > 0; --pad)
        put_byte(' ');
    for (char c : text)
        put_byte(static_cast<uint8_t>(c));
}

void WRITE(std::string_view text, int width) {
    CHECKBREAK();
    put_padded(text, width);
}

void WRITECHAR(uint8_t ch, int width) {
    char c = static_cast<char>(ch);
    WRITE(std::string_view(&c, 1), width);
}

void WRITEINT(int32_t value, int width) {
    char digits[16];
    int n = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
    WRITE(std::string_view(digits, static_cast<size_t>(n)), width);
}

void WRITEGLYPHS(std::string_view text, int width) {
    CHECKBREAK();
    for (int pad = width - static_cast<int>(text.size()); pad > 0; --pad)
        put_glyph(' ');
    for (char c : text)
        put_glyph(static_cast<uint8_t>(c));
}

void WRITELN() {
    CHECKBREAK();
    put_byte(13);
    put_byte(10);
}

uint8_t READKEY() {
    CHECKBREAK();
    if (pendingscan >= 0) {
        uint8_t scan = static_cast<uint8_t>(pendingscan);
        pendingscan = -1;
        return scan;
    }
    CRT_FLUSH();
    for (;;) {
        int k = term->waitkey();
        if (k == KEY_WOKEN) {
            CHECKBREAK();
            continue;
        }
        if (k & KEY_EXT) {
            pendingscan = k & 0xFF;
            return 0;
        }
        return static_cast<uint8_t>(k);
    }
}

// Line input's erase of one character: back, blank, back.
static void erase_one(std::string &line) {
    line.pop_back();
    put_byte(8);
    put_byte(' ');
    put_byte(8);
}

static void append_one(std::string &line, uint8_t ch) {
    if (line.size() < MAXLINE) {
        line += static_cast<char>(ch);
        put_byte(ch);
    }
}

std::string READLN() {
    std::string line;
    for (;;) {
        uint8_t k = READKEY();
        switch (k) {
        case 0:  // an extended key: no editing key, both halves dropped
            READKEY();
            break;
        case 13:
            WRITELN();
            lastline = line;
            return line;
        case 8:
        case 19:  // Ctrl-S
            if (!line.empty())
                erase_one(line);
            break;
        case 27:
        case 1:  // Ctrl-A
            while (!line.empty())
                erase_one(line);
            break;
        case 4:  // Ctrl-D: one more character of the previous line
            if (line.size() < lastline.size())
                append_one(line, static_cast<uint8_t>(lastline[line.size()]));
            break;
        case 6:  // Ctrl-F: the rest of the previous line
            while (line.size() < lastline.size() && line.size() < MAXLINE)
                append_one(line, static_cast<uint8_t>(lastline[line.size()]));
            break;
        default:
            if (k >= 32)
                append_one(line, k);
        }
        CHECKBREAK();
    }
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool NUMBERWORD(std::string_view w, int32_t &value) {
    size_t i = 0;
    bool negative = false;
    if (i < w.size() && (w[i] == '+' || w[i] == '-'))
        negative = w[i++] == '-';
    bool hex = i < w.size() && w[i] == '$';
    if (hex)
        ++i;
    if (i >= w.size())
        return false;
    uint64_t v = 0;
    for (size_t digits = 0; i < w.size(); ++i, ++digits) {
        int d = hex ? hex_value(w[i]) : (w[i] >= '0' && w[i] <= '9' ? w[i] - '0' : -1);
        if (d < 0 || (hex && digits >= 8))
            return false;
        v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        if (!hex && v > 2147483647u)
            return false;
    }
    uint32_t bits = static_cast<uint32_t>(v);
    value = static_cast<int32_t>(negative ? 0u - bits : bits);
    return true;
}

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

void DELAY(unsigned ms) {
    CRT_FLUSH();
    clock_->delay(ms);
}

void SOUND(unsigned hz) {
    if (hz <= 18)
        return;
    CRT_FLUSH();
    if (term != nullptr)
        term->tone(hz);
}

void NOSOUND() {
    if (term != nullptr)
        term->tone(0);
}
