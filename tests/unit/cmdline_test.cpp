// The command line: its words, their numbers, and BAUD and PORT taken from them.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async.h"
#include "cmdargs.h"
#include "cmdline.h"
#include "termios2.h"
#include "testfiles.h"

namespace {

// clang-format off
const std::vector<ParamCase> PARAMS = {
    {{"2400", "1"}, 2400, 1},
    {{}, 0, 0},
    {{"115200", "2"}, 115200, 2},
    {{"115201", "1"}, 115200, 1},      // above the top rate is the top rate
    {{"65536", "1"}, 65536, 1},        // taken whole, not cut to 16 bits
    {{"2147483647", "1"}, 115200, 1},
    {{"$1C200", "1"}, 115200, 1},
    {{"99999", "1"}, 99999, 1},
    {{"2400", "257"}, 2400, 1},
    {{"-1", "-1"}, 0, 255},            // below 0 is 0; the port keeps its low 8 bits
    {{"-2147483647", "1"}, 0, 1},
    {{"$960", "$4"}, 2400, 4},
    {{"+12", "+3"}, 12, 3},
    {{"12abc", "1x"}, 0, 0},
    {{"9600", "3", "extra", "77"}, 9600, 3},
    {{"2400"}, 2400, 0},
    {{" 2400\t1 "}, 2400, 1},           // one argument, blank and tab between words
    {{"", "", "4800", "", "2"}, 4800, 2},  // empty arguments are no words
};
// clang-format on

TEST(CommandLine, BaudAndPort) {
    ScopedEnv baud("WRENLET_BAUD", nullptr), port("WRENLET_PORT", nullptr);
    expect_params(PARAMS);
}

struct DefaultCase {
    const char *baudvar, *portvar;  // WRENLET_BAUD and WRENLET_PORT, null for unset
    std::vector<std::string> args;
    uint32_t baud;
    uint8_t port;
};

// clang-format off
const DefaultCase DEFAULTS[] = {
    {"2400", "1", {}, 2400, 1},
    {"2400", "1", {"9600"}, 9600, 1},         // the command line wins
    {"2400", "1", {"9600", "0"}, 9600, 0},    // PORT 0 given: nothing is sent
    {"2400", "1", {"", " "}, 2400, 1},        // empty arguments are no words
    {nullptr, "2", {"1200"}, 1200, 2},
    {"$960 later words", " +3", {}, 2400, 3}, // the first word, parsed as the command line's
    {"fast", "one", {}, 0, 0},                // malformed: 0, as on the command line
    {"", "", {}, 0, 0},                       // empty: as unset
    {nullptr, nullptr, {}, 0, 0},
    {"200000", "257", {}, 115200, 1},         // held and cut as the command line's
};
// clang-format on

TEST(CommandLine, BaudAndPortDefaultToTheEnvironment) {
    for (const DefaultCase &c : DEFAULTS) {
        SCOPED_TRACE(std::string(c.baudvar ? c.baudvar : "(unset)") + " / " +
                     (c.portvar ? c.portvar : "(unset)"));
        ScopedEnv baud("WRENLET_BAUD", c.baudvar), port("WRENLET_PORT", c.portvar);
        expect_params({{c.args, c.baud, c.port}});
    }
}

TEST(CommandLine, ParamWordSaysWhereItCameFrom) {
    ScopedEnv baud("WRENLET_BAUD", "2400"), port("WRENLET_PORT", nullptr);
    CmdArgs a({});
    EXPECT_EQ(PARAMWORD(1), "2400");
    EXPECT_STREQ(PARAMVAR(1), "WRENLET_BAUD");
    EXPECT_EQ(PARAMWORD(2), "");
    EXPECT_EQ(PARAMVAR(2), nullptr);
    CmdArgs b({"9600", "1"});
    EXPECT_EQ(PARAMWORD(1), "9600");
    EXPECT_EQ(PARAMVAR(1), nullptr);
}

struct RefusalCase {
    std::vector<std::string> args;
    const char *portvar;
    const char *option;  // the word refused as an unknown option, or ""
    PortRefusal port;
};

constexpr PortRefusal FINE = PortRefusal::NONE, OUTSIDE = PortRefusal::OUT_OF_RANGE,
                      NO_NUMBER = PortRefusal::NO_NUMBER;

// clang-format off
const RefusalCase REFUSALS[] = {
    {{"2400", "1"}, nullptr, "", FINE},
    {{"-b", "2400", "1"}, nullptr, "-b", OUTSIDE},     // PORT is 2400; the option is said first
    {{"--bogus"}, nullptr, "--bogus", FINE},
    {{"2400", "--bogus"}, nullptr, "--bogus", NO_NUMBER},  // the second word is judged too
    {{"2400", "1", "-x"}, nullptr, "", FINE},         // words after the second are ignored
    {{"2400", "1", "--help"}, nullptr, "", FINE},
    {{"2400", "1", "-x", "COM9"}, nullptr, "", FINE},
    {{"-", "1"}, nullptr, "-", FINE},
    {{"--"}, nullptr, "--", FINE},
    {{"-5", "0"}, nullptr, "", FINE},                 // negative numbers are numbers
    {{"-$1F", "0"}, nullptr, "", FINE},
    {{"-2147483648", "1"}, nullptr, "", FINE},        // a number word past the range: 0
    {{"-99999999999", "0"}, nullptr, "", FINE},
    {{"-5x", "0"}, nullptr, "", FINE},                // malformed, still a number word
    {{"-$", "0"}, nullptr, "", FINE},
    {{"2400", "7"}, nullptr, "", OUTSIDE},
    {{"2400", "-1"}, nullptr, "", OUTSIDE},
    {{"2400", "257"}, nullptr, "", OUTSIDE},          // outside 1 to 4 as given
    {{"2400", "$4"}, nullptr, "", FINE},
    {{"2400", "+0"}, nullptr, "", FINE},              // 0 looks only
    {{"2400", ""}, nullptr, "", FINE},                // an empty PORT is none
    {{"2400"}, nullptr, "", FINE},
    {{"9600", "COM1"}, nullptr, "", NO_NUMBER},       // a pick there would go nowhere
    {{"2400", "x7"}, nullptr, "", NO_NUMBER},
    {{"2400", "1x"}, nullptr, "", NO_NUMBER},
    {{"2400", "/dev/ttyUSB0"}, nullptr, "", NO_NUMBER},
    {{"2400", "99999999999"}, nullptr, "", NO_NUMBER},  // past the conversion's range
    {{"fast", "1"}, nullptr, "", FINE},               // a malformed BAUD is 0, as before
    {{"2400"}, "5", "", OUTSIDE},                     // WRENLET_PORT too
    {{"2400"}, "one", "", NO_NUMBER},
    {{"2400"}, "", "", FINE},                         // empty: as unset
    {{"2400", "1"}, "5", "", FINE},                   // unless the command line gives one
    {{"2400", "1"}, "one", "", FINE},
};
// clang-format on

TEST(CommandLine, UnknownOptionsAndPortsRefused) {
    for (const RefusalCase &c : REFUSALS) {
        std::string shown;
        for (const std::string &w : c.args)
            shown += "[" + w + "]";
        SCOPED_TRACE(shown + (c.portvar ? std::string(" WRENLET_PORT=") + c.portvar : ""));
        ScopedEnv port("WRENLET_PORT", c.portvar);
        CmdArgs a(c.args);
        EXPECT_EQ(UNKNOWNOPTION(), c.option);
        EXPECT_EQ(PORTREFUSAL(), c.port);
    }
}

// --print's words: BAUD and PORT follow it, judged and read as a run's.
TEST(CommandLine, SkippedWordsComeBeforeBaudAndPort) {
    ScopedEnv baud("WRENLET_BAUD", nullptr), port("WRENLET_PORT", nullptr);
    CmdArgs a({"--print 2400", "1", "-x"});
    SETCMDLINE(static_cast<int>(a.argv.size() - 1), a.argv.data(), 1);
    EXPECT_EQ(CMDWORD(0), "");
    EXPECT_EQ(CMDWORD(1), "2400");
    EXPECT_EQ(CMDWORD(2), "1");
    EXPECT_EQ(UNKNOWNOPTION(), "");
    uint8_t p = 0;
    uint32_t b = 0;
    READPARAMS(p, b);
    EXPECT_EQ(b, 2400u);
    EXPECT_EQ(p, 1);
    SETCMDLINE(static_cast<int>(a.argv.size() - 1), a.argv.data(), 2);
    EXPECT_EQ(UNKNOWNOPTION(), "-x");
    EXPECT_EQ(PORTREFUSAL(), NO_NUMBER);
}

TEST(CommandLine, WordsAreRunsAboveBlank) {
    CmdArgs a(
        {"a\x01"
         "b",
         "\xC7"
         "x",
         "c"});
    EXPECT_EQ(CMDWORD(1), "a");
    EXPECT_EQ(CMDWORD(2), "b");
    EXPECT_EQ(CMDWORD(3),
              "\xC7"
              "x");  // bytes past 127 are word characters
    EXPECT_EQ(CMDWORD(4), "c");
    EXPECT_EQ(CMDWORD(5), "");
}

struct ValueCase {
    const char *word;
    int32_t value;
};

// clang-format off
const ValueCase VALUES[] = {
    {"0", 0},
    {"0002400", 2400},
    {"2147483647", 2147483647},
    {"2147483648", 0},
    {"-2147483647", -2147483647},
    {"-2147483648", 0},  // the magnitude is at most 2147483647
    {"00000000000000000000012", 12},
    {"99999999999999999999", 0},
    {"$0", 0},
    {"$fF", 255},
    {"$7FFFFFFF", 2147483647},
    {"$80000000", INT32_MIN},
    {"$FFFFFFFF", -1},
    {"$00000000F", 0},  // nine hex digits
    {"-$10", -16},
    {"+$A", 10},
    {"$", 0},
    {"+", 0},
    {"-", 0},
    {"", 0},
    {"--1", 0},
    {"+-1", 0},
    {"$+1", 0},
    {"$G", 0},
    {"0x10", 0},
    {"12abc", 0},
    {"1.5", 0},
    {"  42", 42},  // leading blanks are skipped
};
// clang-format on

TEST(CommandLine, WordValue) {
    for (const ValueCase &c : VALUES)
        EXPECT_EQ(WORDVALUE(c.word), c.value) << "[" << c.word << "]";
}

// A pseudo-terminal's slave as COM1, held open to read its settings.
struct PtyPort {
    int master = -1, slave = -1;
    std::optional<ScopedEnv> com1;
    PtyPort() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        const char *path = ptsname(master);
        slave = open(path, O_RDWR | O_NOCTTY);
        com1.emplace("WRENLET_COM1", path);
    }
    ~PtyPort() {
        close(slave);
        close(master);
    }
};

