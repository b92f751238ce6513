// Fuzz target: the picker loop with the search and the tag file chooser, on
// arbitrary terminal input over the scripted console and a directory of tag
// files made once (an ordinary file, an empty one, one of 150 long lines,
// one full of control bytes, and entries the chooser must pass over).
//
// The first byte picks the tag file loaded at the start, the next four the
// random generator's state; the rest are the raw bytes a terminal sends,
// taken through the program's key decoder one byte at a time, as the real
// terminal reads them, on the console's virtual clock (so that a lone Esc
// settles when the input ends). Checked throughout:
// - every key event the decoder gives is a code page 437 code or an
//   extended key's scan code;
// - the bytes give the same key events fed a byte at a time, a millisecond
//   apart (within the Esc delay), as fed whole: no sequence depends on how
//   its bytes were split into reads;
// - whenever the picker waits for a key (the cursor on the legend's "__"),
//   the screen stack holds one screen and the list shows twenty consecutive
//   numbers from a top of at least 1, so that no slot past 99 is shown;
// - the cursor the terminal is given always lies on the 80x25 screen (the
//   cell store itself is a fixed array, so a cell written outside it is a
//   buffer overflow the address sanitizer reports);
// - the store keeps its invariant, and the picker returns only with
//   0 <= NUM <= the count of the tag file last loaded.
//
// libFuzzer options: -max_len=1024
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cells.h"
#include "fuzzkeys.h"
#include "keydecode.h"
#include "picker.h"
#include "scripted.h"
#include "scrnstk.h"
#include "testfiles.h"
#include "wrenlet.h"

namespace {

const char *const FILES[] = {"WRENLET.TAG", "EMPTY.TAG", "MANY.TAG", "odd.tag"};
constexpr int NUMFILES = sizeof FILES / sizeof FILES[0];

std::string fixture;  // the directory of tag files

// Removes the directory of tag files at the end of the run.
void remove_fixture() {
    std::error_code ec;
    std::filesystem::remove_all(fixture, ec);
}

// The directory of tag files, made once (in memory where the system has a
// memory file system); the run stays in it.
void make_fixture() {
    char shm[] = "/dev/shm/wrenlet-fuzz-picker-XXXXXX";
    char tmp[] = "/tmp/wrenlet-fuzz-picker-XXXXXX";
    const char *dir = mkdtemp(shm);
    if (dir == nullptr)
        dir = mkdtemp(tmp);
    FUZZ_CHECK(dir != nullptr);
    FUZZ_CHECK(chdir(dir) == 0);
    fixture = dir;
    atexit(remove_fixture);
    std::string plain, many;
    for (int i = 1; i <= 37; ++i)
        plain += "Tagline number " + std::to_string(i) + ", a word or two\r\n";
    for (int i = 1; i <= 150; ++i)
        many += std::string(70, static_cast<char>('A' + i % 26)) + std::to_string(i) + "\r\n";
    write_file("WRENLET.TAG", plain);
    write_file("EMPTY.TAG", "");
    write_file("MANY.TAG", many);
    write_file("odd.tag", std::string("bell\a back\b tab\t nul\0 esc\x1b[2J lf\nhi\r\n\r\n", 37) +
                              "\xff\xfe\xc3(\r\nlast\x1a"
                              "after the end\r\n");
    write_file("TOOLONGNAME.TAG", "not an 8.3 name\r\n");
    write_file(".HIDDEN.TAG", "hidden\r\n");
    mkdir("DIR.TAG", 0755);
}

// The loaded count: slots 1 to N at 60 characters, the rest empty.
int store_count(const SIGARRAY &s) {
    int n = 0;
    while (n < MAXSIGS && s[n + 1].LEN == SIGLEN)
        ++n;
    for (int k = n + 1; k <= MAXSIGS; ++k)
        FUZZ_CHECK(s[k].LEN == 0);
    return n;
}

// The number shown at columns 6 and 7 of a list row, or -1.
int row_number(int row) {
    const SCRN_LOC *cell = &VIDEOBUF[(row - 1) * SCREEN_COLS + 5];
    int v = 0;
    bool digit = false;
    for (int i = 0; i < 2; ++i) {
        if (cell[i].CH >= '0' && cell[i].CH <= '9') {
            v = v * 10 + (cell[i].CH - '0');
            digit = true;
        } else if (cell[i].CH != ' ' || digit) {
            return -1;
        }
    }
    return digit ? v : -1;
}

// The scripted terminal on raw bytes, checking the picker each time it waits.
struct CheckedTerm : ScriptTerm {
    int curx = 0, cury = 0;
    KeyDecoder decoder;
    const uint8_t *bytes = nullptr;
    size_t left = 0;
    const VirtualClock *clock = nullptr;

