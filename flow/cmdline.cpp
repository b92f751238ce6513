// The command line's words and numbers, and the port it opens.
#include "cmdline.h"

#include "async.h"

namespace {
int ARGC = 0;
char **ARGV = nullptr;

// Word characters: everything above a blank, bytes past 127 included.
bool wordchar(char c) { return static_cast<unsigned char>(c) > 32; }

// A hex digit's value, or -1.
int hexdigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Decimal digits, the whole text, magnitude at most 2147483647.
bool decimal(std::string_view s, uint32_t &value) {
    if (s.empty())
        return false;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
        if (v > 2147483647u)
            return false;
    }
    value = v;
    return true;
}

// "$" and one to eight hex digits, the whole text, as 32 bits.
bool hex(std::string_view s, uint32_t &value) {
    if (s.size() < 2 || s.size() > 9 || s[0] != '$')
        return false;
    uint32_t v = 0;
    for (char c : s.substr(1)) {
        int d = hexdigit(c);
        if (d < 0)
            return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    value = v;
    return true;
}
}  // namespace

// Keeps the arguments after the program's name.
void SETCMDLINE(int argc, char **argv) {
    ARGC = argc > 1 ? argc - 1 : 0;
    ARGV = argc > 1 ? argv + 1 : nullptr;
}

// The n-th word; arguments meet at a blank, so no word spans two of them.
std::string_view CMDWORD(int n) {
    for (int a = 0; a < ARGC; ++a) {
        std::string_view arg = ARGV[a];
        size_t i = 0;
        while (i < arg.size()) {
            while (i < arg.size() && !wordchar(arg[i]))
                ++i;
            size_t start = i;
            while (i < arg.size() && wordchar(arg[i]))
                ++i;
            if (i > start && --n == 0)
                return arg.substr(start, i - start);
        }
    }
    return {};
}

// The number conversion: leading blanks, a sign, decimal or "$" hex.
int32_t WORDVALUE(std::string_view word) {
    while (!word.empty() && word.front() == ' ')
        word.remove_prefix(1);
    bool negative = false;
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
        negative = word.front() == '-';
        word.remove_prefix(1);
    }
    uint32_t v = 0;
    if (!decimal(word, v) && !hex(word, v))
        return 0;
    return static_cast<int32_t>(negative ? 0u - v : v);
}

// The first two words, cut to their fields without a range check.
void READPARAMS(uint8_t &PORT, uint16_t &BAUD) {
    BAUD = static_cast<uint16_t>(WORDVALUE(CMDWORD(1)));
    PORT = static_cast<uint8_t>(WORDVALUE(CMDWORD(2)));
}

// Command line, open, line settings; the run does not depend on the open,
// as every call on a closed port does nothing.
void OPENCOMPORT(uint8_t &PORT, uint16_t &BAUD) {
    READPARAMS(PORT, BAUD);
    OPENCOM(PORT, 200, 200);
    COMPARAMS(PORT, BAUD, 8, 'N', 1);
}
