// The key decoder on its own: raw terminal bytes, at given clock readings,
// against the key events they must give (and, for every sequence that is
// no key, none of its bytes).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "crt.h"
#include "keydecode.h"
#include "scripted.h"

// Last: its capability macros would stand for the words above.
#include <term.h>

namespace {

constexpr int ESC_KEY = 27;
constexpr int ext(int scan) { return KEY_EXT | scan; }
constexpr int UP = ext(SCAN_UP), DOWN = ext(SCAN_DOWN), LEFT = ext(SCAN_LEFT),
              RIGHT = ext(SCAN_RIGHT), HOME = ext(SCAN_HOME), END = ext(SCAN_END),
              PGUP = ext(SCAN_PGUP), PGDN = ext(SCAN_PGDN), INS = ext(SCAN_INS),
              DEL = ext(SCAN_DEL);
constexpr int F(int n) { return n <= 10 ? ext(SCAN_F1 + n - 1) : ext(SCAN_F11 + n - 11); }

// Bytes arriving together at one clock reading.
struct Chunk {
    int64_t at;
    std::string bytes;
};

struct Case {
    const char *name;
    std::vector<Chunk> chunks;
    std::vector<int> events;
    int64_t settle = 1000000;  // the clock reading at which what waits settles
    bool utf8 = true;
};

// Cases show by name in test listings.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Key strings of a terminal's terminfo, for the cases that take them.
const char *fake_terminfo(const char *cap) {
    // clang-format off
    static const std::pair<const char *, const char *> CAPS[] = {
        {"kcuu1", "\x1b" "A"},      // a VT52's Up: Esc and one letter
        {"kHOM", "\x1b[7$"},        // rxvt's Shift-Home ends in an intermediate
        {"kich1", "\x1b[L"},        // Ins as SCO consoles send it
        {"kdch1", "\x7f"},          // a single byte is a plain key anyway
        {"kent", "\x1bOM"},         // xterm's keypad, as its terminfo names it
        {"kpZRO", "\x1bOp"},
        {"kpMUL", "\x1bOj"},
        {"kpADD", "\x1bOk"},
        {"kpCMA", "\x1bOl"},
        {"kpSUB", "\x1bOm"},
        {"kpDOT", "\x1bOn"},
        {"kpDIV", "\x1bOo"},
    };
    // clang-format on
    for (const auto &[name, s] : CAPS)
        if (std::strcmp(name, cap) == 0)
            return s;
    return nullptr;
}

// Feeds the chunks, settles at the end, returns every event.
std::vector<int> decode(const Case &c, KeyDecoder &d) {
    std::vector<int> out;
    int k;
    for (const Chunk &chunk : c.chunks) {
        d.feed(chunk.bytes, chunk.at);
        while (d.next(k))
            out.push_back(k);
    }
    if (c.settle >= 0)
        d.expire(c.settle);
    while (d.next(k))
        out.push_back(k);
    return out;
}

std::string rep(size_t n, char ch) { return std::string(n, ch); }

struct Decoder : ::testing::TestWithParam<Case> {};

TEST_P(Decoder, Events) {
    KeyDecoder d(GetParam().utf8);
    EXPECT_EQ(decode(GetParam(), d), GetParam().events);
    EXPECT_EQ(d.deadline(), -1) << "something still waits";
}

TEST_P(Decoder, EventsWithTerminfo) {
    // Defining the terminal's own strings changes none of the cases.
    KeyDecoder d(GetParam().utf8);
    d.define(fake_terminfo);
    EXPECT_EQ(decode(GetParam(), d), GetParam().events);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Keys, Decoder, ::testing::Values(
    Case{"PlainKeys", {{0, "aZ5 \r\t"}}, {'a', 'Z', '5', ' ', 13, 9}},
    Case{"DelAndCtrlHAreBackspace", {{0, "\x7f\b"}}, {8, 8}},
    Case{"NulIsCtrl2", {{0, std::string("\0Q", 2)}}, {ext(3), 'Q'}},
    Case{"LoneEscAfterTheDelay", {{0, "\x1b"}}, {ESC_KEY}, 25},
    Case{"EscThenDigit", {{0, "\x1b" "5"}}, {ESC_KEY, '5'}},
    Case{"EscThenLetters", {{0, "xyz\x1bqrs"}}, {'x', 'y', 'z', ESC_KEY, 'q', 'r', 's'}},
    Case{"EscEsc", {{0, "\x1b\x1b"}}, {ESC_KEY, ESC_KEY}},
    Case{"EscThenSpaceDelAndNul", {{0, std::string("\x1b \x1b\x7f\x1b\0", 6)}},
         {ESC_KEY, ' ', ESC_KEY, 8, ESC_KEY, ext(3)}},
    Case{"EscThenUtf8", {{0, "\x1b\xc3\xa9"}}, {ESC_KEY, 0x82}},
    Case{"EscAloneThenBracketLate", {{0, "\x1b"}, {25, "[A"}}, {ESC_KEY, '[', 'A'}},
    Case{"EscThenBracketInTime", {{0, "\x1b"}, {24, "[A"}}, {UP}},
    Case{"ArrowsCsiAndSs3", {{0, "\x1b[A\x1bOB\x1b[C\x1bOD\x1b[H\x1bOF"}},
         {UP, DOWN, RIGHT, LEFT, HOME, END}},
    Case{"TildeKeys", {{0, "\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[1~\x1b[4~\x1b[7~\x1b[8~"}},
         {INS, DEL, PGUP, PGDN, HOME, END, HOME, END}},
    Case{"FunctionKeys",
         {{0, "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"
              "\x1b[23~\x1b[24~\x1b[11~\x1b[14~\x1b[[A\x1b[[E"}},
         {F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9), F(10), F(11), F(12), F(1), F(4),
          F(1), F(5)}},
    Case{"Modifiers", {{0, "\x1b[1;5A\x1b[1;2A\x1b[1;3B\x1b[5;5~\x1b[6;2~\x1b[3;7~\x1bO5C"}},
         {ext(SCAN_CTRL_UP), UP, ext(SCAN_ALT_DOWN), ext(SCAN_CTRL_PGUP), PGDN,
          ext(SCAN_CTRL_DEL), ext(SCAN_CTRL_RIGHT)}},
    Case{"Ss3WithParametersIsOneKey", {{0, "\x1bO1;5P"}}, {ext(SCAN_CTRL_F1)}},
    Case{"BackTab", {{0, "\x1b[Z"}}, {ext(SCAN_BACKTAB)}},
    Case{"KeypadDigitsInApplicationMode",
         {{0, "\x1bOp\x1bOq\x1bOr\x1bOs\x1bOt\x1bOu\x1bOv\x1bOw\x1bOx\x1bOy"}},
         {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}},
    Case{"KeypadSignsAndEnter", {{0, "\x1bOj\x1bOk\x1bOl\x1bOm\x1bOn\x1bOo\x1bOX\x1bOM"}},
         {'*', '+', ',', '-', '.', '/', '=', 13}},
    Case{"KeypadWithNumLockOff", {{0, "\x1bOH\x1bOF\x1b[5~\x1b[6~\x1b[2~\x1b[3~"}},
         {HOME, END, PGUP, PGDN, INS, DEL}},
    Case{"KeypadCentreIsNoKey", {{0, "\x1b[E\x1bOE"}}, {}},
    Case{"SplitCsiCompleted", {{0, "\x1b["}, {200, "12~"}}, {F(2)}},
    Case{"TrickledCsiCompleted", {{0, "\x1b"}, {10, "["}, {400, "1"}, {800, "2"}, {1200, "~"}},
         {F(2)}},
    Case{"StalledCsiDroppedWhole", {{0, "\x1b["}, {500, "12~"}}, {}},
    Case{"CsiJustInTime", {{0, "\x1b["}, {499, "A"}}, {UP}},
    Case{"StalledStringDropped", {{0, "\x1b]11;rgb:1e"}, {500, "5"}, {1000, "\x1bOA"}}, {UP}},
    Case{"StalledMouseReportDropped", {{0, "\x1b[M "}, {500, "12"}}, {}},
    Case{"StalledUtf8Dropped", {{0, "\xc3"}, {500, "\xa9x"}}, {'x'}},
    Case{"OscReplyWithSt", {{0, "\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\x"}}, {'x'}},
    Case{"OscReplyWithBel", {{0, "\x1b]11;rgb:1e1e/1e1e/1e1e\ax"}}, {'x'}},
    Case{"OscReplyWithC1St", {{0, "\x1b]11;rgb:1e1e\xc2\x9cx"}}, {'x'}},
    Case{"OscSplitAcrossReads", {{0, "\x1b]11;rgb:1e"}, {300, "1e/1e1e"}, {600, "/1e1e\x1b"},
                                 {700, "\\7"}}, {'7'}},
    Case{"XtversionDcsReply", {{0, "\x1bP>|tmux 3.3a\x1b\\y"}}, {'y'}},
    Case{"SosPmApc", {{0, "\x1bX12\x1b\\\x1b^34\a\x1b_56\x1b\\z"}}, {'z'}},
    Case{"StringCutByEsc", {{0, "\x1b]11;rgb\x1b[A"}}, {UP}},
    Case{"StringCancelled", {{0, "\x1b]11\x18" "5"}}, {'5'}},
    Case{"X10Mouse", {{0, "\x1b[M 12x"}}, {'x'}},
    Case{"X10MouseUtf8Positions", {{0, "\x1b[M \xc4\x80\xc3\xbfx"}}, {'x'}},
    Case{"X10MouseRawHighPositions", {{0, "\x1b[M \xe0\xf0x"}}, {'x'}},
    Case{"X10MouseSplit", {{0, "\x1b[M"}, {100, " 1"}, {200, "2x"}}, {'x'}},
    Case{"SgrMouse", {{0, "\x1b[<0;17;18M\x1b[<0;17;18m\x1b[<64;1;1M"}}, {}},
    Case{"UrxvtMouse", {{0, "\x1b[32;17;18M"}}, {}},
    Case{"BracketedPasteMarkers", {{0, "\x1b[200~ab\x1b[201~"}}, {'a', 'b'}},
    Case{"ReportsAreNoKeys", {{0, "\x1b[12;40R\x1b[?64;1;2c\x1b[>0;95;0c\x1b[I\x1b[O\x1b[2;1$y"
                                  "\x1b[1;5u\x1b[27;5;13~\x1b[3A\x1b[99~"}}, {}},
    Case{"ControlInsideCsi", {{0, "\x1b[1\r"}}, {13}},
    Case{"CancelInsideCsi", {{0, "\x1b[1\x18x\x1b[1\x1a" "y"}}, {'x', 'y'}},
    Case{"EscInsideCsiStartsAgain", {{0, "\x1b[1\x1b[B"}}, {DOWN}},
    Case{"DelInsideCsiIgnored", {{0, "\x1b[\x7f" "A"}}, {UP}},
    Case{"OverlongCsiIsNoKey", {{0, "\x1b[" + rep(40, '1') + "Ax"}}, {'x'}},
    // No length ends a sequence: each is read to its terminator.
    Case{"LongOscReadToItsEnd", {{0, "\x1b]52;c;" + rep(5000, 'A') + "25\ax"}}, {'x'}},
    Case{"LongCsiReadToItsEnd", {{0, "\x1b[" + rep(5000, ';') + "25Rx"}}, {'x'}},
    Case{"LongDcsReadToItsEnd", {{0, "\x1bP1$r" + rep(4094, 'r') + "\x1b\\x"}}, {'x'}},
    Case{"LongStringAcrossReads", {{0, "\x1b]52;c;" + rep(3000, 'A')}, {100, rep(3000, 'B')},
                                   {200, rep(3000, 'C') + "\x1b\\x"}}, {'x'}},
    // The rest of a stalled sequence, when it comes in one burst, is dropped.
    Case{"StalledReplyTailDropped", {{0, "\x1b["}, {600, "25;12R"}}, {}},
    Case{"StalledReplyTailSecondsLater", {{0, "\x1b[2"}, {9000, "5;12R"}}, {}},
    Case{"StalledReplyTailPastItsWindow", {{0, "\x1b["}, {TAIL_WINDOW_MS + 1, "25;12R"}},
         {'2', '5', ';', '1', '2', 'R'}},
    Case{"StalledReplyTailThenAKey", {{0, "\x1b["}, {600, "25;12R7"}}, {'7'}},
    Case{"LongStalledTailDroppedToItsEnd", {{0, "\x1b["}, {600, rep(100, ';') + "25Rx"}},
         {'x'}},
    Case{"StalledStringTailWithBel", {{0, "\x1b]52;c;QUFB"}, {600, "QUFB25\a"}}, {}},
    Case{"StalledStringTailWithSt", {{0, "\x1b]52;c;QUFB"}, {600, "QUFB25\x1b\\"}}, {}},
    Case{"StalledStringJustItsTerminator", {{0, "\x1b]0;title"}, {600, "\a"}}, {}},
    Case{"StalledStringTailInTwoBursts",
         {{0, "\x1b]52;c;"}, {600, rep(5000, 'A')}, {1200, "25\a"}}, {}},
    // Of an X10 mouse report, the raw bytes still due (each 32 or more).
    Case{"StalledX10ReportAllThreeLate", {{0, "\x1b[M"}, {600, " 12"}}, {}},
    Case{"StalledX10ReportAfterItsCsi", {{0, "\x1b["}, {600, "M 12"}}, {}},
    Case{"StalledX10ReportUtf8Positions", {{0, "\x1b[M "}, {600, "\xc4\x80\xc3\xbf"}}, {}},
    Case{"StalledX10ReportRawHighPositions", {{0, "\x1b[M "}, {600, "\xe0\xf0x"}}, {'x'}},
    Case{"StalledX10ReportThenAKey", {{0, "\x1b[M"}, {600, " 12x"}}, {'x'}},
    Case{"StalledX10ReportCutByEnter", {{0, "\x1b[M"}, {600, "1"}, {800, "2\r"}},
         {'1', '2', 13}},
    Case{"StalledLinuxFunctionKey", {{0, "\x1b["}, {600, "[A"}}, {}},
    // A tail split again by the lag: held across bursts while each byte
    // comes within the stall bound of the one before, and the window lasts.
    Case{"StalledCsiTailInTwoBursts", {{0, "\x1b["}, {600, "12"}, {800, "~"}}, {}},
    Case{"StalledStringTailInTwoShortBursts",
         {{0, "\x1b]0;ti"}, {600, "tle12"}, {800, "\a"}}, {}},
    Case{"StalledX10ReportInTwoBursts", {{0, "\x1b[M"}, {600, " 1"}, {800, "2"}}, {}},
    Case{"StalledTailInThreeBursts", {{0, "\x1b["}, {600, "2"}, {1000, "5;1"}, {1400, "2R"}},
         {}},
    // Stalled again, and again: each stall drops what came and keeps the
    // shape still missing, for as many bursts as the window holds.
    Case{"StalledTailStalledAgain", {{0, "\x1b["}, {600, "12"}, {600 + SEQ_STALL_MS, "~"}}, {}},
    Case{"CursorReportStalledTwice", {{0, "\x1b[24"}, {600, ";8"}, {1200, "0R"}}, {}},
    Case{"ColourReplyStalledTwice",
         {{0, "\x1b]11;rgb:"}, {600, "1"}, {1200, "212/1212/1212\x1b\\"}}, {}},
    Case{"MouseReportStalledTwice", {{0, "\x1b[M "}, {600, "4"}, {1200, "5"}}, {}},
    Case{"DeviceAttributesStalledTwice", {{0, "\x1b[?6"}, {600, "2;2"}, {1200, "2c"}}, {}},
    Case{"ReplyStalledFourTimes",
         {{0, "\x1b["}, {600, "2"}, {1200, "4;"}, {1800, "8"}, {2400, "0R"}}, {}},
    Case{"BareCsiStalledTwiceThenAMouseReport", {{0, "\x1b["}, {600, "M"}, {1200, " 45"}}, {}},
    Case{"StringStalledTwiceAfterItsEsc",
         {{0, "\x1b]0;title"}, {600, "12\x1b"}, {1200, "\\"}}, {}},
    Case{"StalledAgainThenAKey", {{0, "\x1b["}, {600, "2"}, {1200, "5\r"}}, {'5', 13}},
    Case{"StalledTailPastTheWindow",
         {{0, "\x1b["}, {TAIL_WINDOW_MS - 100, "12"}, {TAIL_WINDOW_MS + 100, "~"}},
         {'1', '2', '~'}},
    // Keys after a stall are keys when a byte that no rest holds follows
    // them in time; digits alone, then a pause, are the rest's shape and
    // are dropped.
    Case{"DigitsTypedAfterAStallThenAPause", {{0, "\x1b["}, {600, "2"}, {800, "5"}}, {}},
    Case{"DigitsAfterAStallAtTheWindowsEnd",
         {{0, "\x1b["}, {TAIL_WINDOW_MS - 100, "2"}, {TAIL_WINDOW_MS + 600, "5"}}, {'2', '5'}},
    Case{"DigitsAndEnterAfterAStall", {{0, "\x1b["}, {600, "25\r"}}, {'2', '5', 13}},
    Case{"DigitAndArrowAfterAStall", {{0, "\x1b["}, {600, "2\x1b[A"}}, {'2', UP}},
    Case{"DigitsThenAFinalByteAfterAStall", {{0, "\x1b["}, {600, "2"}, {700, "5R"}}, {}},
    Case{"KeysAfterAStalledString", {{0, "\x1b]11;rgb"}, {600, "1e"}, {900, "\x1bOA"}},
         {'1', 'e', UP}},
    Case{"StalledStringTailCutByAKey", {{0, "\x1b]11;rgb"}, {600, "1e\x1b[A"}},
         {'1', 'e', UP}},
    Case{"Utf8ToCodePage437", {{0, "é£░"}}, {0x82, 0x9C, 0xB0}},
    Case{"Utf8SplitAcrossReads", {{0, "\xc3"}, {10, "\xa9"}}, {0x82}},
    Case{"Utf8WithNoCodePage437Byte", {{0, "жЖ€😀\u00a7a"}}, {'a'}},
    Case{"InvalidUtf8Dropped", {{0, "\xff\xfe\xc3(\x80\xed\xa0\x80\xe0\x80\x80\xf4\x90\x80\x80"
                                    "\xc0\xaf\xf8\x88\x80\x80\x80z"}}, {'(', 'z'}},
    Case{"C1ControlsInUtf8", {{0, "\xc2\x9b" "A\xc2\x8f" "B\xc2\x9d" "1;x\xc2\x9c\xc2\x85q"}},
         {UP, DOWN, 'q'}},
    Case{"EightBitLatin1", {{0, "\xe9\x9b" "A\x9d" "11;x\x9c\xa3"}}, {0x82, UP, 0x9C}, 1000000,
         false}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// What the terminal's terminfo names is taken as it says; the built-in
// forms stay.
TEST(DecoderTerminfo, TakesTheTerminalsOwnStrings) {
    KeyDecoder d;
    d.define(fake_terminfo);
    Case c{"", {{0, "\x1b" "A\x1b[7$x\x1b[L\x1b[A\x7f"}}, {}};
    EXPECT_EQ(decode(c, d), (std::vector<int>{UP, HOME, 'x', INS, UP, 8}));
}

// The system's own entries (as TERM names them): the keypad in application
// mode types the keypad's characters on every one, though vt100's names
// its 4 to 8 and comma kf5 to kf10; a function key terminfo puts on one of
// the letters xterm added (mach's F9 on ESC O X) stays a function key.
TEST(DecoderTerminfo, KeypadOnTheSystemsEntries) {
    struct Entry {
        const char *term;
        std::string keys;  // besides the keypad's
        std::vector<int> events;
    };
    const std::string keypad = "\x1bOp\x1bOq\x1bOr\x1bOs\x1bOt\x1bOu\x1bOv\x1bOw\x1bOx\x1bOy"
                               "\x1bOl\x1bOm\x1bOn\x1bOM";
    const std::vector<int> typed = {'0', '1', '2', '3', '4', '5', '6', '7',
                                    '8', '9', ',', '-', '.', 13};
    // clang-format off
    const Entry table[] = {
        {"vt100", "\x1bOP\x1bOS", {F(1), F(4)}},
        {"vt102", "\x1bOP", {F(1)}},
        {"vt220", "\x1b[17~", {F(6)}},
        {"xterm", "\x1b[15~\x1bOX", {F(5), '='}},
        {"linux", "\x1b[[E\x1b[21~", {F(5), F(10)}},
        {"screen", "\x1b[15~", {F(5)}},
        {"ansi", "\x1b[A", {UP}},
        {"mach", "\x1bOX\x1bOT", {F(9), F(5)}},
    };
    // clang-format on
    for (const Entry &e : table) {
        SCOPED_TRACE(e.term);
        int err = 0;
        ASSERT_EQ(setupterm(e.term, STDOUT_FILENO, &err), 0) << "no terminfo entry";
        KeyDecoder d;
        d.define([](const char *cap) -> const char * {
            char *s = tigetstr(cap);
            return s == reinterpret_cast<char *>(-1) ? nullptr : s;
        });
        del_curterm(cur_term);
        std::vector<int> events = typed;
        events.insert(events.end(), e.events.begin(), e.events.end());
        EXPECT_EQ(decode(Case{"", {{0, keypad + e.keys}}, {}}, d), events);
    }
}

TEST(DecoderBounds, Deadlines) {
    KeyDecoder d;
    EXPECT_EQ(d.deadline(), -1);
    d.feed("\x1b", 100);
    EXPECT_EQ(d.deadline(), 100 + ESC_DELAY_MS);
    d.feed("[1", 110);
    EXPECT_EQ(d.deadline(), 110 + SEQ_STALL_MS);
    d.feed(";", 300);
    EXPECT_EQ(d.deadline(), 300 + SEQ_STALL_MS);
    d.expire(799);
    EXPECT_FALSE(d.ready());
    d.expire(800);
    EXPECT_EQ(d.deadline(), -1);
    EXPECT_FALSE(d.ready());
}

// Bytes that may be a stalled sequence's tail wait SEQ_STALL_MS for more,
// each, and no longer than the tail's window; the tail still to come sets
// no deadline of its own.
TEST(DecoderBounds, TailDeadlines) {
    KeyDecoder d;
    d.feed("\x1b[", 0);
    d.expire(SEQ_STALL_MS);
    EXPECT_EQ(d.deadline(), -1);
    d.feed("2", 600);
    EXPECT_EQ(d.deadline(), 600 + SEQ_STALL_MS);
    d.feed("5", 900);
    EXPECT_EQ(d.deadline(), 900 + SEQ_STALL_MS);
    d.expire(900 + SEQ_STALL_MS - 1);
    EXPECT_FALSE(d.ready());
    d.expire(900 + SEQ_STALL_MS);
    EXPECT_FALSE(d.ready()) << "a stall drops what was held";
    EXPECT_EQ(d.deadline(), -1) << "the rest still to come sets none";
    d.feed("R", TAIL_WINDOW_MS - 1);
    EXPECT_FALSE(d.ready()) << "the shape is kept to the window's end";
    EXPECT_EQ(d.deadline(), -1);

    const int64_t t = 2 * TAIL_WINDOW_MS;
    d.feed("\x1b[", t);
    d.expire(t + SEQ_STALL_MS);
    d.feed("1", t + TAIL_WINDOW_MS - 100);
    EXPECT_EQ(d.deadline(), t + TAIL_WINDOW_MS + 1) << "the window ends first";
}

TEST(DecoderBounds, QueueHoldsAtMostItsBound) {
    KeyDecoder d;
    d.feed(rep(MAX_QUEUED + 100, 'k'), 0);
    size_t n = 0;
    for (int k; d.next(k); ++n)
        EXPECT_EQ(k, 'k');
    EXPECT_EQ(n, MAX_QUEUED);
}

// Every Ctrl-C decoded counts, one the queue had no room for too; one
// inside a string is no key.
TEST(DecoderCtrlC, CountsEveryOneDecoded) {
    struct CtrlCCase {
        const char *name;
        std::string bytes;
        long count;
    };
    // clang-format off
    const CtrlCCase table[] = {
        {"AmongKeys", "ab\x03" "c\x03", 2},
        {"EndingAControlSequence", "\x1b[1\x03", 1},
        {"InsideAString", "\x1b]0;\x03\a", 0},
        {"PastTheQueuesBound", rep(MAX_QUEUED, 'k') + "\x03", 1},
        {"None", "abc", 0},
    };
    // clang-format on
    for (const CtrlCCase &c : table) {
        SCOPED_TRACE(c.name);
        KeyDecoder d;
        d.feed(c.bytes, 0);
        d.expire(1000);
        EXPECT_EQ(d.ctrl_cs_decoded(), c.count);
        for (int k; d.next(k);) {}
        EXPECT_EQ(d.ctrl_cs_decoded(), c.count) << "taking the keys leaves the count";
    }
}

// A whole key through the console: a plain code, or KEY_EXT and the scan
// code at once, and after READKEY's 0 the scan code it still holds.
TEST(ConsoleKeys, ReadWholeKeyTakesExtendedKeysAtOnce) {
    ScriptedConsole c;
    c.ext(SCAN_INS);
    c.key('5');
    c.ext(SCAN_PGDN);
    c.ext(SCAN_UP);
    EXPECT_EQ(READWHOLEKEY(), INS);
    EXPECT_EQ(READWHOLEKEY(), '5');
    EXPECT_EQ(READKEY(), 0);
    EXPECT_EQ(READWHOLEKEY(), PGDN);
    EXPECT_EQ(READKEY(), 0);
    EXPECT_EQ(READKEY(), SCAN_UP);
    EXPECT_THROW(READWHOLEKEY(), ScriptExhausted);
}

}  // namespace

// clang-format on