    // The cursor the console shows stays on the screen.
    void present(const SCRN_LOC *cells, int x, int y) override {
        FUZZ_CHECK(x >= 0 && x < SCREEN_COLS && y >= 0 && y < SCREEN_ROWS);
        curx = x;
        cury = y;
        ScriptTerm::present(cells, x, y);
    }
    // At the picker's own key wait: one saved screen, a sound list top.
    int waitkey() override {
        if (cury == 23 && (curx == 64 || curx == 65)) {
            FUZZ_CHECK(SCRN_DEEP == 1);
            int top = row_number(2);
            FUZZ_CHECK(top >= 1 && top <= MAXSIGS - 19);
            for (int row = 3; row <= 21; ++row)
                FUZZ_CHECK(row_number(row) == top + row - 2);
        }
        return next_key();
    }
    // The next key event from the bytes, read one at a time as the real
    // terminal reads them: until a key is ready and nothing read is left half
    // decoded (or no byte is left); once they run out, what waits settles,
    // then the script ends.
    int next_key() {
        const int64_t now = static_cast<int64_t>(clock->now);
        while (left > 0 && (!decoder.ready() || decoder.deadline() >= 0)) {
            decoder.feed(std::string_view(reinterpret_cast<const char *>(bytes), 1), now);
            ++bytes;
            --left;
        }
        if (left == 0)
            decoder.expire(now + SEQ_STALL_MS);
        int k;
        if (!decoder.next(k))
            throw ScriptExhausted();
        FUZZ_CHECK((k >= 0 && k <= 0xFF) || (k & ~0xFF) == KEY_EXT);
        return k;
    }
};

// The key events of the bytes fed in pieces of `piece` bytes, each piece a
// millisecond after the one before, settled at the end.
std::vector<int> decode_all(const uint8_t *data, size_t size, size_t piece) {
    KeyDecoder d;
    std::vector<int> events;
    int k;
    int64_t now = 0;
    for (size_t i = 0; i < size; i += piece, ++now) {
        size_t n = size - i < piece ? size - i : piece;
        d.feed(std::string_view(reinterpret_cast<const char *>(data + i), n), now);
        while (d.next(k))
            events.push_back(k);
    }
    d.expire(now + SEQ_STALL_MS);
    while (d.next(k))
        events.push_back(k);
    return events;
}

}  // namespace

// One input: file choice, random state, keys.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        make_fixture();
        ready = true;
    }
    if (size < 5)
        return 0;
    FUZZ_CHECK(decode_all(data + 5, size - 5, size) == decode_all(data + 5, size - 5, 1));
    ScriptedConsole c;
    CheckedTerm term;
    CRT_INIT(&term, &c.clock);
    term.bytes = data + 5;
    term.left = size - 5;
    term.clock = &c.clock;
    RANDSTATE = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                static_cast<uint32_t>(data[3]) << 16 | static_cast<uint32_t>(data[4]) << 24;
    PORT = 1;
    BAUD = 2400;

    // As the main flow does: the caller's screen saved, a tag file loaded.
    PUSHSCREEN();
    LOADSIGS(SIGS, NUMSIGS, FILES[data[0] % NUMFILES]);
    try {
        PICKSIG(PORT, BAUD, SIGS, NUMSIGS, NUM);
    } catch (const ScriptExhausted &) {
        store_count(SIGS);
        return 0;
    }
    FUZZ_CHECK(SCRN_DEEP == 1);
    FUZZ_CHECK(NUM >= 0 && NUM <= store_count(SIGS));
    return 0;
}