struct OpenCase {
    std::vector<std::string> args;
    bool opened;
    uint32_t rate;  // the line's rate at the send
};

// clang-format off
const OpenCase OPENS[] = {
    {{"2400", "1"}, true, 2400},
    {{"115200", "1"}, true, 115200},  // divisor 1
    {{"200000", "1"}, true, 115200},
    {{"57600", "1"}, true, 57600},
    {{"0", "1"}, true, 50},
    {{"2400", "0"}, false, 0},
    {{"2400", "5"}, false, 0},
};
// clang-format on

TEST(CommandLine, OpenComPortOpensAndTheSendSetsTheLine) {
    PtyPort pty;
    ASSERT_GE(pty.slave, 0);
    for (const OpenCase &c : OPENS) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        ASYNC_INIT();
        CmdArgs a(c.args);
        uint8_t port = 0;
        uint32_t baud = 0;
        termios found{};
        ASSERT_EQ(tcgetattr(pty.slave, &found), 0);
        uint32_t in = 0, out = 0, foundout = 0;
        ASSERT_TRUE(READLINESPEED(pty.slave, in, foundout));
        OPENCOMPORT(port, baud);
        if (!c.opened) {
            EXPECT_TRUE(OPENCOM(1, 200, 200));  // port 1 was left closed
        } else {
            EXPECT_EQ(COMERROR(port), 0);
            ASSERT_TRUE(READLINESPEED(pty.slave, in, out));
            EXPECT_EQ(out, foundout) << "the line was set before the send";
            COMWRITELN(port, "x");
            ASSERT_TRUE(READLINESPEED(pty.slave, in, out));
            EXPECT_EQ(out, c.rate);
            termios t{};
            ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
            EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
            EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
        }
        CLOSECOM(port);
        CLOSECOM(1);
    }
}

}  // namespace
