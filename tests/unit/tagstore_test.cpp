// The tag file loader: the format on small byte fixtures, the name's case,
// the error stop for each way a tag file can fail, and a Ctrl-C typed during
// a load.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripted.h"
#include "tagstore.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

// Each test runs in a fresh directory of its own, names relative to it. The
// stops are forked from the test as it stands ("fast"): a child that ran the
// whole test again would make a directory of its own and, ending by the
// stop, never remove it.
class TagFiles : public ::testing::Test {
  protected:
    WorkDir dir{"tagstore"};
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
    static void put(const std::string &name, const std::string &bytes) { write_file(name, bytes); }
};

// A store full of leftovers, to see every slot rewritten.
SIGARRAY dirty() {
    SIGARRAY s;
    for (int k = 1; k <= MAXSIGS; ++k) {
        s[k].LEN = 3;
        s[k].TEXT[0] = s[k].TEXT[1] = s[k].TEXT[2] = '#';
    }
    return s;
}

static_assert(STOREDLEN == SIGLEN);

// The store after a load: the expected lines, then empty slots.
void expect_store(const SIGARRAY &s, int16_t n, const std::vector<std::string> &lines) {
    ASSERT_EQ(n, static_cast<int16_t>(lines.size()));
    for (int k = 1; k <= n; ++k)
        EXPECT_EQ(s[k].str(), stored(lines[k - 1])) << "slot " << k;
    for (int k = n + 1; k <= MAXSIGS; ++k)
        EXPECT_EQ(s[k].LEN, 0) << "slot " << k;
}

std::string numbered(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i)
        s += "Line " + std::to_string(i) + "\r\n";
    return s;
}

struct FormatCase {
    const char *what;
    std::string bytes;
    std::vector<std::string> lines;
};

const std::string LF4 = "first line\nsecond line\nthird line\nfourth line\nfifth\n";
const std::string HUGE(200000, 'h');
const std::string EDGE(65535, 'e');  // its CR is the last byte of the first read
const std::string NULS("\0nul\0in\0the\0line\0", 17);
const std::string INVALID_UTF8 =
    "\xff\xfe \xc3( \xe2\x82 \xed\xa0\x80 \xf8\x88\x80\x80\x80 \xc0\xaf";

// Every byte value in order; without CR and Ctrl-Z, which end things.
std::string every_byte(bool ends_too) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        if (ends_too || (b != 13 && b != 26))
            all += static_cast<char>(b);
    return all;
}

// clang-format off
const FormatCase FORMAT[] = {
    {"empty file", "", {}},
    {"70-character line keeps 60", std::string(60, 'a') + "bcdefghijk\r\n", {std::string(60, 'a')}},
    {"2-character line", "Hi\r\n", {"Hi"}},
    {"LF-only line ends read a tagline a line", LF4,
     {"first line", "second line", "third line", "fourth line", "fifth"}},
    {"Ctrl-Z in line 5", "one\r\ntwo\r\nthree\r\nfour\r\nfi\x1Ave\r\nsix\r\n",
     {"one", "two", "three", "four", "fi"}},
    {"Ctrl-Z at the start", "\x1A" "abc\r\n", {}},
    {"Ctrl-Z after a line end", "a\r\n\x1A\r\n", {"a"}},
    {"CR, CR LF and a last line without end", "a\rb\r\nc", {"a", "b", "c"}},
    {"lone CR at the end", "a\rb\r", {"a", "b"}},
    {"empty lines count", "\r\n\r\rx\r\n", {"", "", "", "x"}},
    {"an LF after CR LF starts the next line", "a\r\n\nb\r\n", {"a", "\nb"}},
    {"control bytes stored unchanged", std::string("\x07\x08\x09\x00\x1B\x7F\x82\xFF", 8) + "\r\n",
     {std::string("\x07\x08\x09\x00\x1B\x7F\x82\xFF", 8)}},
    {"150 lines keep the first 99", numbered(150), [] {
         std::vector<std::string> v;
         for (int i = 1; i <= 99; ++i)
             v.push_back("Line " + std::to_string(i));
         return v;
     }()},
    {"a line far longer than the buffer", HUGE + "\r\nnext\r\n", {HUGE.substr(0, 60), "next"}},
    {"CR LF split between two reads", EDGE + "\r\nb", {EDGE.substr(0, 60), "b"}},
    {"NUL bytes stored", NULS + "\r\n" + std::string(3, '\0') + "\r\n", {NULS, std::string(3, '\0')}},
    {"every byte value: CR ends the line at 13, Ctrl-Z the file at 26", every_byte(true),
     {every_byte(true).substr(0, 13), every_byte(true).substr(14, 12)}},
    {"every other byte value kept", every_byte(false) + "\r\n", {every_byte(false)}},
    {"CR-only line ends", "one\rtwo\r\rfour\r", {"one", "two", "", "four"}},
    {"a lone CR is one empty line", "\r", {""}},
    {"invalid UTF-8 is bytes", INVALID_UTF8 + "\r\n\x80\x81\r\n", {INVALID_UTF8, "\x80\x81"}},
};
// clang-format on

