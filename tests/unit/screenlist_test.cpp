// GNU screen's window list read for the window shown before this
// program's own: a table of lists as screen gives them.
#include <gtest/gtest.h>

#include <string>

#include "screenlist.h"

namespace {

// Runs each list through screen_previous_window and screen_window_count, checking the window found
// or the reason given. The window flagged '-' is the answer only when '*' marks the program's own
// window and no second '-' appears. A new entry needs more than one blank and then a number, so
// "two  words" and "long title 5- x" each stay one title. A title fragment cut off at the front of
// the list is not counted.
TEST(ScreenList, WindowShownBeforeOwn) {
    struct Case {
        const char *list, *own;
        bool found;
        const char *number;  // the window found, or the start of why
        const char *title;
        size_t entries;
    };
    const Case cases[] = {
        {"0 sh  1- sleep  2 sleep  3* wrenlet", "3", true, "1", "sleep", 4},
        {"0- bbs  1* wrenlet", "1", true, "0", "bbs", 2},
        {"0 sh  3*(L) top  12$@- a  b  13 c", "3", true, "12", "a  b", 4},
        {"0 two  words  2* wrenlet  10!- long title 5- x", "2", true, "10", "long title 5- x", 3},
        {"indow title   28- a long title   29* wrenlet   30 a long wind", "29", true, "28",
         "a long title", 3},
        {"0 sh  1* wrenlet", "1", false, "", "", 2},
        {"0 sh  1- sleep  2 wrenlet", "2", false, "GNU screen's window list", "", 3},
        {"0* sh  1- sleep  2 wrenlet", "2", false, "GNU screen's window list", "", 3},
        {"0 sh  1 x  5- y  2- z  3* wrenlet", "3", false, "GNU screen's window list flags 2", "",
         5},
        {"", "0", false, "GNU screen's window list", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        std::string number, title, why;
        EXPECT_EQ(screen_previous_window(c.list, c.own, number, title, why), c.found);
        EXPECT_EQ(title, c.title);
        if (c.found) {
            EXPECT_EQ(number, c.number);
            EXPECT_EQ(why, "");
        } else {
            EXPECT_EQ(number, "");
            // Only the start of the reason is compared, as long as the expected text; an empty
            // expectation puts no condition on why.
            EXPECT_EQ(why.substr(0, std::string(c.number).size()), c.number) << why;
        }
        EXPECT_EQ(screen_window_count(c.list), c.entries);
    }
}

}  // namespace
