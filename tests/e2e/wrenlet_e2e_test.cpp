// The program end to end: the real binary on a pseudo-terminal, with a
// pseudo-terminal pair standing in for COM1.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "testfiles.h"

namespace {

const std::string CALLER = "caller$ wrenlet 2400 1";

// The example WRENLET.TAG's lines (CR LF ends), each in its 60-byte form.
std::vector<std::string> example_tags() {
    std::ifstream in(EXAMPLES_DIR "/WRENLET.TAG", std::ios::binary);
    std::string all{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> tags;
    for (size_t at = 0, cr; (cr = all.find("\r\n", at)) != std::string::npos; at = cr + 2) {
        tags.push_back(stored(all.substr(at, cr - at)));
    }
    return tags;
}

// The list as the picker shows it: tagline top + i on list row i + 2.
void expect_list(const PtyRun &run, const std::vector<std::string> &tags, int top) {
    for (int i = 0; i < 20; ++i) {
        int k = top + i;
        char number[8];
        std::snprintf(number, sizeof number, "%2d", k);
        EXPECT_EQ(run.text(6, i + 2, 2), number);
        EXPECT_EQ(run.text(11, i + 2, 60), tags[k - 1]) << "row " << i + 2;
    }
}

// A run of the program on the examples, COM1 on the pair, the caller's line
// standing on the terminal.
struct Picker {
    SerialPair com1;
    PtyRun run;
    explicit Picker(std::vector<std::string> argv, std::string device = "") : run(std::move(argv)) {
        run.cwd(EXAMPLES_DIR).env("WRENLET_COM1", device.empty() ? com1.slavePath() : device);
        run.before(CALLER + "\n").start();
    }
    // Waits for the list to stand (banners drawn, first rows shown).
    bool shown(const std::vector<std::string> &tags) {
        return run.waitText(tags[0].substr(0, 30)) && run.waitText("-> __ <--");
    }
};

TEST(Wrenlet, TypicalRunSendsTagline25) {
    std::vector<std::string> tags = example_tags();
    ASSERT_EQ(tags.size(), 37u);
    Picker p({WRENLET_BIN, "2400", "1"});
    ASSERT_TRUE(p.shown(tags)) << p.run.screen();
    EXPECT_TRUE(p.run.altScreen());
    EXPECT_EQ(p.run.text(1, 23, 19), "│  Com Port: 1    │");
    EXPECT_EQ(p.run.text(1, 24, 19), "│ Baud Rate:  2400│");
    EXPECT_EQ(p.run.text(20, 23, 4), "  37");
    EXPECT_EQ(p.run.text(20, 24, 5), " Sigs");
    expect_list(p.run, tags, 1);

    p.run.send(PtyRun::key("PgDn"));
    ASSERT_TRUE(p.run.waitText(tags[36].substr(0, 30))) << p.run.screen();
    expect_list(p.run, tags, 18);

    p.run.send("25");
    EXPECT_EQ(p.com1.read(80), sent_line(tags[24]));
    EXPECT_EQ(p.run.wait(), 0);
    EXPECT_EQ(p.com1.readAll(0), "");
    EXPECT_FALSE(p.run.altScreen());
    EXPECT_TRUE(p.run.modesRestored());
    EXPECT_EQ(p.run.row(1).substr(0, CALLER.size()), CALLER);
}

TEST(Wrenlet, EscSendsNothing) {
    std::vector<std::string> tags = example_tags();
    Picker p({WRENLET_BIN, "2400", "1"});
    ASSERT_TRUE(p.shown(tags)) << p.run.screen();
    p.run.send(PtyRun::key("Esc"));
    EXPECT_EQ(p.run.wait(), 0);
    EXPECT_EQ(p.com1.readAll(0), "");
    EXPECT_FALSE(p.run.altScreen());
    EXPECT_EQ(p.run.row(1).substr(0, CALLER.size()), CALLER);
}

TEST(Wrenlet, MissingTagFileIsErrorStop2) {
    TempDir dir{"wrenlet-e2e"};
    SerialPair pair;  // a line that can be used, so that the tag file is what fails
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).before(CALLER + "\n").start();
    EXPECT_EQ(run.wait(), 2);
    EXPECT_FALSE(run.altScreen());
    EXPECT_TRUE(run.modesRestored());
    EXPECT_NE(run.screen().find("Runtime error 002 at 0000:0000."), std::string::npos)
        << run.screen();
    EXPECT_EQ(run.row(1).substr(0, CALLER.size()), CALLER);
}

TEST(Wrenlet, MissingPortDeviceIsReportedBeforeThePicker) {
    const std::string device = "/dev/wrenlet-no-such-port";
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(EXAMPLES_DIR).env("WRENLET_COM1", device).before(CALLER + "\n").start();
    EXPECT_EQ(run.wait(), 2);
    EXPECT_EQ(run.output(), CALLER + "\r\nwrenlet: nothing sent: COM1 (" + device +
                                "): No such file or directory\r\n");
    EXPECT_TRUE(run.modesRestored());
}

// --help and --version answer without touching the terminal or the port.
TEST(Wrenlet, OptionsAnswerAtOnce) {
    const std::pair<const char *, const char *> table[] = {
        {"--help", "Usage: wrenlet [BAUD [PORT]]"},
        {"-h", "Usage: wrenlet [BAUD [PORT]]"},
        {"--version", "wrenlet " WRENLET_VERSION}};
    for (auto [option, answer] : table) {
        SCOPED_TRACE(option);
        PtyRun run({WRENLET_BIN, option, "1"});
        run.env("WRENLET_COM1", "/dev/wrenlet-no-such-port").start();
        EXPECT_EQ(run.wait(), 0);
        EXPECT_NE(run.screen().find(answer), std::string::npos) << run.screen();
        EXPECT_EQ(run.output().find("\x1b[?1049h"), std::string::npos);
    }
}

// --help and the prompt after it fit an 80x24 terminal.
TEST(Wrenlet, HelpFitsAn80x24Terminal) {
    PtyRun run({WRENLET_BIN, "--help"});
    run.start();
    EXPECT_EQ(run.wait(), 0);
    std::string out = run.output();
    int lines = 0;
    for (size_t at = 0, next; (next = out.find("\r\n", at)) != std::string::npos; at = next + 2) {
        ++lines;
        EXPECT_LE(next - at, 80u) << out.substr(at, next - at);
    }
    EXPECT_LE(lines, 22) << out;
    EXPECT_NE(out.find("See wrenlet(1)"), std::string::npos) << out;
}

}  // namespace
