// Fuzz target: the console's line input and number input on arbitrary key
// streams, in the whole screen or a small window as the chooser uses.
//
// The first byte picks the window (bit 0) and whether the lines are read as
// lines or as numbers (bit 1); the rest are keys. A line never holds more
// than 126 characters nor a code below 32; the cursor never leaves the
// window; number input gives 0 and a value, or 106 and 0. Because number
// input takes its lines from line input, the same keys read as lines tell
// which line each number came from, and a plain decimal or hex word that
// fits in 32 bits must give its value.
//
// libFuzzer options: -max_len=1024
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crt.h"
#include "fuzzkeys.h"
#include "scripted.h"

namespace {

constexpr size_t MAX_LINE = 126;

// The chooser's window, or the whole screen.
void set_window(bool small, int &cols, int &rows) {
    if (small) {
        WINDOW(30, 9, 50, 21);
        cols = 21;
        rows = 13;
    } else {
        cols = 80;
        rows = 25;
    }
}

// The cursor lies inside the window.
void check_cursor(int cols, int rows) {
    FUZZ_CHECK(WHEREX() >= 1 && WHEREX() <= cols);
    FUZZ_CHECK(WHEREY() >= 1 && WHEREY() <= rows);
}

// Every line the keys give, read by line input until they run out.
std::vector<std::string> read_lines(bool small, const uint8_t *keys, size_t n) {
    ScriptedConsole c;
    int cols = 0, rows = 0;
    set_window(small, cols, rows);
    QUEUEKEYS(c.term, keys, n);
    std::vector<std::string> lines;
    try {
        for (;;) {
            std::string line = READLN();
            FUZZ_CHECK(line.size() <= MAX_LINE);
            for (unsigned char ch : line)
                FUZZ_CHECK(ch >= 32);
            check_cursor(cols, rows);
            lines.push_back(line);
        }
    } catch (const ScriptExhausted &) {}
    check_cursor(cols, rows);
    return lines;
}

// The first word of a line (codes above 32), or nothing for a blank line.
std::optional<std::string_view> first_word(std::string_view line) {
    size_t start = 0;
    while (start < line.size() && static_cast<uint8_t>(line[start]) <= 32)
        ++start;
    if (start == line.size())
        return std::nullopt;
    size_t end = start;
    while (end < line.size() && static_cast<uint8_t>(line[end]) > 32)
        ++end;
    return line.substr(start, end - start);
}

// What a word must give where the answer is beyond doubt: 106 for a word of
// the wrong shape, the value for "$" and up to 8 hex digits or a decimal
// within -2147483647..2147483647; nothing for the cases at the edges (a sign
// before "$", more hex digits, -2147483648).
struct Expect {
    bool known;
    int code;
    int32_t value;
};

Expect expected(std::string_view w) {
    const std::string_view original = w;
    bool negative = false;
    if (!w.empty() && (w[0] == '+' || w[0] == '-')) {
        negative = w[0] == '-';
        w.remove_prefix(1);
    }
    bool signedword = w.size() < original.size();
    bool hex = !w.empty() && w[0] == '$';
    std::string_view digits = hex ? w.substr(1) : w;
    if (digits.empty())
        return {true, 106, 0};
    uint64_t v = 0;
    for (char ch : digits) {
        int d = -1;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (hex && ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (hex && ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        if (d < 0)
            return {true, 106, 0};
        if (v <= 0xFFFFFFFFull)
            v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    }
    if (hex && signedword)
        return {false, 0, 0};  // whether a sign may lead "$" is left open
    if (hex && digits.size() <= 8) {
        uint32_t bits = static_cast<uint32_t>(v);
        return {true, 0, static_cast<int32_t>(negative ? 0u - bits : bits)};
    }
    if (!hex && v <= 2147483647u)
        return {true, 0, static_cast<int32_t>(negative ? -static_cast<int64_t>(v) : v)};
    return {false, 0, 0};
}

// Reads numbers from the keys and holds each against its line.
void read_numbers(bool small, const uint8_t *keys, size_t n) {
    std::vector<std::string> lines = read_lines(small, keys, n);
    ScriptedConsole c;
    int cols = 0, rows = 0;
    set_window(small, cols, rows);
    QUEUEKEYS(c.term, keys, n);
    size_t next = 0;
    try {
        for (;;) {
            int32_t value = 12345;
            int code = READINT(value);
            FUZZ_CHECK(code == 0 || (code == 106 && value == 0));
            check_cursor(cols, rows);
            while (next < lines.size() && !first_word(lines[next]))
                ++next;  // number input skips blank lines
            FUZZ_CHECK(next < lines.size());
            Expect e = expected(*first_word(lines[next++]));
            if (e.known) {
                FUZZ_CHECK(code == e.code);
                FUZZ_CHECK(value == e.value);
            }
        }
    } catch (const ScriptExhausted &) {}
    check_cursor(cols, rows);
}

}  // namespace

// One input: the mode byte, then keys.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    bool small = data[0] & 1;
    if (data[0] & 2)
        read_numbers(small, data + 1, size - 1);
    else
        read_lines(small, data + 1, size - 1);
    return 0;
}
