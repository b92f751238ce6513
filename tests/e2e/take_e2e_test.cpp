// --take and --add through the real program: a tagline taken from a real
// tmux pane through the example binding (and beneath a popup whose
// TMUX_PANE is another pane's), from a message on standard input,
// added with --add; every refusal with the file as it was; a run killed
// while it waits for the tag file's lock or in the middle of its write
// leaves the file whole. Runs as the unprivileged user, whose files they
// are.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "multiplexer.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

const std::string PICKER = "-> __ <--";

// A board's message as a reader shows it: taglines quoted and not, dots
// that make none, and one the tag file holds already.
const std::string MESSAGE =
    "From: The Sysop\n"
    "Subj: Taglines\n"
    "\n"
    " XY> ... Quoted from the last message.\n"
    " XY> Just a quoted line.\n"
    "> ... Already here.\n"
    "The answer is here... with dots inside.\n"
    "... Caf\xC3\xA9 au lait, newest.\n"
    "--- Wrenlet\n"
    " * Origin: A board of the test's own (1:2/3)\n";

// The directory of the program as the unprivileged user runs it.
std::string bindir() { return fs::path(reachable(WRENLET_BIN)).parent_path().string(); }

// A tag directory of the unprivileged user's, its WRENLET.TAG the bytes.
struct TagDir : UserDir {
    fs::path file = path / "WRENLET.TAG";
    explicit TagDir(std::string_view bytes) : UserDir("take-tags") {
        write_file(file, bytes);
        if (geteuid() == 0 && chown(file.c_str(), UNPRIVILEGED, UNPRIVILEGED) != 0)
            throw std::runtime_error("chown " + file.string());
        fs::permissions(path, fs::perms(0755));
    }
    std::string bytes() const { return slurp(file); }
    // Whatever else the directory holds (a new file left behind).
    size_t entries() const {
        return size_t(std::distance(fs::directory_iterator(path), fs::directory_iterator()));
    }
};

const std::string DOSFILE = "Already here.\r\nSecond\r\n";

TEST(TakeE2E, TmuxPaneThroughTheBindingIsInTheFileTwoKeysLater) {
    UserDir files("take-pane");
    fs::path message = files.path / "message";
    write_file(message, MESSAGE);
    fs::permissions(message, fs::perms(0644));
    TmuxServer server({"sh", "-c", "cat '" + message.string() + "' && exec cat"}, 80, 25, bindir());
    ASSERT_TRUE(server.until([&] {
        return server.tmux({"capture-pane", "-p", "-t", "t:0.0"}).out.find("Origin") !=
               std::string::npos;
    }));
    TagDir tags(DOSFILE);
    fs::path conf = server.dir.path / "wrenlet.tmux.conf";
    fs::copy_file(fs::path(EXAMPLES_DIR) / "wrenlet.tmux.conf", conf);
    fs::permissions(conf, fs::perms(0644));
    ASSERT_EQ(server.tmux({"source-file", conf.string()}).status, 0);
    ASSERT_EQ(server.tmux({"set-option", "-g", "@wrenlet-tags", tags.path.string()}).status, 0);
    PtyRun &client = *server.client;
    client.send("\x02Y");
    ASSERT_TRUE(client.waitText(PICKER)) << client.screen();
    // newest first; the one the file holds is not offered
    EXPECT_TRUE(client.waitText(" 1 │ Café au lait, newest.")) << client.screen();
    EXPECT_TRUE(client.waitText(" 2 │ Quoted from the last message.")) << client.screen();
    EXPECT_EQ(client.screen().find("Already here"), std::string::npos) << client.screen();
    EXPECT_TRUE(client.waitText(" 2 │ Sigs") || client.screen().find(" 2") != std::string::npos);
    client.send("1\r");
    ASSERT_TRUE(until_changed(tags.path, [&] { return tags.bytes() != DOSFILE; }));
    EXPECT_EQ(tags.bytes(), DOSFILE + "Caf\x82 au lait, newest.\r\n")
        << "the DOS file's own line ends and code page 437";
    EXPECT_TRUE(client.waitFor([&] { return client.screen().find(PICKER) == std::string::npos; }))
        << "the popup closes";
    EXPECT_EQ(tags.entries(), 1u) << "nothing left beside the file";
}