// The format the loader recorded, as the classifier finds it in the bytes.
void expect_same_format(const std::string &bytes) {
    TagFormat loaded = loaded_format(), found = classify_tag_bytes(bytes);
    EXPECT_EQ(loaded.charset, found.charset);
    EXPECT_EQ(loaded.ends, found.ends);
    EXPECT_EQ(loaded.lines, found.lines);
    EXPECT_EQ(loaded.more, found.more);
}

TEST_F(TagFiles, Format) {
    for (const FormatCase &c : FORMAT) {
        SCOPED_TRACE(c.what);
        put("T.TAG", c.bytes);
        SIGARRAY s = dirty();
        int16_t n = -1;
        LOADSIGS(s, n, "T.TAG");
        expect_store(s, n, c.lines);
        expect_same_format(c.bytes);
        for (int k = 1; k <= MAXSIGS; ++k)
            EXPECT_EQ(s[k].utf8_len, 0) << "a code page 437 file keeps no UTF-8: slot " << k;
    }
}

// A UTF-8 text blank-filled to 60 characters, as a slot keeps its own.
std::string own_stored(const std::string &utf8) {
    int chars = 0;
    for (unsigned char b : utf8)
        chars += (b & 0xC0) != 0x80;
    return utf8 + std::string(static_cast<size_t>(SIGLEN - chars), ' ');
}

std::string times(int n, const std::string &s) {
    std::string out;
    for (int k = 0; k < n; ++k)
        out += s;
    return out;
}

// One tagline as the store must hold it: the screen's code page 437 bytes
// and, from a UTF-8 file, its own characters.
struct Stored {
    std::string cp437, own;
};

struct ReadingCase {
    const char *what;
    std::string bytes;
    const char *charset_env;  // WRENLET_CHARSET, or null
    TagCharset charset;
    TagLineEnds ends;
    std::vector<Stored> lines;
};

const TagCharset CP = TagCharset::CP437, U8 = TagCharset::UTF8;

