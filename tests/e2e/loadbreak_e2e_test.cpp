// The keyboard during a tag file's load, end to end: no key is read then,
// yet Ctrl-C typed on the keyboard (the byte 3 into the pseudo-terminal, as
// a terminal sends it in raw mode) ends a load of any length as Ctrl-Break,
// at start and from the chooser, with the terminal and the line put back;
// other keys typed meanwhile wait for the picker, in order, and so does a
// Ctrl-C typed before the load began.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

// A sparse size no load gets through in the time of a test: about half a
// minute of reading at the speed of memory.
constexpr off_t HUGE = 200LL << 30;

// Whether the process has read from the file: its load is under way, past
// its first look at the keyboard, which comes before its first read.
bool loading(pid_t pid, const fs::path &file) {
    int fd = fdof(pid, file);
    if (fd < 0)
        return false;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    std::string field;
    long long pos = 0;
    while (info >> field && field != "pos:") {}
    return info >> pos && pos > 0;
}

// Makes the file a sparse one of the size past what it holds.
void extend(const fs::path &file, off_t size) { ASSERT_EQ(truncate(file.c_str(), size), 0); }

struct LoadCase {
    const char *name;
    bool chooser;  // the huge file is loaded from the chooser, not at start
};

// Cases show by name in test listings.
void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

class CtrlCDuringLoad : public ::testing::TestWithParam<LoadCase> {};

// A huge WRENLET.TAG with no line end (or BIG.TAG, chosen with C): Ctrl-C
// typed while it loads ends the program with "^C" and 255, nothing sent,
// the terminal and the line as found.
TEST_P(CtrlCDuringLoad, IsCtrlBreak) {
    TempDir dir{"loadbreak"};
    fs::path huge = fs::canonical(dir.path) / (GetParam().chooser ? "BIG.TAG" : "WRENLET.TAG");
    if (GetParam().chooser)
        write_tagfile(dir.path / "WRENLET.TAG", {"One", "Two"});
    write_file(huge, "");
    extend(huge, HUGE);
    SerialPair pair;
    termios before = settings(pair);
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).before("$ ").start();
    if (GetParam().chooser) {
        ASSERT_TRUE(run.waitText("C)hoose")) << run.screen();
        run.send("C");
        ASSERT_TRUE(run.waitText("Enter num:__")) << run.screen();
        std::string number = box_number(run, "BIG");
        ASSERT_NE(number, "") << run.screen();
        run.send(number + "\r");
    }
    ASSERT_TRUE(run.waitFor([&] { return loading(run.pid(), huge); }));
    run.send("\x03");
    EXPECT_EQ(run.wait(), 255);
    expect_restored(run);
    EXPECT_EQ(run.row(1).rfind("$ ^C", 0), 0u) << run.screen();
    expect_port_as_found(pair, before, {.ospeed = true});
    EXPECT_EQ(pair.readAll(50), "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Load, CtrlCDuringLoad, ::testing::Values(
    LoadCase{"AtStart", false},
    LoadCase{"FromTheChooser", true}),
    [](const ::testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.name); });
// clang-format on

// Keys typed while the file loads (the keypad's 2 and 5, sequences both)
// are taken for the picker as typed: once the load ends, they choose.
TEST(KeysDuringLoad, WaitForThePickerInOrder) {
    TempDir dir{"loadbreak"};
    fs::path tag = fs::canonical(dir.path) / "WRENLET.TAG";
    std::vector<std::string> lines;
    for (int k = 1; k <= 30; ++k)
        lines.push_back("Tagline " + std::to_string(k));
    write_tagfile(tag, lines);
    extend(tag, 1LL << 30);  // a 31st line of 1 GB: some tenths of a second to pass over
    SerialPair pair;
    PtyRun run({WRENLET_BIN, "2400", "1"});
    run.cwd(dir.path.string()).env("WRENLET_COM1", pair.slavePath()).start();
    ASSERT_TRUE(run.waitFor([&] { return loading(run.pid(), tag); }));
    run.send("\x1bOr");
    run.send("\x1bOu");
    EXPECT_EQ(pair.read(SENTBANNER.size() + 62, 60000), sent_line("Tagline 25"));
    EXPECT_EQ(run.wait(60000), 0);
}

// A Ctrl-C typed ahead, with the chooser's choice, is a key like any other:
// the file loads and the picker goes on.
TEST(KeysDuringLoad, CtrlCTypedBeforeTheLoadIsAKey) {
    TempDir dir{"loadbreak"};
    write_tagfile(dir.path / "WRENLET.TAG", {"One", "Two"});
    write_tagfile(dir.path / "OTHER.TAG", {"Other one", "Other two", "Other three"});
    PtyRun run({WRENLET_BIN});
    run.cwd(dir.path.string()).start();
    ASSERT_TRUE(run.waitText("C)hoose")) << run.screen();
    run.send("C");
    ASSERT_TRUE(run.waitText("Enter num:__")) << run.screen();
    std::string number = box_number(run, "OTHER");
    ASSERT_NE(number, "") << run.screen();
    run.send(number + "\r\x03");
    EXPECT_TRUE(run.waitIdle()) << run.screen();
    EXPECT_NE(run.screen().find("Other three"), std::string::npos) << run.screen();
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
}

}  // namespace
