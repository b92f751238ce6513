// The system readers alone: the account files of the test's own writing,
// this process's /proc entry, and the monotonic clock's deadlines.
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "accounts.h"
#include "holders.h"
#include "monotonic.h"
#include "proc.h"
#include "testfiles.h"

namespace {

// An account file: a comment, a blank line, a line cut short, a member list
// that runs to the end of the file without a newline.
const char ACCOUNTS[] =
    "# not an entry\n"
    "\n"
    "short:x\n"
    "modem:x:20:ann,bob\n"
    "empty::\n"
    "dialout:x:31:ann:extra\n"
    "late:x:7:carol";

struct IdCase {
    const char *name;
    unsigned id;
    bool found;
    const char *account, *members;
};

// clang-format off
const IdCase ID_CASES[] = {
    {"MembersBetweenCommas", 20, true, "modem", ",ann,bob,"},
    {"FieldsPastTheFourthLeftOut", 31, true, "dialout", ",ann,"},
    {"LastLineWithoutNewline", 7, true, "late", ",carol,"},
    {"IdNotThere", 99, false, "", ""},
    {"ShortAndEmptyLinesNeverMatchZero", 0, false, "", ""},
};
// clang-format on

TEST(Accounts, NamesAnIdAndItsMembers) {
    TempDir dir("sysread");
    dir.put("group", ACCOUNTS);
    std::string file = (dir.path / "group").string();
    for (const IdCase &c : ID_CASES) {
        std::string account, members;
        EXPECT_EQ(id_name(file.c_str(), c.id, account, &members), c.found) << c.name;
        EXPECT_EQ(account, c.account) << c.name;
        EXPECT_EQ(members, c.members) << c.name;
    }
}

TEST(Accounts, MissingFileNamesNothing) {
    TempDir dir("sysread");
    std::string account = "kept";
    EXPECT_FALSE(id_name((dir.path / "passwd").c_str(), 0, account));
    EXPECT_EQ(account, "kept");
}

TEST(Accounts, OwnGroupsAreAmongThem) {
    EXPECT_TRUE(in_group(getegid()));
    gid_t groups[256];
    int n = getgroups(256, groups);
    for (int k = 0; k < n; ++k)
        EXPECT_TRUE(in_group(groups[k])) << groups[k];
}

TEST(Proc, OwnEntryGivesParentGroupAndSession) {
    ProcStat st;
    ASSERT_TRUE(read_proc_stat(0, st));
    EXPECT_EQ(st.STATE, 'R');
    EXPECT_EQ(st.PPID, getppid());
    EXPECT_EQ(st.PGRP, getpgrp());
    EXPECT_EQ(st.SESSION, getsid(0));
    ProcStat same;
    ASSERT_TRUE(read_proc_stat(getpid(), same));
    EXPECT_EQ(same.TTY, st.TTY);
}

TEST(Proc, NoSuchProcessIsNotRead) {
    ProcStat st;
    EXPECT_FALSE(read_proc_stat(-1, st));
    EXPECT_EQ(st.PPID, 0);
}

struct DeviceCase {
    unsigned long nr;
    unsigned major, minor;
};

// The kernel's packing: minor bits 0-7 and 20-31, major bits 8-19.
const DeviceCase DEVICE_CASES[] = {
    {0x0440, 4, 64}, {0x8802, 136, 2}, {0x00100501, 5, 0x101}, {0xfff00, 0xfff, 0}};

TEST(Proc, KernelDeviceNumbersUnpack) {
    for (const DeviceCase &c : DEVICE_CASES) {
        dev_t d = kernel_device(c.nr);
        EXPECT_EQ(major(d), c.major) << std::hex << c.nr;
        EXPECT_EQ(minor(d), c.minor) << std::hex << c.nr;
    }
}

// A child holding a pseudo-terminal's slave is found by the device's number
// and by its name, this process (which holds it too) never; a device nobody
// else holds has no holders.
TEST(Holders, FoundByNumberAndNameButNeverThisProcess) {
    int master = -1, slave = -1;
    char name[64];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    struct stat sb;
    ASSERT_EQ(fstat(slave, &sb), 0);
    Holders alone = find_holders(sb.st_rdev, name, 5000, false);
    EXPECT_EQ(alone.count, 0);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    if (child == 0) {
        close(go[1]);
        char c;
        _exit(read(go[0], &c, 1) < 0 ? 1 : 0);
    }
    close(go[0]);
    for (const char *known : {static_cast<const char *>(name), ""}) {
        Holders h = find_holders(sb.st_rdev, known, 5000, false);
        EXPECT_EQ(h.count, 1) << "name '" << known << "'";
        EXPECT_EQ(h.seen[0].PID, child);
        EXPECT_STRNE(h.seen[0].NAME, "");
    }
    close(go[1]);
    int status = 0;
    waitpid(child, &status, 0);
    close(slave);
    close(master);
}

TEST(Monotonic, DeadlinesCountDownInWholeMilliseconds) {
    int64_t before = monotonic_ns();
    int64_t deadline = deadline_after(10000);
    EXPECT_GE(deadline, before + 10000LL * 1000000);
    int64_t left = ms_until(deadline);
    EXPECT_LE(left, 10000);
    EXPECT_GT(left, 9000);
    EXPECT_EQ(ms_until(before), 0) << "a deadline passed";
    EXPECT_EQ(ms_until(deadline_after(0)), 0);
    EXPECT_GE(monotonic_ns(), deadline - 10000LL * 1000000);
}

}  // namespace

// The program's start lies before the moment it is noted, by the processor
// time spent until then, and stays as first noted.
TEST(Monotonic, ProgramStartIsNotedOnceBeforeItsNoting) {
    int64_t before = monotonic_ns();
    note_program_start();
    int64_t start = program_start_ns();
    EXPECT_GT(start, 0);
    EXPECT_LT(start, before);
    note_program_start();
    EXPECT_EQ(program_start_ns(), start);
}