// clang-format off
const ReadingCase READINGS[] = {
    {"DOS code page 437 with CR LF", "Caf\x82 au lait\r\n\xC9\xCD\xBB box\r\n", nullptr, CP,
     TagLineEnds::CRLF, {{"Caf\x82 au lait", ""}, {"\xC9\xCD\xBB box", ""}}},
    {"UTF-8 with LF", "Café au lait\nGrüße aus Köln\n", nullptr, U8, TagLineEnds::LF,
     {{"Caf\x82 au lait", "Café au lait"}, {"Gr\x81\xE1" "e aus K\x94ln", "Grüße aus Köln"}}},
    {"UTF-8 with CR LF", "niño\r\n±½°\r\n", nullptr, U8, TagLineEnds::CRLF,
     {{"ni\xA4o", "niño"}, {"\xF1\xAB\xF8", "±½°"}}},
    {"characters beyond code page 437: the nearest, else ?",
     "Baudot’s “modem” costs €5…\n☺ 中\n", nullptr, U8, TagLineEnds::LF,
     {{"Baudot's \"modem\" costs EUR5...", "Baudot’s “modem” costs €5…"}, {"? ?", "☺ 中"}}},
    {"invalid UTF-8 is code page 437", "Caf\xC3 au\n\xE9t\xE9\n", nullptr, CP, TagLineEnds::LF,
     {{"Caf\xC3 au", ""}, {"\xE9t\xE9", ""}}},
    {"ASCII with LF", "one\ntwo\n\nfour", nullptr, CP, TagLineEnds::LF,
     {{"one", ""}, {"two", ""}, {"", ""}, {"four", ""}}},
    {"CR and LF mixed: read by CR", "a\nb\r\nc\n", nullptr, CP, TagLineEnds::CRLF,
     {{"a\nb", ""}, {"c\n", ""}}},
    {"a CR after LF lines: by CR from the start", "one\ntwo\nthr\ree\n", nullptr, CP,
     TagLineEnds::CR, {{"one\ntwo\nthr", ""}, {"ee\n", ""}}},
    {"a UTF-8 line of 70 characters keeps 60", times(70, "é") + "\nx\n", nullptr, U8,
     TagLineEnds::LF, {{std::string(60, '\x82'), times(60, "é")}, {"x", "x"}}},
    {"60 characters of four bytes", times(70, "😀") + "\n", nullptr, U8, TagLineEnds::LF,
     {{std::string(60, '?'), times(60, "😀")}}},
    {"a character cut by the 240th byte is no fault", std::string(239, 'a') + "é\nü\n", nullptr,
     U8, TagLineEnds::LF, {{std::string(60, 'a'), std::string(60, 'a')}, {"\x81", "ü"}}},
    {"so are one of three bytes cut after two", std::string(238, 'a') + "€bc\nü\n", nullptr,
     U8, TagLineEnds::LF, {{std::string(60, 'a'), std::string(60, 'a')}, {"\x81", "ü"}}},
    {"and one of four cut after three", std::string(237, 'a') + "😀\nü\n", nullptr,
     U8, TagLineEnds::LF, {{std::string(60, 'a'), std::string(60, 'a')}, {"\x81", "ü"}}},
    {"bytes past the 240th are not looked at", std::string(250, 'a') + "\xFF\nü\n", nullptr, U8,
     TagLineEnds::LF, {{std::string(60, 'a'), std::string(60, 'a')}, {"\x81", "ü"}}},
    {"a character cut by its line's end is a fault", "\xC3\r\n\xA9\r\n", nullptr, CP,
     TagLineEnds::CRLF, {{"\xC3", ""}, {"\xA9", ""}}},
    {"a transliteration that no longer fits ends the screen's form",
     std::string(58, 'a') + "€b\n", nullptr, U8, TagLineEnds::LF,
     {{std::string(58, 'a'), std::string(58, 'a') + "€b"}}},
    {"a byte-order mark is no character", "\xEF\xBB\xBFhi\r\n", nullptr, U8, TagLineEnds::CRLF,
     {{"hi", "hi"}}},
    {"WRENLET_CHARSET=cp437 reads UTF-8 as bytes", "Café\n", "cp437", CP, TagLineEnds::LF,
     {{"Caf\xC3\xA9", ""}}},
    {"WRENLET_CHARSET=utf-8: a bad byte is one U+FFFD", "Caf\x82 ok\r\n", "UTF-8", U8,
     TagLineEnds::CRLF, {{"Caf? ok", "Caf\uFFFD ok"}}},
};
// clang-format on

