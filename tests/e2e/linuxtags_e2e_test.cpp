// Tag files written on Linux (UTF-8, LF line ends): the conversion the
// documents give, run as given, and the file left as written: its screen,
// its line in both line charsets, and --print.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "multiplexer.h"
#include "testfiles.h"

namespace {

// The same taglines in UTF-8 as typed on Linux, in code page 437 bytes as
// the conversion has to give them, and as the screen shows them.
struct Tag {
    std::string utf8, cp437, shown;
};
const std::vector<Tag> TAGS = {
    {"Café au lait, modem à la carte.", "Caf\x82 au lait, modem \x85 la carte.",
     "Café au lait, modem à la carte."},
    {"Über die Leitung: Grüße aus Köln.",
     "\x9a"
     "ber die Leitung: Gr\x81\xe1"
     "e aus K\x94ln.",
     "Über die Leitung: Grüße aus Köln."},
    // No curly quote in code page 437: //TRANSLIT puts the nearest there.
    {"Señor Baudot’s niño typed this.", "Se\xa4or Baudot's ni\xa4o typed this.",
     "Señor Baudot's niño typed this."},
};

// A scratch directory with the Linux file mytags.txt in it, removed at the end.
struct LinuxDir : TempDir {
    LinuxDir() : TempDir("wrenlet-linuxtags") {
        std::string text;
        for (const Tag &t : TAGS)
            text += t.utf8 + '\n';
        put("mytags.txt", text);
    }
    // Runs a shell command line in the directory; its exit status.
    int shell(const std::string &line) const {
        return std::system(("cd '" + path.string() + "' && " + line).c_str());
    }
};

// Runs the program in the directory with COM1 on the pair, up to the list;
// with the line's charset when one is given.
struct Session {
    SerialPair com1;
    PtyRun run;
    explicit Session(const std::string &dir, const char *line_charset = nullptr)
        : run({WRENLET_BIN, "2400", "1"}) {
        run.cwd(dir).env("WRENLET_COM1", com1.slavePath());
        if (line_charset)
            run.env("WRENLET_LINE_CHARSET", line_charset);
        run.start();
    }
};

// The picker up with the three taglines in its list as the screen shows them.
void expect_the_list(PtyRun &run) {
    ASSERT_TRUE(run.waitText("-> __ <--")) << run.screen();
    ASSERT_TRUE(run.waitText(TAGS[0].shown)) << run.screen();
    EXPECT_EQ(run.text(20, 23, 4), "   3");
    for (size_t k = 0; k < TAGS.size(); ++k)
        EXPECT_EQ(run.text(11, static_cast<int>(k) + 2, 60),
                  TAGS[k].shown + std::string(60 - TAGS[k].cp437.size(), ' '));
}

// A UTF-8 text blank-filled to 60 characters.
std::string filled(const std::string &utf8) {
    size_t chars = 0;
    for (unsigned char b : utf8)
        chars += (b & 0xC0) != 0x80;
    return utf8 + std::string(60 - chars, ' ');
}

TEST(LinuxTags, ConvertedFileShowsAndSendsCodePage437) {
    LinuxDir dir;
    // The pipeline exactly as the README and the manual give it.
    ASSERT_EQ(dir.shell("sed 's/$/\\r/' mytags.txt | "
                        "iconv -f UTF-8 -t CP437//TRANSLIT > WRENLET.TAG"),
              0);
    for (size_t pick = 1; pick <= TAGS.size(); ++pick) {
        SCOPED_TRACE(pick);
        Session r(dir.path.string());
        ASSERT_NO_FATAL_FAILURE(expect_the_list(r.run));
        r.run.send(std::to_string(pick) + "\r");
        EXPECT_EQ(r.com1.read(80), sent_line(TAGS[pick - 1].cp437));
        EXPECT_EQ(r.run.wait(), 0);
    }
}

// The file as nano writes it, unconverted: the screen shows each
// character's own glyph (the nearest where code page 437 has none), and the
// line gets code page 437 by default, UTF-8 when WRENLET_LINE_CHARSET says.
TEST(LinuxTags, UnconvertedFileShowsAndSendsAsWritten) {
    LinuxDir dir;
    ASSERT_EQ(dir.shell("cp mytags.txt WRENLET.TAG"), 0);
    struct Case {
        const char *line_charset;
        size_t pick;
        std::string sent;
    };
    const Case cases[] = {
        {nullptr, 1, sent_line(TAGS[0].cp437)},
        {"utf-8", 3, std::string(SENTBANNER) + filled(TAGS[2].utf8) + "\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line_charset ? c.line_charset : "code page 437");
        Session r(dir.path.string(), c.line_charset);
        ASSERT_NO_FATAL_FAILURE(expect_the_list(r.run));
        r.run.send(std::to_string(c.pick) + "\r");
        EXPECT_EQ(r.com1.read(c.sent.size()), c.sent);
        EXPECT_EQ(r.run.wait(), 0);
    }
}

// --print gives back the tagline's own characters, the curly quote too.
TEST(LinuxTags, PrintGivesTheCharactersBack) {
    LinuxDir dir;
    ASSERT_EQ(dir.shell("cp mytags.txt WRENLET.TAG"), 0);
    std::string out = (dir.path / "stdout").string();
    PtyRun run({WRENLET_BIN, "--print"});
    run.cwd(dir.path.string()).env("LC_ALL", "C.UTF-8").redirect(1, out).start();
    ASSERT_TRUE(run.waitText("-> __ <--")) << run.screen();
    run.send("3\r");
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(slurp(out), std::string(SENTBANNER) + TAGS[2].utf8 + "\n");
}

}  // namespace
