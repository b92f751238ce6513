// The command line's words and numbers, and the port it opens.
#include "cmdline.h"

#include <cstdlib>

#include "async.h"
#include "crt.h"
#include "numberword.h"

namespace {
int ARGC = 0;
char **ARGV = nullptr;
int SKIPPED = 0;  // the mode's words ahead of BAUD and PORT

// Word characters: everything above a blank, bytes past 127 included.
bool word_char(char c) { return static_cast<unsigned char>(c) > 32; }

// The n-th word of a text, n counted down over the words passed; empty when
// the text holds fewer.
std::string_view nth_word(std::string_view text, int &n) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !word_char(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && word_char(text[i]))
            ++i;
        if (i > start && --n == 0)
            return text.substr(start, i - start);
    }
    return {};
}

// The variables that stand in for BAUD and PORT.
const char *const PARAMVARS[2] = {"WRENLET_BAUD", "WRENLET_PORT"};

// The first word of a variable, or empty when it is unset or holds none.
std::string_view var_word(const char *name) {
    const char *value = std::getenv(name);
    int n = 1;
    return value ? nth_word(value, n) : std::string_view();
}
}  // namespace

void SETCMDLINE(int argc, char **argv, int skipped) {
    ARGC = argc > 1 ? argc - 1 : 0;
    ARGV = argc > 1 ? argv + 1 : nullptr;
    SKIPPED = skipped > 0 ? skipped : 0;
}

// Arguments meet at a blank, so no word spans two of them.
std::string_view CMDWORD(int n) {
    if (n < 1)
        return {};
    n += SKIPPED;
    for (int a = 0; a < ARGC; ++a) {
        std::string_view word = nth_word(ARGV[a], n);
        if (!word.empty())
            return word;
    }
    return {};
}

std::string_view PARAMWORD(int n) {
    std::string_view word = CMDWORD(n);
    if (!word.empty() || (n != 1 && n != 2))
        return word;
    return var_word(PARAMVARS[n - 1]);
}

const char *PARAMVAR(int n) {
    if ((n != 1 && n != 2) || !CMDWORD(n).empty() || var_word(PARAMVARS[n - 1]).empty())
        return nullptr;
    return PARAMVARS[n - 1];
}

bool NUMBERSHAPED(std::string_view word) {
    if (!word.empty() && (word.front() == '+' || word.front() == '-'))
        word.remove_prefix(1);
    return !word.empty() && ((word.front() >= '0' && word.front() <= '9') || word.front() == '$');
}

// A negative number is a number, not an option.
std::string_view UNKNOWNOPTION() {
    for (int n = 1; n <= 2; ++n) {
        std::string_view word = CMDWORD(n);
        if (!word.empty() && word.front() == '-' && !NUMBERSHAPED(word))
            return word;
    }
    return {};
}

PortRefusal PORTREFUSAL() {
    std::string_view word = PARAMWORD(2);
    int32_t value = 0;
    if (word.empty())
        return PortRefusal::NONE;
    if (!NUMBERWORD(word, value))
        return PortRefusal::NO_NUMBER;
    return value != 0 && (value < 1 || value > NUM_PORTS) ? PortRefusal::OUT_OF_RANGE
                                                          : PortRefusal::NONE;
}

// The number conversion: leading blanks, then the whole rest a number.
int32_t WORDVALUE(std::string_view word) {
    while (!word.empty() && word.front() == ' ')
        word.remove_prefix(1);
    int32_t v = 0;
    return NUMBERWORD(word, v) ? v : 0;
}

// BAUD and PORT from their words: the rate held to what a line can run,
// the port cut to its field without a range check.
static void params_of(std::string_view rate, std::string_view port, uint8_t &PORT, uint32_t &BAUD) {
    int32_t value = WORDVALUE(rate);
    BAUD = value < 0 ? 0 : value > int32_t(MAX_BAUD) ? MAX_BAUD : uint32_t(value);
    PORT = static_cast<uint8_t>(WORDVALUE(port));
}

void READPARAMS(uint8_t &PORT, uint32_t &BAUD) {
    params_of(PARAMWORD(1), PARAMWORD(2), PORT, BAUD);
}

void DEFAULTPARAMS(uint8_t &PORT, uint32_t &BAUD) {
    params_of(var_word(PARAMVARS[0]), var_word(PARAMVARS[1]), PORT, BAUD);
}

// Command line, open, the send's settings; every later call on a port that
// did not open does nothing.
void OPENCOMPORT(uint8_t &PORT, uint32_t &BAUD) {
    READPARAMS(PORT, BAUD);
    OPENCOM(PORT, 200, 200);
    COMPARAMS(PORT, int32_t(BAUD), 8, 'N', 1);
}
