// The environment's defaults (WRENLET_BAUD, WRENLET_PORT, WRENLET_TAGS) and
// the command line's refusals, end to end: a default stands in only for a
// word left out, and a mistake is refused before the terminal or the line
// is touched.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "testfiles.h"

namespace {

// It is the only tagline of the directories these tests set up with it, so typing 1 at the prompt
// picks it.
const std::string TAGLINE = "Defaults are what you did not say.";
const std::string CALLER = "caller$ wrenlet";

// A program's run: the words after its name, the variables given.
std::vector<std::string> argv_of(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {WRENLET_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The port and baud texts are looked for on the screen as written, blanks included: the number is
// right-aligned in six columns, so "Baud Rate:     0" cannot match inside a 2400 or a 9600. A baud
// variable may be hexadecimal and may carry more words: "$4B0 and more" gives 4 * 256 + 11 * 16 =
// 1200.
struct DefaultCase {
    std::vector<std::string> args;
    const char *baudvar, *portvar;  // "" for unset
    const char *port, *baud;        // the parameter box's fields
    bool sends;
};

// clang-format off
const DefaultCase DEFAULTS[] = {
    {{}, "2400", "1", "Com Port: 1", "Baud Rate:  2400", true},
    {{"9600"}, "2400", "1", "Com Port: 1", "Baud Rate:  9600", true},  // the command line wins
    {{"9600", "0"}, "2400", "1", "Com Port: 0", "Baud Rate:  9600", false},
    {{}, "$4B0 and more", "", "Com Port: 0", "Baud Rate:  1200", false},  // the first word
    {{}, "", "", "Com Port: 0", "Baud Rate:     0", false},           // unset: 0, the look-through mode
};
// clang-format on

TEST(DefaultsE2E, BaudAndPortComeFromTheEnvironmentWhenLeftOut) {
    for (const DefaultCase &c : DEFAULTS) {
        SCOPED_TRACE(std::string(c.baud) + ", " + c.port);
        OneTagDir dir("defaults", TAGLINE);
        SerialPair pair;
        PtyRun run(argv_of(c.args));
        // The line is named in the port 0 cases too, so a byte sent by mistake would turn up at
        // the pair.
        run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath());
        // An empty string leaves the variable out of the run's settings altogether, instead of
        // setting it to nothing.
        if (*c.baudvar)
            run.env("WRENLET_BAUD", c.baudvar);
        if (*c.portvar)
            run.env("WRENLET_PORT", c.portvar);
        run.start();
        ASSERT_TRUE(run.waitText("-> __ <--")) << run.screen();
        EXPECT_TRUE(run.waitText(c.port)) << run.screen();
        EXPECT_TRUE(run.waitText(c.baud)) << run.screen();
        run.send("1\r");
        EXPECT_EQ(run.wait(), 0);
        expect_restored(run);
        // Read only after the program has ended, when nothing more can be sent; with port 0 the
        // run still ends with 0 but the line stays silent.
        EXPECT_EQ(pair.readAll(0), c.sends ? sent_line(TAGLINE) : "");
    }
}

TEST(DefaultsE2E, TagFilesComeFromWrenletTags) {
    TempDir tags("defaults-tags");
    write_tagfile(tags.path / "WRENLET.TAG", {"From the tag directory."});
    write_tagfile(tags.path / "OTHER.TAG", {"The other file, chosen."});
    TempDir here("defaults-here");  // no tag file where the program runs
    // Absolute, because a relative WRENLET_TAGS would count from the directory the program runs
    // in, which is another one here.
    std::string real = std::filesystem::canonical(tags.path).string();
    SerialPair pair;
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(here.path.string()).env("WRENLET_TAGS", real).env("WRENLET_COM1", pair.slavePath());
    run.start();
    ASSERT_TRUE(run.waitText("From the tag directory.")) << run.screen();
    ASSERT_TRUE(run.waitText("-> __ <--"));
    run.send("c");  // the chooser lists the directory's files
    ASSERT_TRUE(run.waitText("Enter num:")) << run.screen();
    std::string other = box_number(run, "OTHER");
    ASSERT_FALSE(other.empty()) << run.screen();
    EXPECT_FALSE(box_number(run, "WRENLET").empty()) << run.screen();
    // The last character of the number is enough while the directory holds fewer than ten tag
    // files.
    run.send(std::string(1, other.back()) + "\r");
    ASSERT_TRUE(run.waitText("The other file, chosen.", 8000)) << run.screen();
    run.send("1\r");
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(pair.readAll(0), sent_line("The other file, chosen."));
}

TEST(DefaultsE2E, AMissingTagDirectoryIsNamed) {
    TempDir here("defaults-here");
    std::string gone = (here.path / "no-such-dir").string();
    PtyRun run({WRENLET_BIN});
    run.cwd(here.path.string()).env("WRENLET_TAGS", gone).start();
    EXPECT_EQ(run.wait(), 3);
    EXPECT_NE(run.output().find("wrenlet: cannot open WRENLET.TAG in " + gone +
                                ": No such directory (put WRENLET.TAG there, or name your "
                                "tag files' directory in WRENLET_TAGS; sample tag files are "
                                "in " WRENLET_EXAMPLES ")\r\nRuntime error 003 at 0000:0000."),
              std::string::npos)
        << run.output();
    expect_restored(run);
}

struct RefusalCase {
    std::vector<std::string> args;
    const char *var;  // NAME=VALUE set for the run, "" for none
    int status;
    std::string first;  // the report, one line
};

// clang-format off
const std::string NO_NUMBER = " is no number; give 1 to 4 (or 0 to send nothing; a device goes in WRENLET_COM1)";
const RefusalCase REFUSALS[] = {
    {{"-b", "2400", "1"}, "", 1, "wrenlet: unknown option -b; see wrenlet --help"},
    {{"--bogus"}, "", 1, "wrenlet: unknown option --bogus; see wrenlet --help"},
    {{"2400", "-x"}, "", 1, "wrenlet: unknown option -x; see wrenlet --help"},
    {{"2400", "7"}, "", 2, "wrenlet: nothing sent: PORT 7: no such port; give 1 to 4 (or 0 to send nothing)"},
    {{"2400", "-1"}, "", 2, "wrenlet: nothing sent: PORT -1: no such port; give 1 to 4 (or 0 to send nothing)"},
    {{"2400", "257"}, "", 2, "wrenlet: nothing sent: PORT 257: no such port; give 1 to 4 (or 0 to send nothing)"},
    {{"2400"}, "WRENLET_PORT=5", 2, "wrenlet: nothing sent: WRENLET_PORT=5: no such port; give 1 to 4 (or 0 to send nothing)"},
    {{"9600", "COM1"}, "", 2, "wrenlet: nothing sent: PORT \"COM1\"" + NO_NUMBER},
    {{"2400", "/dev/ttyUSB0"}, "", 2, "wrenlet: nothing sent: PORT \"/dev/ttyUSB0\"" + NO_NUMBER},
    {{"2400", "\xc2\x9bJ\x7f"}, "", 2, "wrenlet: nothing sent: PORT \"\\xc2\\x9bJ\\x7f\"" + NO_NUMBER},
    {{"2400", "１"}, "", 2, "wrenlet: nothing sent: PORT \"１\"" + NO_NUMBER},
    {{"2400"}, "WRENLET_PORT=/dev/ttyUSB0", 2, "wrenlet: nothing sent: WRENLET_PORT \"/dev/ttyUSB0\"" + NO_NUMBER},
    {{"--print", "2400", "COM1"}, "", 2, "wrenlet: nothing sent: PORT \"COM1\"" + NO_NUMBER},
    {{"--print", "-x"}, "", 1, "wrenlet: unknown option -x; see wrenlet --help"},
    {{"2400", "1"}, "WRENLET_CHARSET=latin1", 1, "wrenlet: WRENLET_CHARSET=\"latin1\": no such charset; give cp437 or utf-8"},
    {{"--print"}, "WRENLET_LINE_CHARSET=ebcdic", 1, "wrenlet: WRENLET_LINE_CHARSET=\"ebcdic\": no such charset; give cp437 or utf-8"},
};
// clang-format on

TEST(DefaultsE2E, MistakesAreRefusedBeforeAnythingIsTouched) {
    for (const RefusalCase &c : REFUSALS) {
        SCOPED_TRACE(c.first);
        OneTagDir dir("refusals", TAGLINE);
        SerialPair pair;
        termios found = settings(pair);
        PtyRun run(argv_of(c.args));
        run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).before(CALLER + "\n");
        std::string var = c.var;
        if (!var.empty())
            run.env(var.substr(0, var.find('=')), var.substr(var.find('=') + 1));
        run.start();
        EXPECT_EQ(run.wait(), c.status);
        // The caller's screen as it stood, the report under it, no screen
        // of the program's own.
        const std::string &out = run.output();
        std::string want = CALLER + "\r\n" + c.first + "\r\n";
        EXPECT_EQ(out.substr(0, want.size()), want) << out;
        EXPECT_EQ(out.size(), want.size()) << out;  // that one line alone
        EXPECT_EQ(out.find("\x1b"), std::string::npos) << out;
        EXPECT_TRUE(run.modesRestored());
        expect_port_as_found(found, settings(pair), PORTWHOLE);
        EXPECT_EQ(pair.readAll(0), "");
    }
}

TEST(DefaultsE2E, NegativeNumbersAreNoOptions) {
    // A sign and digits (or "$") make a number word, malformed or not: 0.
    for (const char *word : {"-5", "-$1F", "-2147483648", "-5x"}) {
        SCOPED_TRACE(word);
        PtyRun run({WRENLET_BIN, word, "0"});
        run.cwd(EXAMPLES_DIR).start();
        ASSERT_TRUE(run.waitText("-> __ <--")) << run.screen();
        EXPECT_TRUE(run.waitText("Baud Rate:     0")) << run.screen();
        run.send(PtyRun::key("Esc"));
        EXPECT_EQ(run.wait(), 0);
        expect_restored(run);
    }
}

// Only BAUD and PORT are judged: words after them change nothing, options
// among them included.
TEST(DefaultsE2E, WordsAfterTheSecondAreIgnored) {
    for (const char *word : {"-x", "--help", "COM1"}) {
        SCOPED_TRACE(word);
        OneTagDir dir("ignored", TAGLINE);
        SerialPair pair;
        PtyRun run({WRENLET_BIN, "2400", "1", word});
        run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).start();
        ASSERT_TRUE(run.waitText("-> __ <--")) << run.screen();
        EXPECT_TRUE(run.waitText("Baud Rate:  2400")) << run.screen();
        run.send("1\r");
        EXPECT_EQ(run.wait(), 0);
        expect_restored(run);
        EXPECT_EQ(pair.readAll(0), sent_line(TAGLINE));
    }
}

}  // namespace
