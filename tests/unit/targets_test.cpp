// The parts of the send targets that only compute: which port table names
// are targets, and the targets that say none.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "pane_state.h"
#include "targets.h"
#include "testfiles.h"

namespace {

// The word before the colon must match whole and in its own case. "tmuxx" and "TMUX:%3" are
// therefore no targets, and neither is a path that only contains such a name, as "./tmux:%3".
TEST(Targets, PortTableNamesThatAreTargets) {
    struct Case {
        const char *name;
        bool target;
    };
    const Case cases[] = {
        {"tmux", true},        {"tmux:%3", true},    {"tmux:work:1.0", true},
        {"tmux:{last}", true}, {"screen:s/0", true}, {"/dev/ttyUSB0", false},
        {"tmuxx", false},      {"screen", true},     {"./tmux:%3", false},
        {"", false},           {"TMUX:%3", false},   {"/tmp/screen:s/0", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(is_target(c.name), c.target) << c.name;
}

// With nothing to run and no STY, each name must be refused on its text and the environment alone,
// and both functions must give the same reason.
TEST(Targets, NamesThatSayNoTargetAreRefusedWithoutRunningAnything) {
    // tmux or screen run would fail otherwise
    ScopedEnv path("PATH", "/nonexistent"), sty("STY", nullptr);
    struct Case {
        const char *name;
        const char *reason;
    };
    const Case cases[] = {
        {"tmux:", "names no pane: give tmux:TARGET, or tmux alone"},
        {"screen:", "names no window: give screen:SESSION/WINDOW"},
        {"screen:work", "names no window: give screen:SESSION/WINDOW"},
        {"screen:work/", "names no window: give screen:SESSION/WINDOW"},
        {"screen:/3", "names no window: give screen:SESSION/WINDOW"},
        {"screen",
         "screen alone names the window you were in before this one, and this program "
         "runs outside GNU screen (STY is not set): name the window, as "
         "screen:SESSION/WINDOW"},
    };
    for (const Case &c : cases) {
        SendTarget t;
        int err = 0;
        std::string reason;
        EXPECT_FALSE(find_target(c.name, t, err, reason)) << c.name;
        EXPECT_EQ(err, EINVAL) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        // Emptied so that the next check of the reason cannot pass on the text find_target left.
        err = 0;
        reason.clear();
        // The sense is turned round: true means refused here, where find_target says false.
        EXPECT_TRUE(target_name_refused(c.name, err, reason)) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
}

// Fixes which refusal wins when several apply: ended, then input off, then synchronized panes,
// then a mode. An empty refusal lets the line through.
TEST(Targets, PaneStatesThatRefuseTheLine) {
    struct Case {
        PaneState state;
        const char *refusal;
    };
    // The values of a state run: ended, in a mode, the mode's name, input off, synchronized, panes
    // in the window. The refused rows keep the mode set while the stronger reasons drop away one
    // by one, so swapping two tests in pane_refusal fails a row.
    const Case cases[] = {
        {{}, ""},
        {{false, false, "", false, true, 1}, ""},  // synchronized, but alone in its window
        {{true, true, "copy-mode", true, true, 3}, "the program in the pane %3 has ended"},
        {{false, true, "copy-mode", true, false, 2},
         "the pane %3 has its input off (select-pane -d; select-pane -e turns it on)"},
        {{false, true, "copy-mode", false, true, 2},
         "the pane %3's window has synchronize-panes on: the line would go to all 2 of its panes"},
        {{false, true, "view-mode", false, false, 1},
         "the pane %3 is in view-mode, whose keys the line would be: leave it first"},
        {{false, true, "", false, false, 1},
         "the pane %3 is in a mode, whose keys the line would be: leave it first"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pane_refusal("%3", c.state), c.refusal);
}

}  // namespace