TEST_F(TagFiles, CharsetsAndLineEnds) {
    for (const ReadingCase &c : READINGS) {
        SCOPED_TRACE(c.what);
        ScopedEnv charset("WRENLET_CHARSET", c.charset_env);
        put("T.TAG", c.bytes);
        SIGARRAY s = dirty();
        int16_t n = -1;
        LOADSIGS(s, n, "T.TAG");
        ASSERT_EQ(n, static_cast<int16_t>(c.lines.size()));
        for (int k = 1; k <= n; ++k) {
            const Stored &want = c.lines[static_cast<size_t>(k - 1)];
            EXPECT_EQ(s[k].str(), stored(want.cp437)) << "slot " << k;
            EXPECT_EQ(s[k].own_chars(), want.own.empty() ? "" : own_stored(want.own))
                << "slot " << k;
        }
        for (int k = n + 1; k <= MAXSIGS; ++k)
            EXPECT_EQ(s[k].LEN + s[k].utf8_len, 0) << "slot " << k;
        EXPECT_EQ(loaded_format().charset, c.charset);
        EXPECT_EQ(loaded_format().ends, c.ends);
        if (c.charset_env == nullptr)
            expect_same_format(c.bytes);
    }
}

// What a run would load, looked at for --list without the error stop.
TEST_F(TagFiles, LookWithoutStopping) {
    put("MANY.TAG", numbered(150));
    TagFormat f;
    std::string path, why;
    int err = 0;
    ASSERT_TRUE(LOOKTAGFILE("MANY.TAG", f, path, err, why)) << why;
    EXPECT_EQ(f.lines, 99);
    EXPECT_TRUE(f.more);
    EXPECT_EQ(f.ends, TagLineEnds::CRLF);
    EXPECT_EQ(path, "MANY.TAG in " + fs::current_path().string());
    EXPECT_FALSE(LOOKTAGFILE("MISSING.TAG", f, path, err, why));
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(f.lines, 0);
    fs::create_directory("DIR.TAG");
    EXPECT_FALSE(LOOKTAGFILE("DIR.TAG", f, path, err, why));
    EXPECT_EQ(err, EACCES);
    EXPECT_EQ(why, "cannot open: not a regular file");
}

TEST_F(TagFiles, ReadOnlyFileLoads) {
    put("RO.TAG", "kept\r\n");
    fs::permissions("RO.TAG", fs::perms::owner_read);
    SIGARRAY s = dirty();
    int16_t n = -1;
    LOADSIGS(s, n, "RO.TAG");
    expect_store(s, n, {"kept"});
}

struct NameCase {
    const char *what;
    std::vector<std::string> files;  // each file holds its own name as its line
    std::string asked;
    std::string loaded;
};

// clang-format off
const NameCase NAMES[] = {
    {"lower-case file for an upper-case name", {"wrenlet.tag"}, "WRENLET.TAG", "wrenlet.tag"},
    {"mixed case", {"Quotes.Tag"}, "QUOTES.TAG", "Quotes.Tag"},
    {"the exact name wins", {"wrenlet.tag", "WRENLET.TAG"}, "WRENLET.TAG", "WRENLET.TAG"},
    {"of several, the lowest in byte order", {"wrenlet.tag", "Wrenlet.Tag"}, "WRENLET.TAG",
     "Wrenlet.Tag"},
    {"inside a directory", {"sub/long.tag"}, "sub/LONG.TAG", "sub/long.tag"},
    {"a name uses its first 79 characters", {std::string(79, 'n')}, std::string(79, 'n') + ".TAG",
     std::string(79, 'n')},
};
// clang-format on

TEST_F(TagFiles, NameIgnoringCase) {
    fs::create_directory("sub");
    for (const NameCase &c : NAMES) {
        SCOPED_TRACE(c.what);
        for (const std::string &f : c.files)
            put(f, f + "\r\n");
        SIGARRAY s;
        int16_t n = 0;
        LOADSIGS(s, n, c.asked);
        expect_store(s, n, {c.loaded});
        for (const std::string &f : c.files)
            fs::remove(f);
    }
}

// The error stop's line for a number.
std::string stopline(int code) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Runtime error %03d at 0000:0000\\.", code);
    return buf;
}

void load(const std::string &name) {
    SIGARRAY s;
    int16_t n = 0;
    LOADSIGS(s, n, name);
}

struct StopCase {
    const char *what;
    std::string name;
    int code;
};

