// Hostile and broken input: tag files too big for any editor (a gigabyte
// line, a hundred thousand lines), read without the memory growing with
// them, and command lines at the edges of the number conversion. The tag
// files no sane editor writes (NUL bytes, every byte value, odd line ends,
// invalid UTF-8) are rows of the tag store's format table.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmdargs.h"
#include "cmdline.h"
#include "tagstore.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory for each test, the current one while it runs.
class HostileTagFile : public ::testing::Test {
  protected:
    WorkDir dir{"hostile"};
    SIGARRAY sigs;
    int16_t n = -1;

    void SetUp() override {
        for (SIGNATURE &s : sigs.SLOT)  // leftovers the load must replace
            s.LEN = 5;
    }
    void load(const std::string &bytes) {
        write_file("T.TAG", bytes);
        LOADSIGS(sigs, n, "T.TAG");
    }
    // The count and the slots: the lines in their 60-byte form, then empty.
    void expect(const std::vector<std::string> &lines) {
        ASSERT_EQ(n, static_cast<int16_t>(lines.size()));
        for (int k = 1; k <= MAXSIGS; ++k) {
            std::string want = k <= n ? stored(lines[k - 1]) : "";
            EXPECT_EQ(sigs[k].str(), want) << "slot " << k;
        }
    }
};

// A line of a gigabyte (a sparse file: no disk, no time to write it) is
// read through, its first 60 bytes kept, without the memory growing with it.
TEST_F(HostileTagFile, OneGigabyteLine) {
    constexpr off_t GIGABYTE = off_t(1) << 30;
    const std::string head = "a line that goes on for a gigabyte";
    int fd = open("T.TAG", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, head.data(), head.size()), ssize_t(head.size()));
    const std::string tail = "\r\nthe next line\r\n";
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), GIGABYTE), ssize_t(tail.size()));
    close(fd);

    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    LOADSIGS(sigs, n, "T.TAG");
    getrusage(RUSAGE_SELF, &after);
    expect({head + std::string(SIGLEN - head.size(), '\0'), "the next line"});
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "kilobytes more at the peak";
}

TEST_F(HostileTagFile, HundredThousandShortLines) {
    std::string bytes;
    std::vector<std::string> first;
    for (int i = 1; i <= 100000; ++i) {
        std::string line = std::to_string(i);
        line.insert(line.begin(), '#');
        bytes += line + "\r\n";
        if (i <= MAXSIGS)
            first.push_back(line);
    }
    load(bytes);
    expect(first);
}

TEST(HostileCommandLine, Empty) {
    expect_params({{{}, 0, 0}, {{""}, 0, 0}, {{"", ""}, 0, 0}, {{" \t "}, 0, 0}});
}

TEST(HostileCommandLine, VeryLong) {
    expect_params({
        {{std::string(100000, '9')}, 0, 0},
        {{"2400", "1", std::string(100000, 'x')}, 2400, 1},
        {{std::string(100000, ' ') + "2400 1"}, 2400, 1},
        {{std::string(50000, '0') + "2400", std::string(49999, '0') + "1"}, 2400, 1},
    });
}

TEST(HostileCommandLine, NonAscii) {
    expect_params({
        {{"２４００", "１"}, 0, 0},  // full-width digits are no digits
        {{"2400", "1é"}, 2400, 0},
        {{"\xff\xfe",
          "\x80"
          "1"},
         0,
         0},                            // invalid UTF-8: word bytes, no number
        {{"2400\xc2\xa0", "1"}, 0, 1},  // a no-break space is no blank
    });
}

// Values past 32 bits must not wrap round into plausible rates or ports.
TEST(HostileCommandLine, SignsAndHexEdges) {
    expect_params({
        {{"2147483647", "255"}, 115200, 255},
        {{"-2147483647", "-255"}, 0, 1},
        {{"4294969696", "4294967297"}, 0, 0},  // 2^32 + 2400, 2^32 + 1
        {{"44553478647", "1"}, 0, 1},
        {{"$FFFFFFFF", "$ff"}, 0, 255},
        {{"$100000960", "$101"}, 0, 1},  // nine hex digits
        {{"-$80000000", "+$1"}, 0, 1},
        {{"$-1", "$+1"}, 0, 0},
        {{"+", "-"}, 0, 0},
        {{"+-2400", "--1"}, 0, 0},
        {{"$", "$$1"}, 0, 0},
    });
}

}  // namespace
