// The parts of --take, --add and the random pick's window that only
// compute: the tagline rule, the form an add writes in (and the file so
// extended through the loader), the add's edit of its bytes, the window and the state file's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cp437.h"
#include "sentlog.h"
#include "tagedit.h"
#include "tagformat.h"
#include "tagstore.h"
#include "taketag.h"
#include "testfiles.h"
#include "window.h"

namespace {

// An empty expected tagline means the line is no tagline at all, so tagline_of has one result for
// both "refused" and "nothing left after the dots".
TEST(TakeRule, LinesThatReadAsTaglines) {
    struct Case {
        const char *line, *tagline;
    };
    // What follows the dots must hold a letter or a digit: "42" passes, "--- !" does not. Control
    // bytes are dropped one by one, not as whole sequences, so ESC goes but its "[1m" stays, while
    // a tab becomes a blank.
    const Case cases[] = {
        {"... Carrier lost, call again.", "Carrier lost, call again."},
        {"...No blank after the dots", "No blank after the dots"},
        {"..... Five dots", "Five dots"},
        {"\xE2\x80\xA6 An ellipsis", "An ellipsis"},
        {"   ... Indented  ", "Indented"},
        {"> ... Quoted once", "Quoted once"},
        {">> ... Quoted twice", "Quoted twice"},
        {"XY> ... Initials", "Initials"},
        {" JS> ...Initials and a blank", "Initials and a blank"},
        {"> XY> ... Quoted initials", "Quoted initials"},
        {"... Caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D",
         "Caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D"},
        {"...\tA tab\tinside\r", "A tab inside"},
        {"... Bell\x07 and escape\x1B[1m gone", "Bell and escape[1m gone"},
        {"... 42", "42"},
        // none
        {".. Two dots only", ""},
        {"...", ""},
        {"... ", ""},
        {"... --- !", ""},
        {"Hello... not at the start", ""},
        {"ABCDEF> ... six initials are a word", ""},
        {"--- GoldED+ 1.1.5", ""},
        {" * Origin: A board (1:2/3)", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tagline_of(c.line), c.tagline) << c.line;
}

// The message is taken from its end, and a repeat keeps the place of its latest appearance.
// "Repeated" stands on the fourth and sixth lines; the sixth is met first, so it comes before
// "Newest but one". The body line's dots do not count, since text stands before them.
TEST(TakeRule, NewestFirstEachOnce) {
    const std::string message =
        "From: Someone\r\n"
        "> ... Older, quoted\r\n"
        "Body text... with dots inside\r\n"
        "... Repeated\r\n"
        "... Newest but one\r\n"
        "XY> ... Repeated\r\n"
        "... Newest\n";
    std::vector<std::string> want = {"Newest", "Repeated", "Newest but one", "Older, quoted"};
    EXPECT_EQ(find_taglines(message), want);
    // equal as stored: the same first 60 characters
    std::string long1 = "... " + std::string(60, 'x') + " one",
                long2 = "... " + std::string(60, 'x') + " two";
    EXPECT_EQ(find_taglines(long1 + "\n" + long2).size(), 1u);
    EXPECT_TRUE(find_taglines("").empty());
}

TEST(TakeRule, AddedTextCleaned) {
    EXPECT_EQ(clean_tagline("  A\ttab  "), "A tab");
    EXPECT_EQ(clean_tagline("\x01\x02"), "");
}

// Two choices are checked. The line end is CR LF when the part the loader reads has a CR or no
// line end at all, else LF. The charset follows the file's own high bytes; a pure ASCII file gets
// UTF-8 with LF ends and code page 437 with CR LF, unless the tagline's code page 437 bytes would
// themselves read as UTF-8.
TEST(AddForm, TheFormTheLoaderReadsTheFileIn) {
    struct Case {
        const char *what;
        std::string bytes;
        bool crlf, utf8;
        // Cases that name no tagline use this one. Its last letter is one byte, 82, in code page
        // 437 and two, C3 A9, in UTF-8, so the charset chosen matters to the bytes added.
        std::string tagline = "Caf\xC3\xA9";
    };
    // As many lines as the loader keeps, so that the CR in the case using them falls in the 100th
    // line and must not turn the form to CR LF.
    std::string lines99;
    for (int k = 0; k < 99; ++k)
        lines99 += "Line\n";
    const Case cases[] = {
        {"empty", "", true, false},
        {"DOS ASCII", "One\r\nTwo\r\n", true, false},
        {"DOS CP437", "Caf\x82\r\n", true, false},
        {"DOS UTF-8", "Caf\xC3\xA9\r\n", true, true},
        {"CR anywhere", "One\nTwo\rThree\n", true, false},
        {"Linux ASCII", "One\nTwo\n", false, true},
        {"Linux UTF-8", "Caf\xC3\xA9\n", false, true},
        {"Linux CP437", "Caf\x82\n", false, false},
        {"one line, no end", "One", true, false},
        {"overlong UTF-8", "\xC0\xAF\n", false, false},
        {"a surrogate", "\xED\xA0\x80\n", false, false},
        // what the loader never looks at decides nothing
        {"a CR only past a Ctrl-Z", "One\n\x1A\r\n", false, true},
        {"a CR only past the 99th line", lines99 + "x\ry\n", false, true},
        {"a high byte only past a line's 240th", std::string(240, 'a') + "\x82\n", false, true},
        {"a high byte only past a Ctrl-Z", "One\n\x1A\x82", false, true},
        // "\u2500\u00e9" is C4 82 in code page 437, which reads as UTF-8
        {"DOS ASCII, a tagline whose code page 437 reads as UTF-8", "One\r\n", true, true,
         "\xE2\x94\x80\xC3\xA9"},
        {"DOS CP437, the same tagline", "Caf\x82\r\n", true, false, "\xE2\x94\x80\xC3\xA9"},
    };
    for (const Case &c : cases) {
        AddForm f = add_form(c.bytes, c.tagline);
        EXPECT_EQ(f.crlf, c.crlf) << c.what;
        EXPECT_EQ(f.utf8, c.utf8) << c.what;
    }
    // The braces give crlf first, then utf8. in_form changes only the characters; the line end is
    // left to with_tagline, so neither result carries one.
    EXPECT_EQ(in_form("Caf\xC3\xA9", AddForm{true, false}), "Caf\x82");
    EXPECT_EQ(in_form("Caf\xC3\xA9", AddForm{false, true}), "Caf\xC3\xA9");
    EXPECT_EQ(as_utf8("Caf\x82\r\n"), "Caf\xC3\xA9\r\n") << "control bytes stay as they are";
}

// A tagline's characters as the store holds them.
std::string chars_of(const SIGNATURE &s) {
    // own_chars() is empty for a slot read as code page 437, and its screen bytes are converted
    // instead. This lets a line be compared before and after an add that turns an ASCII file into
    // a UTF-8 one.
    return s.own_chars().empty() ? FROMCP437(s.str()) : std::string(s.own_chars());
}

// One added line can change how the loader reads the whole file, so each case loads it, extends it
// and loads it again. Every old slot must keep both its screen bytes and its characters.
TEST(AddForm, TheFileExtendedLoadsItsOldLinesAsBeforeAndTheNewAsWritten) {
    struct Case {
        const char *what;
        std::string bytes, tagline;
    };
    // C4 82 is also valid UTF-8 for the single character U+0102. Written so into an ASCII file, it
    // would load as that one letter; in a file that already holds a lone 82, the bytes stay
    // invalid as UTF-8 and load as meant.
    const std::string box_e = "\xE2\x94\x80\xC3\xA9";  // code page 437's C4 82
    const Case cases[] = {
        {"Linux ASCII, a UTF-8 tagline", "One\nTwo   \n" + std::string(250, 'a') + "\n",
         "Caf\xC3\xA9"},
        {"Linux ASCII, unended", "One\nTwo", "Caf\xC3\xA9"},
        {"Linux CP437", "Caf\x82\n", "Th\xC3\xA9"},
        {"Linux UTF-8", "Caf\xC3\xA9\n", "Th\xC3\xA9"},
        {"DOS ASCII", "One\r\nTwo\r\n", "Caf\xC3\xA9"},
        {"DOS ASCII, box and letter", "One\r\n", box_e},
        {"DOS CP437", "Caf\x82\r\n", box_e},
        {"DOS UTF-8", "Caf\xC3\xA9\r\n", box_e},
        {"empty", "", "Caf\xC3\xA9"},
        {"one line, no end", "One", "Caf\xC3\xA9"},
        {"a CR past a Ctrl-Z", "One\n\x1A\r\x82", "Caf\xC3\xA9"},
    };
    WorkDir dir("addform");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SIGARRAY before, after;
        int16_t n = 0, m = 0;
        write_file("T.TAG", c.bytes);
        LOADSIGS(before, n, "T.TAG");
        AddForm f = add_form(c.bytes, c.tagline);
        // The same form must serve both calls, as it sets the charset of the new bytes and the
        // line end put around them.
        write_file("T.TAG", with_tagline(c.bytes, f, in_form(c.tagline, f)));
        LOADSIGS(after, m, "T.TAG");
        // In the Ctrl-Z case this goes from 1 to 2 only because the new line is put before the
        // Ctrl-Z; after it, the loader would never reach the line.
        ASSERT_EQ(m, n + 1);
        for (int k = 1; k <= n; ++k) {
            EXPECT_EQ(after[k].str(), before[k].str()) << "line " << k;
            EXPECT_EQ(chars_of(after[k]), chars_of(before[k])) << "line " << k;
        }
        EXPECT_EQ(after[m].str(), stored(TOCP437(c.tagline)));
        // Going through code page 437 gives the right characters only because each tagline in the
        // table has all of its own there. A curly quote would come back as a plain one and fail
        // here.
        EXPECT_EQ(chars_of(after[m]), FROMCP437(stored(TOCP437(c.tagline))));
    }
}

TEST(AddEdit, LinesCountedRepeatsFoundAndTheLineAdded) {
    struct Case {
        const char *what;
        std::string bytes;
        int lines;
        std::string held;   // a tagline the file holds as stored
        std::string added;  // the bytes with "New" added
    };
    const std::string sixty(60, 'y');
    // An unended last line is first given an end, or "New" would run on from it: "One" before a
    // Ctrl-Z becomes "One", CR LF, "New", CR LF, and then the Ctrl-Z.
    const Case cases[] = {
        {"empty", "", 0, "", "New\r\n"},
        {"DOS", "One\r\nTwo\r\n", 2, "Two", "One\r\nTwo\r\nNew\r\n"},
        {"DOS, last line unended", "One\r\nTwo", 2, "One", "One\r\nTwo\r\nNew\r\n"},
        {"DOS, CR alone", "One\rTwo\r", 2, "Two", "One\rTwo\rNew\r\n"},
        {"DOS, an LF is a character", "A\nB\r\n", 1, "A\nB", "A\nB\r\nNew\r\n"},
        {"DOS, empty lines count", "\r\n\r\nA\r\n", 3, "A", "\r\n\r\nA\r\nNew\r\n"},
        {"DOS, Ctrl-Z ends it",
         "One\r\n\x1A"
         "After\r\n",
         1, "One",
         "One\r\nNew\r\n\x1A"
         "After\r\n"},
        {"DOS, unended before Ctrl-Z", "One\x1A", 1, "One", "One\r\nNew\r\n\x1A"},
        {"Linux", "One\nTwo\n", 2, "Two", "One\nTwo\nNew\n"},
        {"Linux, unended", "One\nTwo", 2, "Two", "One\nTwo\nNew\n"},
        {"trailing blanks", "Two   \r\n", 1, "Two", "Two   \r\nNew\r\n"},
        {"long line as stored", sixty + "zz\r\n", 1, sixty + "qq", sixty + "zz\r\nNew\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AddForm f = add_form(c.bytes, "New");
        EXPECT_EQ(classify_tag_bytes(c.bytes).lines, c.lines);
        if (!c.held.empty()) {
            EXPECT_TRUE(holds_tagline(c.bytes, f, c.held));
        }
        EXPECT_FALSE(holds_tagline(c.bytes, f, "New"));
        EXPECT_EQ(with_tagline(c.bytes, f, "New"), c.added);
    }
    // UTF-8 taglines are compared by their characters, not their bytes
    std::string e60;
    for (int k = 0; k < 60; ++k)
        e60 += "\xC3\xA9";
    EXPECT_TRUE(holds_tagline(e60 + "\xC3\xA9\n", add_form(e60 + "\n", "x"), e60 + "x"));
    // Sixty two-byte characters are 120 bytes, all kept. A cut at 60 bytes would leave only 30 of
    // them.
    EXPECT_EQ(stored_key(e60 + "z", true), e60);
    EXPECT_EQ(stored_key(std::string(61, 'a'), false), std::string(60, 'a'));
}

// A store of the given texts, as the loader leaves it.
SIGARRAY store_of(const std::vector<std::string> &lines) {
    SIGARRAY s;
    for (size_t k = 0; k < lines.size(); ++k) {
        std::string t = stored(lines[k]);
        t.copy(s[int(k + 1)].TEXT, SIGLEN);
        // Slots count from 1, and a loaded line always has the full length, blank-filled by
        // stored(); an unused slot keeps the length it was built with.
        s[int(k + 1)].LEN = SIGLEN;
    }
    return s;
}

// The window is half the number of lines, rounded down, and counts from the newest send, which
// comes first. With five lines and sends B, D, A it is 2: B and D are left out, A may be drawn
// again, and slots 1, 3 and 5 remain. If that would leave no slot, all are drawable.
TEST(RandomWindow, TheLastHalfOfTheSendsAreLeftOut) {
    struct Case {
        const char *what;
        std::vector<std::string> lines, recent;
        std::vector<int16_t> may;
    };
    const std::vector<std::string> five = {"A", "B", "C", "D", "E"};
    const Case cases[] = {
        {"nothing remembered", five, {}, {1, 2, 3, 4, 5}},
        {"5 lines: a window of 2", five, {"B", "D", "A"}, {1, 3, 5}},
        {"one send", five, {"E"}, {1, 2, 3, 4}},
        {"sends of other files' lines", five, {"X", "Y"}, {1, 2, 3, 4, 5}},
        {"one line: always drawable", {"A"}, {"A"}, {1}},
        {"two lines: a window of 1", {"A", "B"}, {"A", "B"}, {2}},
        {"a window that would leave none", {"A", "A"}, {"A"}, {1, 2}},
        {"no lines", {}, {"A"}, {}},
        {"6 lines: window 3", {"A", "B", "C", "D", "E", "F"}, {"F", "E", "D", "C"}, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        SIGARRAY s = store_of(c.lines);
        EXPECT_EQ(drawable(s, int16_t(c.lines.size()), c.recent), c.may) << c.what;
    }
}

TEST(RandomWindow, StateFileTextReadBackOrRefused) {
    const std::string path = "/home/me/tags/WRENLET.TAG";
    // Line ends and high bytes inside a send must not break the state file's own lines, which hold
    // the sends as hex digits.
    std::vector<std::string> sends = {"Newest", "With\r\nline ends", std::string("\xB0\x82", 2)};
    std::string text = sends_text(path, sends);
    std::vector<std::string> back;
    ASSERT_TRUE(read_sends_text(text, path, back));
    EXPECT_EQ(back, sends);
    struct Case {
        const char *what;
        std::string text;
    };
    // Text that fails in one place is refused whole, even when the sends before the damage are
    // good. The new head is 16 bytes long, as many as substr(16) drops.
    const Case damaged[] = {
        {"empty", ""},
        {"another tag file's", sends_text("/other/WRENLET.TAG", sends)},
        {"cut short", text.substr(0, text.size() - 3)},
        {"not hex", text + "zz\n"},
        {"odd digits", text + "414\n"},
        {"another head", "wrenlet sends 2\n" + text.substr(16)},
        {"binary", std::string("\0\1\2\3", 4)},
    };
    for (const Case &c : damaged) {
        // A leftover entry shows that a refusal empties the list rather than leaving the caller
        // with old sends.
        back = {"stale"};
        EXPECT_FALSE(read_sends_text(c.text, path, back)) << c.what;
        EXPECT_TRUE(back.empty()) << c.what;
    }
    // Equal sends are not merged here, unlike the taglines found in a message, so 80 copies of "x"
    // are enough to go past the limit.
    std::vector<std::string> many(80, "x");
    ASSERT_TRUE(read_sends_text(sends_text(path, many), path, back));
    EXPECT_EQ(back.size(), size_t(MAX_REMEMBERED)) << "only the longest window is kept";
}

}  // namespace
