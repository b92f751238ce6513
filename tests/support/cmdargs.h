// The command line as the program gets it, for the tests of its words and
// numbers: arguments handed to SETCMDLINE, and the cases that say which BAUD
// and PORT a command line gives.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cmdline.h"

// Hands the words to the command line after the program's name; they stay
// the command line while the object lives.
struct CmdArgs {
    std::vector<std::string> words;
    std::vector<char *> argv;
    explicit CmdArgs(std::vector<std::string> a) : words(std::move(a)) {
        words.insert(words.begin(), "wrenlet");
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        SETCMDLINE(static_cast<int>(words.size()), argv.data());
    }
    CmdArgs(const CmdArgs &) = delete;
    CmdArgs &operator=(const CmdArgs &) = delete;
};

// A command line and the BAUD and PORT it must give.
struct ParamCase {
    std::vector<std::string> args;
    uint32_t baud;
    uint8_t port;
};

// READPARAMS on each case's command line; a failure shows the words, each
// cut at 40 characters.
inline void expect_params(const std::vector<ParamCase> &cases) {
    for (const ParamCase &c : cases) {
        CmdArgs args(c.args);
        uint8_t port = 77;
        uint32_t baud = 77;
        READPARAMS(port, baud);
        std::string shown;
        for (const std::string &w : c.args)
            shown.append("[").append(w.substr(0, 40)).append("]");
        EXPECT_EQ(baud, c.baud) << shown;
        EXPECT_EQ(port, c.port) << shown;
    }
}
