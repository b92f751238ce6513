// The parts of the send targets that only compute: which port table names
// are targets, and the targets that say none.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "targets.h"
#include "testfiles.h"

namespace {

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
    }
}

}  // namespace
