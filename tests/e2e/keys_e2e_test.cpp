// Raw terminal bytes against the real program: terminal replies and
// reports, sequences split across reads, sequences far longer than any key,
// a reply stalled by a lagging link, Esc and NUL among keys, keys that
// correct a number entry, extended keys where one key is read, letters with
// no code page 437 byte, broken UTF-8. After each, nothing went out on the
// serial line and the picker shows what it showed before (or, for Esc and
// a digit, the program ended with nothing sent). Then the keypad's digits,
// and digits typed after a stalled reply, choosing.
//
// That the program has taken every byte of a case is proven by what comes
// next: the search box opened with S (and closed with an empty line) must
// appear, which only happens once the bytes before it are decoded.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "testfiles.h"

namespace {

// Tagline k of the tag file every run loads (37 of them, so that paging
// shows).
std::string tagline(int k) { return "Tagline number " + std::to_string(k) + ", a word or two"; }

// Writes the tag file of taglines 1 to n into the directory.
void write_taglines(const TempDir &dir, int n) {
    std::vector<std::string> lines;
    for (int k = 1; k <= n; ++k)
        lines.push_back(tagline(k));
    write_tagfile(dir.path / "WRENLET.TAG", lines);
}

// What one step of a case does: wait for a text, pause, then type bytes
// (typed: one character at a time, as a hand types them, each a read of its
// own).
struct Step {
    std::string wait_for;
    std::string bytes;
    int pause_ms = 0;
    bool typed = false;
};

// Sends UTF-8 text a character at a time, a millisecond apart.
void type(PtyRun &run, const std::string &text) {
    for (size_t i = 0; i < text.size();) {
        size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
            ++n;
        run.send(text.substr(i, n));
        usleep(1000);
        i += n;
    }
}

struct KeyCase {
    const char *name;
    std::vector<Step> steps;
    bool ends = false;  // the case ends the program (with nothing sent)
};

// Cases show by name in test listings.
void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

// The picker is waiting for a command: the legend drawn, the cursor on its
// "__" (both come in the same update).
bool at_picker(const PtyRun &run) {
    return run.screen().find("-> __ <--") != std::string::npos && run.cursorX() == 65 &&
           run.cursorY() == 24;
}

// The program on n taglines in the directory, its port the pair, started
// and waiting at the picker.
void start_at_picker(PtyRun &run, const TempDir &dir, int n, const SerialPair &pair) {
    write_taglines(dir, n);
    run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).start();
    ASSERT_TRUE(run.waitFor([&] { return at_picker(run); })) << run.screen();
}

// The program on the tag file, its port a pair the test reads.
struct Keys : ::testing::TestWithParam<KeyCase> {
    TempDir dir{"keys"};
    SerialPair pair;
    PtyRun run{{WRENLET_BIN, "2400", "1"}};
    std::string first;  // the picker's screen before any case key

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_at_picker(run, dir, 37, pair));
        first = run.screen();
    }
    // The picker shows what it showed before, waiting for a command.
    bool as_before(int timeout_ms = 5000) {
        return run.waitFor([&] { return at_picker(run) && run.screen() == first; }, timeout_ms);
    }
};

TEST_P(Keys, NothingSentAndThePickerAsBefore) {
    for (const Step &step : GetParam().steps) {
        if (!step.wait_for.empty()) {
            ASSERT_TRUE(run.waitText(step.wait_for)) << step.wait_for << "\n" << run.screen();
        }
        if (step.pause_ms > 0)
            usleep(static_cast<useconds_t>(step.pause_ms) * 1000);
        if (step.typed)
            type(run, step.bytes);
        else
            run.send(step.bytes);
    }
    if (GetParam().ends) {
        EXPECT_EQ(run.wait(), 0);
        EXPECT_EQ(pair.readAll(50), "");
        return;
    }
    EXPECT_TRUE(as_before()) << run.screen();
    // Every byte before it was taken once the search box answers S.
    run.send("S");
    ASSERT_TRUE(run.waitText("Enter string to Search for:")) << run.screen();
    run.send("\r");
    EXPECT_TRUE(as_before()) << run.screen();
    EXPECT_TRUE(run.running());
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(pair.readAll(50), "");
}

