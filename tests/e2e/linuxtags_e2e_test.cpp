// Tag files written on Linux (UTF-8, LF line ends): the conversion the
// documents give, run as given, and what the program makes of a file left
// unconverted.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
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

// Runs the program in the directory with COM1 on the pair, up to the list.
struct Session {
    SerialPair com1;
    PtyRun run;
    explicit Session(const std::string &dir) : run({WRENLET_BIN, "2400", "1"}) {
        run.cwd(dir).env("WRENLET_COM1", com1.slavePath()).start();
    }
};

TEST(LinuxTags, ConvertedFileShowsAndSendsCodePage437) {
    LinuxDir dir;
    // The pipeline exactly as the README and the manual give it.
    ASSERT_EQ(dir.shell("sed 's/$/\\r/' mytags.txt | "
                        "iconv -f UTF-8 -t CP437//TRANSLIT > WRENLET.TAG"),
              0);
    for (size_t pick = 1; pick <= TAGS.size(); ++pick) {
        SCOPED_TRACE(pick);
        Session r(dir.path.string());
        ASSERT_TRUE(r.run.waitText("-> __ <--")) << r.run.screen();
        ASSERT_TRUE(r.run.waitText(TAGS[0].shown)) << r.run.screen();
        EXPECT_EQ(r.run.text(20, 23, 4), "   3");
        for (size_t k = 0; k < TAGS.size(); ++k)
            EXPECT_EQ(r.run.text(11, static_cast<int>(k) + 2, 60),
                      TAGS[k].shown + std::string(60 - TAGS[k].cp437.size(), ' '));
        r.run.send(std::to_string(pick) + "\r");
        EXPECT_EQ(r.com1.read(80), sent_line(TAGS[pick - 1].cp437));
        EXPECT_EQ(r.run.wait(), 0);
    }
}

TEST(LinuxTags, UnconvertedFileIsOneTaglineOfRawBytes) {
    LinuxDir dir;
    ASSERT_EQ(dir.shell("cp mytags.txt WRENLET.TAG"), 0);
    std::string raw;
    for (const Tag &t : TAGS)
        raw += t.utf8 + "\n";
    Session r(dir.path.string());
    ASSERT_TRUE(r.run.waitText("-> __ <--")) << r.run.screen();
    EXPECT_EQ(r.run.text(20, 23, 4), "   1");
    // é is two bytes of UTF-8, so two code page 437 characters on the screen.
    EXPECT_TRUE(r.run.waitText("Caf├⌐ au lait")) << r.run.screen();
    r.run.send("1\r");
    // The file's first 60 bytes go out as they are, line feeds and all.
    EXPECT_EQ(r.com1.read(80), sent_line(raw));
    EXPECT_EQ(r.run.wait(), 0);
}

}  // namespace