// clang-format off
const StopCase STOPS[] = {
    {"no such file", "MISSING.TAG", 2},
    {"a path through a regular file", "plain.tag/WRENLET.TAG", 3},
    {"a missing directory", "nodir/WRENLET.TAG", 3},
    {"a directory", "DIR.TAG", 5},
    {"a FIFO, refused without blocking", "FIFO.TAG", 5},
    {"a device that never ends", "/dev/zero", 5},
    {"a read error", "/proc/self/mem", 100},
};
// clang-format on

TEST_F(TagFiles, ErrorStops) {
    put("plain.tag", "x\r\n");
    fs::create_directory("DIR.TAG");
    ASSERT_EQ(mkfifo("FIFO.TAG", 0600), 0);
    for (const StopCase &c : STOPS) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(load(c.name), ::testing::ExitedWithCode(c.code), stopline(c.code));
    }
}

TEST_F(TagFiles, TooManyOpenFilesStopsWith4) {
    put("T.TAG", "x\r\n");
    auto exhaust = [] {
        rlimit lim{16, 16};
        setrlimit(RLIMIT_NOFILE, &lim);
        while (open("/dev/null", O_RDONLY) >= 0) {}
        load("T.TAG");
    };
    EXPECT_EXIT(exhaust(), ::testing::ExitedWithCode(4), stopline(4));
}

// Root reads any file whatever its mode, so under root the load runs as a
// user of its own, in a directory that user may search.
TEST_F(TagFiles, AccessDeniedStopsWith5) {
    put("SECRET.TAG", "x\r\n");
    fs::permissions("SECRET.TAG", fs::perms::none);
    fs::permissions(".", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    auto as_user = [] {
        if (!drop_root())
            _exit(99);
        load("SECRET.TAG");
    };
    EXPECT_EXIT(as_user(), ::testing::ExitedWithCode(5), stopline(5));
}

// A console whose terminal says when it is given back, on the stream the
// stop's message takes after it.
struct SaysRestored : ScriptTerm {
    void restore() override { std::fputs("[terminal restored]", stderr); }
};

// Loads the file on a scripted console whose keyboard shows a Ctrl-C typed
// at the given ask of the loader.
void load_with_ctrlc(const std::string &name, int at) {
    ScriptedConsole c;
    SaysRestored term;
    term.ctrlcat = at;
    CRT_INIT(&term, &c.clock);
    load(name);
}

// No key is read while a file loads: the loader asks the keyboard at its
// first buffer and then every few milliseconds, and a Ctrl-C typed since
// the load began is Ctrl-Break, after the terminal is back.
TEST_F(TagFiles, CtrlCTypedDuringALoadIsCtrlBreak) {
    put("HUGE.TAG", "");
    ASSERT_EQ(truncate("HUGE.TAG", 20LL << 30), 0);  // sparse: seconds to pass over
    for (int at : {2, 3}) {
        SCOPED_TRACE(at);
        EXPECT_EXIT(load_with_ctrlc("HUGE.TAG", at), ::testing::ExitedWithCode(255),
                    "^\\[terminal restored\\]\\^C\r\n$");
    }
}

// A Ctrl-C typed before the load began, which its first ask finds, is a key
// for the picker like the others: the load goes on as ever.
TEST_F(TagFiles, CtrlCTypedBeforeALoadIsAKey) {
    put("T.TAG", "one\r\ntwo\r\n");
    put("LONG.TAG", "one\r\n");
    ASSERT_EQ(truncate("LONG.TAG", 256LL << 20), 0);  // a second line of 256 MB
    struct Case {
        const char *name;
        std::vector<std::string> lines;
    };
    const Case table[] = {
        {"T.TAG", {"one", "two"}},
        {"LONG.TAG", {"one", std::string(60, '\0')}},
    };
    for (const Case &c : table) {
        SCOPED_TRACE(c.name);
        ScriptedConsole con;
        con.term.ctrlcat = 1;
        SIGARRAY s = dirty();
        int16_t n = -1;
        LOADSIGS(s, n, c.name);
        expect_store(s, n, c.lines);
        EXPECT_GE(con.term.ctrlcasks, 1);
        EXPECT_FALSE(con.term.restored);
    }
}

}  // namespace
