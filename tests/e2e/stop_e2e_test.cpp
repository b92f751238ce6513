// Stop requests end to end: the console demo stopped for real and continued
// under a job-control parent as a shell runs it, and a stop request passed
// over where no one could continue the program (an orphaned process group).
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "expect.h"
#include "harness.h"

namespace {

const char *const PROMPT = "Press keys; Esc ends.";
const char *const FRAMETOP = "╒══════════════════╕";

// The demo on an 80x25 terminal with the caller's lines above, its screen
// drawn and waiting for a key.
void startdemo(PtyRun &run) {
    run.before("caller line one\ncaller line two\n").start();
    ASSERT_TRUE(run.waitText(PROMPT)) << run.screen();
    ASSERT_TRUE(run.waitIdle()) << "the demo never waited for a key";
}

// The job-control parent reports the program's end as it was: an exit
// status, or the signal that killed it; a stop is seen and continued.
TEST(JobControl, ReportsExitsSignalsAndStops) {
    struct Case {
        const char *script;
        int status;
    };
    // clang-format off
  const Case cases[] = {
      {"exit 3", 3},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
      {"exec /no/such/program", 127},
  };
    // clang-format on
    for (const Case &c : cases) {
        PtyRun run({"/bin/sh", "-c", c.script});
        run.jobControl().start();
        EXPECT_EQ(run.wait(), c.status) << c.script;
    }
    PtyRun run({"/bin/sh", "-c", "kill -STOP $$; echo went on; exit 4"});
    run.jobControl().start();
    ASSERT_TRUE(run.waitStopped());
    EXPECT_EQ(run.state(), 'T');
    run.signal(SIGCONT);
    EXPECT_TRUE(run.waitText("went on"));
    EXPECT_EQ(run.wait(), 4);
}

// A stop under job control: the caller's screen and the terminal's modes
// come back before the program stops; the continue takes the terminal again
// and draws the whole screen, and keys still work.
TEST(StopE2E, StopsForRealAndRedrawsOnContinue) {
    PtyRun run({CONSOLE_DEMO_BIN});
    run.jobControl();
    startdemo(run);
    ASSERT_TRUE(run.altScreen());
    size_t mark = run.output().size();
    run.signal(SIGTSTP);
    ASSERT_TRUE(run.waitStopped()) << "no stop; state " << run.state();
    EXPECT_NE(run.output().find("\x1b[?1049l", mark), std::string::npos);
    expectrestored(run);
    EXPECT_EQ(run.text(1, 1, 15), "caller line one");
    EXPECT_EQ(run.text(1, 2, 15), "caller line two");

    run.signal(SIGCONT);
    ASSERT_TRUE(run.waitFor([&] {
        return run.altScreen() && run.text(1, 1, 20) == FRAMETOP && run.text(1, 6, 21) == PROMPT;
    })) << run.screen();
    EXPECT_EQ(run.text(1, 2, 20), "│  Wrenlet console │");
    EXPECT_FALSE(run.modesRestored()) << "the program's own modes again";
    run.send(PtyRun::key("PgDn"));
    EXPECT_TRUE(run.waitText("Key 1: 0 81")) << run.screen();
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    expectrestored(run);
    EXPECT_EQ(run.text(1, 1, 15), "caller line one");
}

// With no parent in its session the program's process group is orphaned: no
// one could continue a stop, so the request is passed over and the terminal
// is not touched at all.
TEST(StopE2E, OrphanedGroupIgnoresTheStop) {
    PtyRun run({CONSOLE_DEMO_BIN});
    startdemo(run);
    size_t mark = run.output().size();
    run.signal(SIGTSTP);
    ASSERT_TRUE(run.waitIdle()) << "the request was not taken; state " << run.state();
    EXPECT_EQ(run.output().substr(mark), "") << "the terminal was touched";
    EXPECT_TRUE(run.altScreen());
    EXPECT_FALSE(run.modesRestored());
    run.send(PtyRun::key("PgDn"));
    EXPECT_TRUE(run.waitText("Key 1: 0 81")) << run.screen();
    EXPECT_EQ(run.output().find("\x1b[?1049l", mark), std::string::npos);
    run.send(PtyRun::key("Esc"));
    EXPECT_EQ(run.wait(), 0);
    EXPECT_TRUE(run.modesRestored());
}

}  // namespace