// Run where a popup runs (TMUX set) with a TMUX_PANE that a server started
// from another pane passed on: that pane is not this program's, so the text
// is the current pane's, as beneath a popup, and never the other's.
TEST(TakeE2E, TmuxPaneOfAnotherServerIsNotTrusted) {
    UserDir files("take-foreign");
    fs::path message = files.path / "message", other = files.path / "other";
    write_file(message, MESSAGE);
    write_file(other, "... From the other pane.\n");
    fs::permissions(message, fs::perms(0644));
    fs::permissions(other, fs::perms(0644));
    TmuxServer server({"sh", "-c", "cat '" + message.string() + "' && exec cat"}, 80, 25);
    std::string pane_b =
        chomp(server
                  .tmux({"split-window", "-d", "-P", "-F", "#{pane_id}", "-t", "t:0.0", "sh", "-c",
                         "cat '" + other.string() + "' && exec cat"})
                  .out);
    ASSERT_TRUE(server.until([&] {
        return server.tmux({"capture-pane", "-p", "-t", "t:0.0"}).out.find("Origin") !=
                   std::string::npos &&
               server.tmux({"capture-pane", "-p", "-t", pane_b}).out.find("other pane") !=
                   std::string::npos;
    }));
    TagDir tags(DOSFILE);
    PtyRun run({WRENLET_BIN, "--take"});
    run.cwd(tags.path.string())
        .env("TMUX", server.tmux_var())
        .env("TMUX_PANE", pane_b)
        .unprivileged()
        .start();
    ASSERT_TRUE(run.waitText(PICKER)) << run.screen();
    EXPECT_TRUE(run.waitText(" 1 │ Café au lait, newest.")) << run.screen();
    EXPECT_EQ(run.screen().find("other pane"), std::string::npos) << run.screen();
    run.send("1\r");
    EXPECT_EQ(run.wait(), 0) << run.screen();
    EXPECT_EQ(tags.bytes(), DOSFILE + "Caf\x82 au lait, newest.\r\n");
}

TEST(TakeE2E, ScreenWindowThroughItsHardcopy) {
    UserDir files("take-window");
    fs::path message = files.path / "message";
    write_file(message, MESSAGE);
    fs::permissions(message, fs::perms(0644));
    // the window in UTF-8, as a user's screen under a UTF-8 locale runs it
    fs::path rc = files.path / "screenrc";
    write_file(rc, "defutf8 on\ndefencoding UTF-8\n");
    fs::permissions(rc, fs::perms(0644));
    static int n = 0;
    ScreenSession s(
        "wrenlet-take" + std::to_string(getpid()) + "x" + std::to_string(++n),
        {"sh", "-c",
         "cat '" + message.string() + "' && : >'" + message.string() + ".ready' && exec cat"});
    ASSERT_FALSE(s.sty.empty());
    ASSERT_TRUE(until_changed(files.path, [&] { return fs::exists(message.string() + ".ready"); }));
    TagDir tags(DOSFILE);
    PtyRun run({WRENLET_BIN, "--take"});
    run.cwd(tags.path.string())
        .env("WRENLET_COM1", "screen:" + s.sty + "/0")
        .env("WRENLET_PORT", "1");
    for (const auto &[name, value] : s.vars())
        run.env(name, value);
    run.unprivileged().start();
    ASSERT_TRUE(run.waitText(PICKER)) << run.screen();
    EXPECT_TRUE(run.waitText(" 1 │ Café au lait, newest.")) << run.screen();
    run.send("2\r");
    EXPECT_EQ(run.wait(), 0) << run.screen();
    EXPECT_EQ(tags.bytes(), DOSFILE + "Quoted from the last message.\r\n");
    fs::path dir = fs::temp_directory_path();
    for (const auto &e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string().rfind("wrenlet-take-", 0), 0u)
            << "the hardcopy's directory left behind: " << e.path();
}

// One run of --take or --add on a tag file, and what it must leave.
struct Case {
    const char *what;
    std::vector<std::string> args;  // after the program's name
    std::string before;             // WRENLET.TAG's bytes ("-" for no file)
    unsigned file_mode, dir_mode;
    std::string message;  // standard input ("" for the terminal)
    std::string keys;     // typed in the picker ("" when none opens)
    int status;
    std::string says;   // a line it writes
    std::string after;  // the file's bytes after
};

