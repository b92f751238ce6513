// The console on the scripted terminal: writing, control bytes, window,
// wrapping and scrolling, line and number input, keys, the stops.
#include <gtest/gtest.h>

#include "cp437.h"
#include "crt.h"
#include "halt.h"
#include "scripted.h"

namespace {

std::string trimmed_row(int y) {
    std::string r = ScriptedConsole::row(y);
    return r.substr(0, r.find_last_not_of(' ') + 1);
}

TEST(Console, WritesWithWidthAndControlBytes) {
    ScriptedConsole c;
    WRITE("ab", 5);
    WRITEINT(-42, 4);
    WRITECHAR('x', 3);
    WRITE("toolong", 2);  // a width never cuts
    EXPECT_EQ(trimmed_row(1), "   ab -42  xtoolong");
    WRITELN();
    EXPECT_EQ(WHEREX(), 1);
    EXPECT_EQ(WHEREY(), 2);
    WRITE("abc\x08Z\rQ\n!");  // back one, to column 1, down keeping the column
    EXPECT_EQ(trimmed_row(2), "QbZ");
    EXPECT_EQ(trimmed_row(3), " !");
    WRITE("\x07");
    EXPECT_EQ(c.term.bells, 1);
    GOTOXY(1, 4);
    WRITE("\x08");  // no move left of column 1
    EXPECT_EQ(WHEREX(), 1);
    WRITE("\x1b\t");  // other control bytes are glyphs
    EXPECT_EQ(trimmed_row(4), "←○");
}

TEST(Console, GotoOutsideTheWindowIsIgnored) {
    ScriptedConsole c;
    GOTOXY(10, 5);
    GOTOXY(81, 1);
    GOTOXY(0, 3);
    GOTOXY(5, 26);
    EXPECT_EQ(WHEREX(), 10);
    EXPECT_EQ(WHEREY(), 5);
    WINDOW(30, 5, 50, 10);
    EXPECT_EQ(WHEREX(), 1);
    EXPECT_EQ(WHEREY(), 1);
    GOTOXY(22, 1);  // column 51 of the screen: outside
    GOTOXY(21, 6);
    EXPECT_EQ(WHEREX(), 21);
    EXPECT_EQ(WHEREY(), 6);
    WINDOW(50, 5, 30, 10);  // invalid: ignored
    EXPECT_EQ(WHEREX(), 21);
}

TEST(Console, WrapsAndScrollsInsideTheWindowOnly) {
    ScriptedConsole c;
    for (int y = 1; y <= 25; ++y) {
        GOTOXY(1, y);
        WRITE(std::string(80, static_cast<char>('A' + y - 1)));
        if (y == 25)
            break;
    }
    // The whole screen: writing its last cell scrolled it.
    EXPECT_EQ(ScriptedConsole::row(1), std::string(80, 'B'));
    EXPECT_EQ(ScriptedConsole::row(25), std::string(80, ' '));
    EXPECT_EQ(WHEREY(), 25);
    EXPECT_EQ(WHEREX(), 1);

    WINDOW(11, 3, 15, 4);
    CLRSCR();
    WRITE("12345678901");  // wraps at the window's 5th column, then scrolls
    EXPECT_EQ(ScriptedConsole::text(11, 3, 5), "67890");
    EXPECT_EQ(ScriptedConsole::text(11, 4, 5), "1    ");
    EXPECT_EQ(ScriptedConsole::text(10, 3, 1), "D");  // outside untouched
    EXPECT_EQ(ScriptedConsole::text(16, 4, 1), "E");
    EXPECT_EQ(WHEREX(), 2);
    EXPECT_EQ(WHEREY(), 2);
}

TEST(Console, ReadKeyGivesExtendedKeysAsZeroThenScanCode) {
    ScriptedConsole c;
    c.ext(SCAN_PGDN);
    c.type("é");
    c.key(3);  // Ctrl-C is a plain key
    EXPECT_EQ(READKEY(), 0);
    EXPECT_EQ(READKEY(), 0x51);
    EXPECT_EQ(READKEY(), 0x82);
    EXPECT_EQ(READKEY(), 3);
    EXPECT_THROW(READKEY(), ScriptExhausted);
}

// NEXTKEY shows the key that waits and leaves it for the next read, whole
// or as READKEY's halves; with none typed it takes nothing and waits for
// nothing.
TEST(Console, NextKeyLeavesTheWaitingKeyForTheNextRead) {
    ScriptedConsole c;
    EXPECT_EQ(NEXTKEY(), -1);
    c.ext(SCAN_DOWN);
    c.key('7');
    EXPECT_EQ(NEXTKEY(), KEY_EXT | SCAN_DOWN);
    EXPECT_EQ(NEXTKEY(), KEY_EXT | SCAN_DOWN);
    EXPECT_EQ(c.term.keys.size(), 1u) << "one key taken ahead, no more";
    EXPECT_EQ(READKEY(), 0);
    EXPECT_EQ(NEXTKEY(), KEY_EXT | SCAN_DOWN) << "the scan code READKEY holds";
    EXPECT_EQ(READKEY(), SCAN_DOWN);
    EXPECT_EQ(NEXTKEY(), '7');
    EXPECT_EQ(READWHOLEKEY(), '7');
    EXPECT_EQ(NEXTKEY(), -1);
    EXPECT_THROW(READKEY(), ScriptExhausted);
}

struct LineCase {
    const char *name;
    std::vector<int> keys;  // ends with Enter
    std::string expect;
};

TEST(Console, LineInputEditingKeys) {
    const std::vector<LineCase> cases = {
        {"plain", {'a', 'b', 13}, "ab"},
        {"backspace", {'a', 'b', 8, 'c', 13}, "ac"},
        {"ctrl-s", {'a', 'b', 19, 19, 19, 'd', 13}, "d"},
        {"esc erases all", {'a', 'b', 27, 'c', 13}, "c"},
        {"ctrl-a erases all", {'a', 'b', 1, 13}, ""},
        {"other control keys ignored", {'a', 2, 9, 'b', 13}, "ab"},
        {"extended key ignored whole", {'a', KEY_EXT | SCAN_DEL, 'b', 13}, "ab"},
        {"high bytes kept", {0x82, 0xFF, 13}, "\x82\xFF"},
    };
    for (const LineCase &lc : cases) {
        ScriptedConsole c;
        for (int k : lc.keys)
            c.key(k);
        EXPECT_EQ(READLN(), lc.expect) << lc.name;
        EXPECT_EQ(WHEREY(), 2) << lc.name;  // Enter echoed CR LF
    }
}

TEST(Console, LineInputEchoesAndRecallsThePreviousLine) {
    ScriptedConsole c;
    c.type("hello");
    c.key(13);
    c.key(4);  // Ctrl-D: one character of the previous line
    c.key(4);
    c.key(13);
    c.type("x");
    c.key(6);  // Ctrl-F: the rest of it
    c.key(13);
    EXPECT_EQ(READLN(), "hello");
    EXPECT_EQ(READLN(), "he");
    EXPECT_EQ(READLN(), "xe");  // the previous line is now "he"
    EXPECT_EQ(trimmed_row(1), "hello");
    EXPECT_EQ(trimmed_row(3), "xe");
}

TEST(Console, LineInputKeepsAtMost126Characters) {
    ScriptedConsole c;
    c.type(std::string(130, 'q'));
    c.key(8);
    c.type("z");
    c.key(13);
    std::string line = READLN();
    EXPECT_EQ(line.size(), 126u);
    EXPECT_EQ(line.back(), 'z');
}

struct NumberCase {
    const char *typed;
    int result;
    int32_t value;
};

TEST(Console, NumberInputForms) {
    const std::vector<NumberCase> cases = {
        {"42", 0, 42},
        {"  -17 rest of line", 0, -17},
        {"+3", 0, 3},
        {"$ff", 0, 255},
        {"$FFFFFFFF", 0, -1},
        {"-$10", 0, -16},
        {"2147483647", 0, 2147483647},
        {"-2147483647", 0, -2147483647},
        {"-2147483648", 106, 0},
        {"2147483648", 106, 0},
        {"$123456789", 106, 0},
        {"12abc", 106, 0},
        {"$", 106, 0},
        {"-", 106, 0},
        {"abc", 106, 0},
    };
    for (const NumberCase &nc : cases) {
        ScriptedConsole c;
        c.type(nc.typed);
        c.key(13);
        int32_t v = 99;
        EXPECT_EQ(READINT(v), nc.result) << nc.typed;
        EXPECT_EQ(v, nc.value) << nc.typed;
    }
}

TEST(Console, NumberInputSkipsEmptyLines) {
    ScriptedConsole c;
    c.key(13);
    c.type("   ");
    c.key(13);
    c.type("7");
    c.key(13);
    int32_t v = 0;
    EXPECT_EQ(READINT(v), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(WHEREY(), 4);  // each empty line moved the entry down
}

TEST(Console, DelayAndSoundUseTheClockAndTerminal) {
    ScriptedConsole c;
    DELAY(40);
    DELAY(1000);
    SOUND(18);  // too low to hear
    SOUND(100);
    NOSOUND();
    EXPECT_EQ(c.clock.delays, (std::vector<unsigned>{40, 1000}));
    EXPECT_EQ(c.term.tones, (std::vector<unsigned>{100, 0}));
}

TEST(Console, WritesReachTheTerminalOnlyAtAWait) {
    ScriptedConsole c;
    int before = c.term.presents;
    for (int i = 0; i < 50; ++i)
        WRITE("x");
    EXPECT_EQ(c.term.presents, before);
    DELAY(1);
    EXPECT_EQ(c.term.presents, before + 1);
    DELAY(1);  // nothing new to show
    EXPECT_EQ(c.term.presents, before + 1);
}

// A wait that shows what was written as it ends: the update is made ready
// ahead of the wait and sent once it is over; with nothing new, neither.
TEST(Console, ShowAfterMakesTheUpdateReadyThenSendsIt) {
    ScriptedConsole c;
    DELAY(1);
    int before = c.term.presents;
    WRITE("x");
    SHOWAFTER(40);
    EXPECT_EQ(c.term.prepares, 1);
    EXPECT_EQ(c.clock.delays.back(), 40u);
    EXPECT_EQ(c.term.presents, before + 1);
    SHOWAFTER(40);
    EXPECT_EQ(c.term.prepares, 1);
    EXPECT_EQ(c.term.presents, before + 1);
    EXPECT_EQ(c.clock.delays, (std::vector<unsigned>{1, 40, 40}));
}

// Keys typed together are all carried out before the terminal is brought up
// to date: a key read with another key waiting sends nothing, the read that
// has to wait sends the frame once.
TEST(Console, KeysTypedTogetherCostOneUpdate) {
    ScriptedConsole c;
    c.type("abc");
    int before = c.term.presents;
    std::string got;
    for (int i = 0; i < 3; ++i) {
        WRITE("x");
        got += static_cast<char>(READKEY());
    }
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(c.term.presents, before) << "a frame while keys were waiting";
    WRITE("y");
    EXPECT_THROW(READKEY(), ScriptExhausted);
    EXPECT_EQ(c.term.presents, before + 1);
    EXPECT_EQ(ScriptedConsole::text(1, 1, 4), "xxxy");
}

TEST(ConsoleDeathTest, ErrorStopLineAndStatus) {
    EXPECT_EXIT(
        {
            ScriptedConsole c;
            RUNERROR(2);
        },
        ::testing::ExitedWithCode(2), "^Runtime error 002 at 0000:0000\\.\r\n$");
    EXPECT_EXIT(
        {
            ScriptedConsole c;
            RUNERROR(106);
        },
        ::testing::ExitedWithCode(106), "Runtime error 106 at 0000:0000\\.");
}

// The chain runs newest first, the terminal's restore last, before the message.
static void second_proc() { fputs("second;", stderr); }
static void first_proc() { fputs("first;", stderr); }

TEST(ConsoleDeathTest, StopRunsExitProceduresNewestFirst) {
    EXPECT_EXIT(
        {
            ScriptedConsole c;
            ADDEXITPROC(first_proc);
            ADDEXITPROC(second_proc);
            HALT(0);
        },
        ::testing::ExitedWithCode(0), "^second;first;$");
}

TEST(ConsoleDeathTest, CtrlBreakAtTheNextWriteOrKeyRead) {
    EXPECT_EXIT(
        {
            ScriptedConsole c;
            BREAKPENDING = 1;
            WRITE("never shown");
        },
        ::testing::ExitedWithCode(255), "^\\^C\r\n$");
    EXPECT_EXIT(
        {
            ScriptedConsole c;
            c.type("a");
            BREAKPENDING = 1;
            READKEY();
        },
        ::testing::ExitedWithCode(255), "^\\^C\r\n$");
}

}  // namespace
