// The command line's words and numbers, and the port it opens.
#include "cmdline.h"

#include "async.h"
#include "crt.h"

namespace {
int ARGC = 0;
char **ARGV = nullptr;

// Word characters: everything above a blank, bytes past 127 included.
bool word_char(char c) { return static_cast<unsigned char>(c) > 32; }
}  // namespace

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
            while (i < arg.size() && !word_char(arg[i]))
                ++i;
            size_t start = i;
            while (i < arg.size() && word_char(arg[i]))
                ++i;
            if (i > start && --n == 0)
                return arg.substr(start, i - start);
        }
    }
    return {};
}

// The number conversion: leading blanks, then the whole rest a number.
int32_t WORDVALUE(std::string_view word) {
    while (!word.empty() && word.front() == ' ')
        word.remove_prefix(1);
    int32_t v = 0;
    return NUMBERWORD(word, v) ? v : 0;
}

// The first two words: the rate held to what a line can run, the port cut
// to its field without a range check.
void READPARAMS(uint8_t &PORT, uint32_t &BAUD) {
    int32_t rate = WORDVALUE(CMDWORD(1));
    BAUD = rate < 0 ? 0 : rate > int32_t(MAXBAUD) ? MAXBAUD : uint32_t(rate);
    PORT = static_cast<uint8_t>(WORDVALUE(CMDWORD(2)));
}

// Command line, open, the send's settings; every later call on a port that
// did not open does nothing.
void OPENCOMPORT(uint8_t &PORT, uint32_t &BAUD) {
    READPARAMS(PORT, BAUD);
    OPENCOM(PORT, 200, 200);
    COMPARAMS(PORT, int32_t(BAUD), 8, 'N', 1);
}