TEST(TakeE2E, EachRunAddsOrRefusesWithTheFileAsItWas) {
    std::string full;
    for (int k = 1; k <= 99; ++k)
        full += "Line " + std::to_string(k) + "\r\n";
    const std::string linux_file = "Caf\xC3\xA9\nSecond\n";
    const std::vector<Case> cases = {
        {"--take from standard input, a DOS file",
         {"--take"},
         DOSFILE,
         0644,
         0755,
         MESSAGE,
         "2\r",
         0,
         "as tagline 3: \"Quoted from the last message.\"",
         DOSFILE + "Quoted from the last message.\r\n"},
        {"--take into a Linux UTF-8 file",
         {"--take"},
         linux_file,
         0644,
         0755,
         MESSAGE,
         "1\r",
         0,
         "as tagline 3",
         linux_file + "Caf\xC3\xA9 au lait, newest.\n"},
        {"--take, Esc: nothing added",
         {"--take"},
         DOSFILE,
         0644,
         0755,
         MESSAGE,
         "\x1b",
         0,
         "",
         DOSFILE},
        {"--take, every tagline held already",
         {"--take"},
         "Already here.\r\nQuoted from the last message.\r\nCaf\x82 au lait, newest.\r\n",
         0644,
         0755,
         MESSAGE,
         "",
         1,
         "holds every tagline of standard input already",
         "Already here.\r\nQuoted from the last message.\r\nCaf\x82 au lait, newest.\r\n"},
        {"--take, no tagline in the text",
         {"--take"},
         DOSFILE,
         0644,
         0755,
         "Hello...\nBye\n",
         "",
         1,
         "no line of standard input reads as a tagline",
         DOSFILE},
        {"--take, standard input the terminal",
         {"--take"},
         DOSFILE,
         0644,
         0755,
         "",
         "",
         1,
         "standard input is the terminal",
         DOSFILE},
        {"--take, a full file",
         {"--take"},
         full,
         0644,
         0755,
         MESSAGE,
         "",
         1,
         "holds 99 lines already",
         full},
        {"--take, a file that cannot be written",
         {"--take"},
         DOSFILE,
         0444,
         0755,
         MESSAGE,
         "",
         5,
         "cannot be written: Permission denied",
         DOSFILE},
        {"--take, a directory that takes no new file",
         {"--take"},
         DOSFILE,
         0644,
         0555,
         MESSAGE,
         "",
         5,
         "cannot be replaced (its directory): Permission denied",
         DOSFILE},
        {"--add",
         {"--add", "Typed", "on the command line  "},
         DOSFILE,
         0644,
         0755,
         "",
         "",
         0,
         "as tagline 3: \"Typed on the command line\"",
         DOSFILE + "Typed on the command line\r\n"},
        {"--add to no file yet",
         {"--add", "The first"},
         "-",
         0644,
         0755,
         "",
         "",
         0,
         "as tagline 1",
         "The first\r\n"},
        {"--add, a repeat as stored",
         {"--add", "Second   "},
         DOSFILE,
         0644,
         0755,
         "",
         "",
         1,
         "holds \"Second\" already",
         DOSFILE},
        {"--add, a full file",
         {"--add", "One more"},
         full,
         0644,
         0755,
         "",
         "",
         1,
         "holds 99 lines already",
         full},
        {"--add, nothing given",
         {"--add"},
         DOSFILE,
         0644,
         0755,
         "",
         "",
         1,
         "--add needs the tagline",
         DOSFILE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TagDir tags(c.before == "-" ? "" : c.before);
        if (c.before == "-")
            fs::remove(tags.file);
        else
            fs::permissions(tags.file, fs::perms(c.file_mode));
        fs::path input = tags.path.parent_path() / (tags.path.filename().string() + ".msg");
        write_file(input, c.message);
        fs::permissions(input, fs::perms(0644));
        std::vector<std::string> argv = {WRENLET_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        PtyRun run(argv);
        run.cwd(tags.path.string()).unprivileged();
        if (!c.message.empty())
            run.redirect(0, input.string());
        fs::permissions(tags.path, fs::perms(c.dir_mode));
        run.start();
        if (!c.keys.empty()) {
            ASSERT_TRUE(run.waitText(PICKER)) << run.screen();
            if (c.before.find("Already here") != std::string::npos) {
                EXPECT_EQ(run.screen().find("Already here"), std::string::npos) << run.screen();
            }
            run.send(c.keys);
        }
        EXPECT_EQ(run.wait(), c.status) << run.screen();
        if (!c.keys.empty())
            expect_restored(run);
        EXPECT_NE(run.output().find(c.says), std::string::npos) << run.output();
        fs::permissions(tags.path, fs::perms(0755));
        if (c.before == "-" && c.after.empty()) {
            EXPECT_FALSE(fs::exists(tags.file));
        } else {
            EXPECT_EQ(tags.bytes(), c.after);
        }
        EXPECT_EQ(tags.entries(), c.before == "-" && c.after.empty() ? 0u : 1u)
            << "nothing left beside the file";
        if (c.status == 0 && !c.after.empty() && c.before != "-") {
            EXPECT_EQ(fs::status(tags.file).permissions(), fs::perms(c.file_mode))
                << "the mode kept";
        }
        fs::remove(input);
    }
}

// Holds an open file description lock on the whole file, as another
// instance adding to it does.
struct HeldLock {
    int fd;
    explicit HeldLock(const fs::path &file) : fd(open(file.c_str(), O_RDWR | O_CLOEXEC)) {
        struct flock lk = {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_OFD_SETLK, &lk) != 0)
            throw std::runtime_error("lock " + file.string());
    }
    ~HeldLock() { release(); }
    void release() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

// Until the program sleeps between its looks at the lock.
bool waits_for_the_lock(PtyRun &run) {
    return run.waitFor([&] {
        unsigned long long args[6];
        return syscall_of(run.pid(), args) == SYS_clock_nanosleep;
    });
}

TEST(AddE2E, KilledWhileWaitingOrWritingTheFileStaysWhole) {
    {
        SCOPED_TRACE("SIGKILL while it waits for another's lock: the file as it was");
        TagDir tags(DOSFILE);
        HeldLock other(tags.file);
        PtyRun run({WRENLET_BIN, "--add", "Never written"});
        run.cwd(tags.path.string()).unprivileged().start();
        ASSERT_TRUE(waits_for_the_lock(run)) << run.screen();
        run.signal(SIGKILL);
        EXPECT_EQ(run.wait(), 128 + SIGKILL);
        EXPECT_EQ(tags.bytes(), DOSFILE);
        EXPECT_EQ(tags.entries(), 1u);
    }
    {
        SCOPED_TRACE("the lock given back: the add lands after the other's");
        TagDir tags(DOSFILE);
        HeldLock other(tags.file);
        PtyRun run({WRENLET_BIN, "--add", "After the other"});
        run.cwd(tags.path.string()).unprivileged().start();
        ASSERT_TRUE(waits_for_the_lock(run)) << run.screen();
        // the other instance replaces the file meanwhile, then lets go
        write_file(tags.path / ".new", DOSFILE + "The other's\r\n");
        if (geteuid() == 0 && chown((tags.path / ".new").c_str(), UNPRIVILEGED, UNPRIVILEGED) != 0)
            FAIL() << "chown";
        fs::rename(tags.path / ".new", tags.file);
        other.release();
        EXPECT_EQ(run.wait(), 0) << run.screen();
        EXPECT_EQ(tags.bytes(), DOSFILE + "The other's\r\nAfter the other\r\n");
    }
    {
        SCOPED_TRACE("killed in the middle of the write (SIGXFSZ past a file size limit)");
        TagDir tags(DOSFILE);
        // prlimit runs the program as its argument: the copy the user can reach
        PtyRun run({"prlimit", "--fsize=" + std::to_string(DOSFILE.size() + 4),
                    reachable(WRENLET_BIN), "--add",
                    "A tagline longer than what the limit lets be written"});
        run.cwd(tags.path.string()).unprivileged().start();
        int status = run.wait();
        EXPECT_TRUE(status == 128 + SIGXFSZ || status == 100) << status << run.screen();
        EXPECT_EQ(tags.bytes(), DOSFILE);
        // what a killed run left is removed by the next add, under the lock
        PtyRun next({WRENLET_BIN, "--add", "The next"});
        next.cwd(tags.path.string()).unprivileged().start();
        EXPECT_EQ(next.wait(), 0) << next.screen();
        EXPECT_EQ(tags.bytes(), DOSFILE + "The next\r\n");
        EXPECT_EQ(tags.entries(), 1u) << "no part of a new file left";
    }
}

}  // namespace
