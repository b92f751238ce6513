// The loader's error stop names the file and its directory, and the cause,
// on a line of its own before the error stop's line; control bytes in the
// names show as \xNN, never reaching the terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tagstore.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

// Each test runs in a fresh directory of its own, named by its real path.
// The stops are forked from the test as it stands ("fast"), so that they
// see the same directory the expected lines name.
class LoaderMessages : public ::testing::Test {
  protected:
    WorkDir work{"loadermessages"};
    std::string dir = fs::canonical(work.path).string();
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

// The text as a regular expression that matches it alone.
std::string literally(const std::string &text) {
    std::string re;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            re += '\\';
        re += c;
    }
    return re;
}

// The way to mend a default tag file that does not open.
const std::string FIX =
    " (put WRENLET.TAG there, or name your tag files' directory in "
    "WRENLET_TAGS; sample tag files are in " WRENLET_EXAMPLES ")";

// Loads a tag file by name into a store of its own.
void load(const std::string &name) {
    SIGARRAY s;
    int16_t n = 0;
    LOADSIGS(s, n, name);
}

TEST_F(LoaderMessages, NameDirectoryAndCauseThenTheErrorStop) {
    struct Case {
        std::string name;
        int code;
        std::string line;  // the first line; {dir} stands for the test's directory
    };
    // clang-format off
    const Case table[] = {
        {"WRENLET.TAG", 2, "cannot open WRENLET.TAG in {dir}: No such file or directory" + FIX},
        {"nodir/WRENLET.TAG", 3, "cannot open WRENLET.TAG in {dir}/nodir: No such directory" + FIX},
        {"sub/wrenlet.tag", 2, "cannot open wrenlet.tag in {dir}/sub: No such file or directory" + FIX},
        {"sub/X.TAG", 2, "cannot open X.TAG in {dir}/sub: No such file or directory"},
        {"nodir/X.TAG", 3, "cannot open X.TAG in {dir}/nodir: No such directory"},
        {"plain.tag/X.TAG", 3, "cannot open X.TAG in {dir}/plain.tag: No such directory"},
        {"{dir}/sub/Y.TAG", 2, "cannot open Y.TAG in {dir}/sub: No such file or directory"},
        {"/wrenlet-no-such.TAG", 2,
         "cannot open wrenlet-no-such.TAG in /: No such file or directory"},
        {"DIR.TAG", 5, "cannot open DIR.TAG in {dir}: not a regular file"},
        {"/dev/zero", 5, "cannot open zero in /dev: not a regular file"},
        {"/proc/self/mem", 100, "cannot read mem in /proc/self: Input/output error"},
        {"title\x1b]0;pwned\a.TAG", 2,
         "cannot open title\\x1b]0;pwned\\x07.TAG in {dir}: No such file or directory"},
        {"clear\x1b[2J/X.TAG", 2,
         "cannot open X.TAG in {dir}/clear\\x1b[2J: No such file or directory"},
        {"{dir}/b\aell\xc2\x9bJ/Y.TAG", 2,
         "cannot open Y.TAG in {dir}/b\\x07ell\\xc2\\x9bJ: No such file or directory"},
    };
    // clang-format on
    fs::create_directory("sub");
    fs::create_directory("DIR.TAG");
    fs::create_directory("clear\x1b[2J");
    fs::create_directory("b\aell\xc2\x9bJ");
    write_tagfile("plain.tag", {"x"});
    auto fill = [this](std::string text) {
        for (size_t at; (at = text.find("{dir}")) != std::string::npos;)
            text.replace(at, 5, dir);
        return text;
    };
    for (const Case &c : table) {
        SCOPED_TRACE(c.name);
        char stop[40];
        std::snprintf(stop, sizeof stop, "Runtime error %03d at 0000:0000.\r\n", c.code);
        EXPECT_EXIT(load(fill(c.name)), ::testing::ExitedWithCode(c.code),
                    literally("wrenlet: " + fill(c.line) + "\n" + stop));
    }
}

// A name found by its case is named as found.
TEST_F(LoaderMessages, NameFoundIgnoringCaseIsTheOneNamed) {
    fs::create_directory("wrenlet.tag");
    EXPECT_EXIT(load("WRENLET.TAG"), ::testing::ExitedWithCode(5),
                literally("wrenlet: cannot open wrenlet.tag in " + dir + ": not a regular file" +
                          FIX + "\n"));
}

}  // namespace
