// Fuzz target: the command line's words and their numbers on arbitrary
// arguments, held against a plain reference conversion written here.
//
// The input is split at NUL bytes into the arguments after the program's
// name. The reference joins them with blanks, cuts the result into runs of
// codes above 32, and converts a word as leading blanks, an optional sign,
// then decimal digits of magnitude at most 2147483647 or "$" and one to
// eight hex digits, the whole word, else 0. The rate is that number held to
// 0..115200, the port its low 8 bits.
//
// libFuzzer options: -max_len=1024
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline.h"
#include "fuzzkeys.h"

namespace {

// The words of the arguments joined by blanks.
std::vector<std::string> refwords(const std::vector<std::string> &args) {
    std::string line;
    for (const std::string &a : args)
        line += a + " ";
    std::vector<std::string> words;
    std::string word;
    for (unsigned char ch : line) {
        if (ch > 32) {
            word += static_cast<char>(ch);
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// A hex digit's value, or -1.
int hexdigit(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// The reference conversion, in 64 bits.
int32_t refvalue(std::string_view w) {
    size_t i = 0;
    while (i < w.size() && w[i] == ' ')
        ++i;
    int64_t sign = 1;
    if (i < w.size() && (w[i] == '+' || w[i] == '-'))
        sign = w[i++] == '-' ? -1 : 1;
    std::string_view rest = w.substr(i);
    int64_t v = 0;
    if (!rest.empty() && rest[0] == '$') {
        std::string_view digits = rest.substr(1);
        if (digits.empty() || digits.size() > 8)
            return 0;
        for (char ch : digits) {
            if (hexdigit(ch) < 0)
                return 0;
            v = v * 16 + hexdigit(ch);
        }
    } else {
        if (rest.empty())
            return 0;
        for (char ch : rest) {
            if (ch < '0' || ch > '9')
                return 0;
            v = v * 10 + (ch - '0');
            if (v > 2147483647)
                return 0;
        }
    }
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sign * v)));
}

}  // namespace

// One input: the arguments, NUL between them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    std::vector<char *> argv{const_cast<char *>("wrenlet")};
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    SETCMDLINE(static_cast<int>(argv.size() - 1), argv.data());

    // The first words, the last and the one past it (each look-up scans
    // the line from its start, so not every word of a long line).
    std::vector<std::string> words = refwords(args);
    for (size_t n = 1; n <= words.size() + 1;
         n = n < 8 || n >= words.size() ? n + 1 : words.size()) {
        std::string want = n <= words.size() ? words[n - 1] : "";
        FUZZ_CHECK(CMDWORD(static_cast<int>(n)) == want);
        FUZZ_CHECK(WORDVALUE(want) == refvalue(want));
    }
    // The conversion on its own, blanks and all.
    FUZZ_CHECK(WORDVALUE(args[0]) == refvalue(args[0]));

    uint8_t port = 0;
    uint32_t baud = 0;
    READPARAMS(port, baud);
    int32_t rate = refvalue(words.size() > 0 ? words[0] : "");
    FUZZ_CHECK(baud == static_cast<uint32_t>(rate < 0 ? 0 : rate > 115200 ? 115200 : rate));
    FUZZ_CHECK(port == static_cast<uint8_t>(refvalue(words.size() > 1 ? words[1] : "")));
    return 0;
}
