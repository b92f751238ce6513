// The key codes the console hands out, as a PC keyboard gives them: a plain
// key is its code page 437 code (0 to 255); an extended key is KEY_EXT plus
// its scan code. The decoder's table maps every key a terminal sends to one
// of these, and the picker and the dialogs read them.
#pragma once
#include <cstdint>

constexpr int KEY_EXT = 0x100;

// The codes of plain keys the decoder names; every other plain key is the
// character typed, the keypad's digits and signs among them, as the PC's
// keypad types them. (ncurses owns the KEY_ names of these.)
constexpr int CODE_CTRLC = 3;  // a plain key wherever a key is read
constexpr int CODE_BACKSPACE = 8;
constexpr int CODE_ENTER = 13;
constexpr int CODE_ESC = 27;

// PC scan codes of the extended keys: plain, then with Shift, Ctrl and Alt
// where the PC gives those a code of their own.
// clang-format off
enum : uint8_t {
    SCAN_BACKTAB = 0x0F,  // Shift-Tab
    SCAN_F1 = 0x3B, SCAN_F2 = 0x3C, SCAN_F3 = 0x3D, SCAN_F4 = 0x3E, SCAN_F5 = 0x3F,
    SCAN_F6 = 0x40, SCAN_F7 = 0x41, SCAN_F8 = 0x42, SCAN_F9 = 0x43, SCAN_F10 = 0x44,
    SCAN_HOME = 0x47, SCAN_UP = 0x48, SCAN_PGUP = 0x49, SCAN_LEFT = 0x4B, SCAN_RIGHT = 0x4D,
    SCAN_END = 0x4F, SCAN_DOWN = 0x50, SCAN_PGDN = 0x51, SCAN_INS = 0x52, SCAN_DEL = 0x53,
    SCAN_F11 = 0x85, SCAN_F12 = 0x86,

    SCAN_SHIFT_F1 = 0x54, SCAN_SHIFT_F2 = 0x55, SCAN_SHIFT_F3 = 0x56, SCAN_SHIFT_F4 = 0x57,
    SCAN_SHIFT_F5 = 0x58, SCAN_SHIFT_F6 = 0x59, SCAN_SHIFT_F7 = 0x5A, SCAN_SHIFT_F8 = 0x5B,
    SCAN_SHIFT_F9 = 0x5C, SCAN_SHIFT_F10 = 0x5D, SCAN_SHIFT_F11 = 0x87, SCAN_SHIFT_F12 = 0x88,

    SCAN_CTRL_F1 = 0x5E, SCAN_CTRL_F2 = 0x5F, SCAN_CTRL_F3 = 0x60, SCAN_CTRL_F4 = 0x61,
    SCAN_CTRL_F5 = 0x62, SCAN_CTRL_F6 = 0x63, SCAN_CTRL_F7 = 0x64, SCAN_CTRL_F8 = 0x65,
    SCAN_CTRL_F9 = 0x66, SCAN_CTRL_F10 = 0x67, SCAN_CTRL_F11 = 0x89, SCAN_CTRL_F12 = 0x8A,
    SCAN_CTRL_LEFT = 0x73, SCAN_CTRL_RIGHT = 0x74, SCAN_CTRL_END = 0x75, SCAN_CTRL_PGDN = 0x76,
    SCAN_CTRL_HOME = 0x77, SCAN_CTRL_PGUP = 0x84, SCAN_CTRL_UP = 0x8D, SCAN_CTRL_DOWN = 0x91,
    SCAN_CTRL_INS = 0x92, SCAN_CTRL_DEL = 0x93,

    SCAN_ALT_F1 = 0x68, SCAN_ALT_F2 = 0x69, SCAN_ALT_F3 = 0x6A, SCAN_ALT_F4 = 0x6B,
    SCAN_ALT_F5 = 0x6C, SCAN_ALT_F6 = 0x6D, SCAN_ALT_F7 = 0x6E, SCAN_ALT_F8 = 0x6F,
    SCAN_ALT_F9 = 0x70, SCAN_ALT_F10 = 0x71, SCAN_ALT_F11 = 0x8B, SCAN_ALT_F12 = 0x8C,
    SCAN_ALT_HOME = 0x97, SCAN_ALT_UP = 0x98, SCAN_ALT_PGUP = 0x99, SCAN_ALT_LEFT = 0x9B,
    SCAN_ALT_RIGHT = 0x9D, SCAN_ALT_END = 0x9F, SCAN_ALT_DOWN = 0xA0, SCAN_ALT_PGDN = 0xA1,
    SCAN_ALT_INS = 0xA2, SCAN_ALT_DEL = 0xA3,
};
// clang-format on

// The PC's Ctrl-2, which a terminal sends as NUL: extended, scan code 3.
constexpr uint8_t SCAN_NUL = 0x03;
