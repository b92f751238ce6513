// The screen stack: save and restore exactly, and its two misuses.
#include <gtest/gtest.h>

#include "crt.h"
#include "scripted.h"
#include "scrnstk.h"

namespace {

// Checks that PUSHSCREEN and POPSCREEN bring back cells, cursor and depth, last saved first, and
// that one save or restore too many ends the program with an error.
TEST(ScreenStack, SaveChangeRestoreGivesBackEveryCellAndTheCursor) {
    ScriptedConsole c;
    for (int i = 0; i < SCREEN_CELLS; ++i)
        VIDEOBUF[i] = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13)};
    SCRN_LOC before[SCREEN_CELLS];
    std::copy(std::begin(VIDEOBUF), std::end(VIDEOBUF), before);
    GOTOXY(33, 12);
    PUSHSCREEN();
    EXPECT_EQ(SCRN_DEEP, 1);
    CLRSCR();
    WRITE("changed");
    GOTOXY(3, 4);
    POPSCREEN();
    EXPECT_EQ(SCRN_DEEP, 0);
    for (int i = 0; i < SCREEN_CELLS; ++i) {
        ASSERT_EQ(VIDEOBUF[i].CH, before[i].CH) << i;
        ASSERT_EQ(VIDEOBUF[i].AT, before[i].AT) << i;
    }
    EXPECT_EQ(WHEREX(), 33);
    EXPECT_EQ(WHEREY(), 12);
}

TEST(ScreenStack, RestoresLastSavedFirst) {
    ScriptedConsole c;
    WRITE("one");
    PUSHSCREEN();
    // Without this move, "two" would land after "one" instead of over it.
    GOTOXY(1, 1);
    WRITE("two");
    PUSHSCREEN();
    POPSCREEN();
    EXPECT_EQ(ScriptedConsole::text(1, 1, 3), "two");
    POPSCREEN();
    EXPECT_EQ(ScriptedConsole::text(1, 1, 3), "one");
}

TEST(ScreenStackDeathTest, TenthSaveStops) {
    // The nine saves happen in a child process, so this process keeps its own stack depth. The
    // marker on stderr, anchored by ^, shows that nine saves pass silently and that the tenth is
    // the one that stops.
    EXPECT_EXIT(
        {
            ScriptedConsole c;
            for (int i = 0; i < 9; ++i)
                PUSHSCREEN();
            fputs("nine saved;", stderr);
            PUSHSCREEN();
        },
        ::testing::ExitedWithCode(1),
        "^nine saved;Error in SCREEN\\.  Calling program allocated too many screens\\.\r\n$");
}

TEST(ScreenStackDeathTest, RestoreAtDepthZeroStops) {
    // Relies on depth 0 at the start, so a test must restore whatever it saves.
    EXPECT_EXIT(
        {
            ScriptedConsole c;
            POPSCREEN();
        },
        ::testing::ExitedWithCode(1),
        "^Error in SCREEN\\.  Calling program attempted to deallocate too many screens\r\n$");
}

}  // namespace