const std::string SEARCH_BOX = "Enter string to Search for:";
const std::string INS = "\x1b[2~";

// clang-format off
INSTANTIATE_TEST_SUITE_P(RawBytes, Keys, ::testing::Values(
    KeyCase{"OscColourReply", {{"", "\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\"}}},
    KeyCase{"OscColourReplyWithBel", {{"", "\x1b]11;rgb:1e1e/1e1e/1e1e\a"}}},
    KeyCase{"XtversionReply", {{"", "\x1bP>|tmux 3.3a\x1b\\"}}},
    KeyCase{"Ss3WithParameters", {{"", "\x1bO1;5P"}}},
    KeyCase{"X10MouseReport", {{"", "\x1b[M 12"}}},
    KeyCase{"SgrMouseReport", {{"", "\x1b[<0;12;5M\x1b[<0;12;5m"}}},
    KeyCase{"CursorPositionReport", {{"", "\x1b[12;40R"}}},
    // A slow link: the sequence's two halves 200 ms apart.
    KeyCase{"CsiSplitAcrossReads", {{"", "\x1b["}, {"", "12~", 200}}},
    // A lagging link: the reply's rest comes after the decoder gave it up.
    KeyCase{"StalledCursorReport", {{"", "\x1b["}, {"", "25;12R", 600}}},
    // Longer than any bound a decoder might keep; each ends in what would
    // choose a tagline if its tail were keys.
    KeyCase{"LongOscReply", {{"", "\x1b]52;c;" + std::string(5000, 'A') + "25\a"}}},
    KeyCase{"LongCsi", {{"", "\x1b[" + std::string(5000, ';') + "25R"}}},
    KeyCase{"LongDcsString", {{"", "\x1bP" + std::string(4096, 'r') + "\x1b\\"}}},
    KeyCase{"NulThenQ", {{"", std::string("\0Q", 2)}}},
    KeyCase{"FiveThenBackspace", {{"", "5\x7f"}}},
    KeyCase{"ThreeThenEsc", {{"", "3\x1b"}}},
    KeyCase{"TwoThenSpace", {{"", "2 "}}},
    KeyCase{"OneThenIns", {{"", "1" + INS}}},
    KeyCase{"FourThenUp", {{"", "4\x1bOA"}}},
    KeyCase{"InsAtTheMatchPrompt", {{"", "S"}, {SEARCH_BOX, "number 7\r"},
                                    {"Enter options", "\r"}, {"{Ret} Send tag", INS}}},
    KeyCase{"CyrillicInTheSearch", {{"", "S"}, {SEARCH_BOX, [] {
                                        std::string s;
                                        for (int i = 0; i < 70; ++i)
                                            s += "ж";
                                        return s;
                                    }(), 0, true}, {"", "\r"}}},
    KeyCase{"BracketedPasteMarkers", {{"", "\x1b[200~\x1b[201~"}}},
    KeyCase{"FourByteUtf8", {{"", "😀🂡"}}},
    KeyCase{"FourByteUtf8InTheSearch", {{"", "S"}, {SEARCH_BOX, "😀🂡\r"}}},
    KeyCase{"InvalidUtf8", {{"", "\xff\xfe\xc3("}}},
    KeyCase{"InvalidUtf8InTheSearch",
            {{"", "S"}, {SEARCH_BOX, "\xff\xfe\x80\xbf\xc0\xaf\xed\xa0\x80\xf8\x88\x80\x80\x80\r"}}},
    KeyCase{"EscThenDigit", {{"", "\x1b" "5"}}, true}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.name); });

// The keypad in application mode, which the program turns on: its digits
// and Enter choose as the digits and Enter do.
TEST(KeypadE2E, DigitsAndEnterChoose) {
    struct Case {
        std::string keys;
        int chosen;
    };
    const Case table[] = {
        {"\x1bOr\x1bOu", 25},  // 2 5
        {"\x1bOw\x1bOM", 7},   // 7 Enter
    };
    for (const Case &c : table) {
        SCOPED_TRACE(c.chosen);
        TempDir dir{"keys"};
        SerialPair pair;
        PtyRun run({WRENLET_BIN, "2400", "1"});
        ASSERT_NO_FATAL_FAILURE(start_at_picker(run, dir, 37, pair));
        run.send(c.keys);
        EXPECT_EQ(pair.read(SENTBANNER.size() + 62), sent_line(tagline(c.chosen)));
        EXPECT_EQ(run.wait(), 0);
    }
}

// After a reply whose rest came too late and was dropped, digits typed one
// by one choose as ever (had the rest been keys, 25 would have gone first).
TEST(KeysAfterAStall, DigitsTypedStillChoose) {
    TempDir dir{"keys"};
    SerialPair pair;
    PtyRun run({WRENLET_BIN, "2400", "1"});
    ASSERT_NO_FATAL_FAILURE(start_at_picker(run, dir, 37, pair));
    run.send("\x1b[");
    usleep(600000);  // the link's lag
    run.send("25;12R");
    run.send("1");
    ASSERT_TRUE(run.waitText("-> 1_ <--")) << run.screen();
    run.send("2");
    EXPECT_EQ(pair.read(SENTBANNER.size() + 62), sent_line(tagline(12)));
    EXPECT_EQ(run.wait(), 0);
}

// Keys typed while the terminal is too small wait, and act once it is large
// enough again.
TEST(KeysHeld, WhileTheTerminalIsTooSmall) {
    TempDir dir{"keys"};
    SerialPair pair;
    PtyRun run({WRENLET_BIN, "2400", "1"});
    ASSERT_NO_FATAL_FAILURE(start_at_picker(run, dir, 20, pair));
    run.resize(40, 10);
    ASSERT_TRUE(run.waitText("Keys typed now wait")) << run.screen();
    run.send("12");
    // Nothing may go out while the notice shows.
    EXPECT_EQ(pair.readAll(300), "");
    EXPECT_TRUE(run.running());
    run.resize(80, 25);
    EXPECT_EQ(pair.read(SENTBANNER.size() + 62), sent_line(tagline(12)));
    EXPECT_EQ(run.wait(), 0);
}

// Keys typed after the one that ends the program are the caller's: the
// keys that end it, from the picker and from each dialog, and a command
// line for the shell, in one burst; the shell runs the command. An
// interactive bash with its line editor, as a user has it.
TEST(TypeAhead, KeysAfterTheChoiceGoToTheShell) {
    const std::string prompt = "shell$ ";
    const char *table[] = {
        "1\r",                          // a digit and Enter
        "25",                            // two digits
        "R",                             // a random pick
        "Snumber 7,\r\r\r",              // the search, Enter at its match
        "C1\r1\r",                       // the chooser's entry, a load, then a digit
        "\x1bOq\x1bOr",                  // the keypad's 1 and 2, sequences both
    };
    for (const char *keys : table) {
        SCOPED_TRACE(keys);
        TempDir dir{"keys"};
        write_taglines(dir, 37);
        PtyRun run({"/bin/bash", "--norc", "--noprofile", "-i"});
        run.cwd(dir.path.string()).env("PS1", prompt).env("HISTFILE", "/dev/null").start();
        auto at_prompt = [&] { return run.row(run.cursorY()).rfind(prompt, 0) == 0; };
        ASSERT_TRUE(run.waitFor(at_prompt)) << run.screen();
        run.send(std::string(WRENLET_BIN) + "\r");
        ASSERT_TRUE(run.waitFor([&] { return at_picker(run); })) << run.screen();
        run.send(std::string(keys) + "echo TYP\"\"ED\r");
        // The line's own echo shows TYP""ED; only the command's output
        // starts a row with TYPED.
        auto ran = [&] {
            for (int y = 1; y <= run.rows(); ++y)
                if (run.row(y).rfind("TYPED", 0) == 0)
                    return true;
            return false;
        };
        EXPECT_TRUE(run.waitFor(ran, 10000)) << run.screen();
        EXPECT_TRUE(run.waitFor(at_prompt)) << run.screen();
        EXPECT_NE(run.screen().find("nothing sent"), std::string::npos) << run.screen();
        run.send("exit\r");
        EXPECT_EQ(run.wait(), 0);
    }
}

}  // namespace

// clang-format on