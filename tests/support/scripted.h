// A scripted terminal and a virtual clock for driving the console in unit
// tests: keys come from a queue, delays take no time and are recorded, and a
// test whose script runs out of keys fails instead of hanging.
#pragma once
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crt.h"

// Thrown by a key read when the script has no keys left.
struct ScriptExhausted : std::runtime_error {
    ScriptExhausted() : std::runtime_error("the key script ran out") {}
};

struct ScriptTerm : Terminal {
    std::deque<int> keys;         // pending key events
    int bells = 0;                // bells rung
    std::vector<unsigned> tones;  // tone starts and ends (0), in order
    int presents = 0;             // updates of the terminal
    int prepares = 0;             // updates made ready ahead of a pause
    bool restored = false;
    int ctrlcasks = 0;  // times a load asked for a Ctrl-C typed
    int ctrlcat = 0;    // the ask that finds one typed; 0 none

    void present(const SCRN_LOC *cells, int x, int y) override;
    void prepare(const SCRN_LOC *, int, int) override { ++prepares; }
    int waitkey() override;
    bool key_waiting() override { return !keys.empty(); }
    void bell() override { ++bells; }
    void tone(unsigned hz) override { tones.push_back(hz); }
    void restore() override { restored = true; }
    bool ctrlc_typed() override { return ++ctrlcasks == ctrlcat; }
};

struct VirtualClock : Clock {
    uint64_t now = 0;              // milliseconds passed
    std::vector<unsigned> delays;  // every delay, in order
    void delay(unsigned ms) override {
        now += ms;
        delays.push_back(ms);
    }
};

// A console on a fresh scripted terminal and clock: everything the program
// keeps between calls is reset (console, screen stack, stop path).
struct ScriptedConsole {
    ScriptTerm term;
    VirtualClock clock;
    ScriptedConsole();

    // Queue typed text: UTF-8, each character as its code page 437 key.
    void type(std::string_view utf8);
    // Queue one plain key by code (13 Enter, 27 Esc, 8 Backspace...).
    void key(int code);
    // Queue one extended key by scan code (SCAN_PGDN...).
    void ext(uint8_t scan);

    // Row 1 to 25 of the screen as UTF-8 glyphs (80 characters).
    static std::string row(int y);
    // The whole screen, 25 rows joined by newlines.
    static std::string screen();
    // Text of the cells from (x, y), 1-based absolute, n cells, as UTF-8.
    static std::string text(int x, int y, int n);
};
