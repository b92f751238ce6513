// --print: the picker on the controlling terminal whatever standard input
// and output are, the chosen line on standard output in the locale's
// encoding; nothing written and status 1 when nothing is chosen; and the
// real vim and nano taking it into the text being written, their screens
// whole afterwards.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "expect.h"
#include "harness.h"
#include "multiplexer.h"
#include "testfiles.h"

namespace fs = std::filesystem;

namespace {

// Code page 437 letters and glyphs above 127, blanks after.
const std::string TAGLINE = "Caf\x82 au lait \xB0\xB1\xB2 \xE1\xFB, as the picker shows it.";
// The same as the screen shows it, in UTF-8.
const std::string SHOWN = "Café au lait ░▒▓ ß√, as the picker shows it.";
const std::string PRINTED = std::string(SENTBANNER) + SHOWN + "\n";
const std::string PICKER = "-> __ <--";

TEST(PrintE2E, ChosenLineGoesToStandardOutputAndNothingElse) {
    OneTagDir tags("print-tags", TAGLINE);
    TempDir out("print-out");
    fs::path file = out.path / "stdout";
    const std::string caller = "caller$ wrenlet --print >tag </dev/null";
    PtyRun run({WRENLET_BIN, "--print"});
    run.cwd(tags.path.string())
        .env("WRENLET_COM1", "/nonexistent/line")  // no port is looked at
        .before(caller + "\n")
        .redirect(0, "/dev/null")
        .redirect(1, file.string())
        .start();
    ASSERT_TRUE(run.waitText(PICKER)) << run.screen();
    EXPECT_NE(run.screen().find("Café au lait"), std::string::npos) << run.screen();
    run.send("1\r");
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
    EXPECT_EQ(slurp(file), PRINTED);
    EXPECT_EQ(run.row(1).substr(0, caller.size()), caller) << "the caller's screen is back";
}

TEST(PrintE2E, NothingChosenWritesNothingWithStatusOne) {
    OneTagDir tags("print-tags", TAGLINE);
    TempDir out("print-out");
    struct Case {
        const char *what;
        std::string keys;
    };
    const Case cases[] = {{"Esc", PtyRun::key("Esc")}, {"0 Enter", "0\r"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path file = out.path / "stdout";
        PtyRun run({WRENLET_BIN, "--print"});
        run.cwd(tags.path.string()).redirect(1, file.string()).start();
        ASSERT_TRUE(run.waitText(PICKER)) << run.screen();
        run.send(c.keys);
        EXPECT_EQ(run.wait(), 1);
        expect_restored(run);
        EXPECT_TRUE(fs::exists(file));
        EXPECT_EQ(slurp(file), "");
        EXPECT_EQ(run.output().find("wrenlet:"), std::string::npos) << "no message";
    }
}

// The box shows the BAUD and PORT given after --print, as a run shows them;
// nothing is sent and no port is looked at.
TEST(PrintE2E, TheBoxShowsTheWordsGiven) {
    OneTagDir tags("print-tags", TAGLINE);
    TempDir out("print-out");
    fs::path file = out.path / "stdout";
    PtyRun run({WRENLET_BIN, "--print", "2400", "1"});
    run.cwd(tags.path.string())
        .env("WRENLET_COM1", "/nonexistent/line")
        .redirect(1, file.string())
        .start();
    ASSERT_TRUE(run.waitText(PICKER)) << run.screen();
    EXPECT_TRUE(run.waitText("Com Port: 1")) << run.screen();
    EXPECT_TRUE(run.waitText("Baud Rate:  2400")) << run.screen();
    run.send("1\r");
    EXPECT_EQ(run.wait(), 0);
    expect_restored(run);
    EXPECT_EQ(slurp(file), PRINTED);
}

// The program's directory first on PATH, for the editors' shells.
std::string path_with_program() {
    return fs::path(WRENLET_BIN).parent_path().string() + ":/usr/local/bin:/usr/bin:/bin";
}

// Whether the screen shows nothing of the picker's box.
bool no_box(const PtyRun &run) {
    std::string s = run.screen();
    return s.find("╒") == std::string::npos && s.find("│") == std::string::npos &&
           s.find(PICKER) == std::string::npos;
}

TEST(PrintE2E, VimReadsTheLineIntoTheText) {
    if (access("/usr/bin/vim", X_OK) != 0)
        GTEST_SKIP() << "vim is not installed (make test installs it)";
    OneTagDir tags("vim-tags", TAGLINE);
    fs::path text = tags.path / "reply.txt";
    write_file(text, "Thanks for the file.\n");
    PtyRun vim({"/usr/bin/vim", "-u", "NONE", "-i", "NONE", "-N", "-n", text.string()}, 80, 25);
    vim.cwd(tags.path.string()).env("PATH", path_with_program()).env("SHELL", "/bin/sh").start();
    ASSERT_TRUE(vim.waitText("Thanks for the file.")) << vim.screen();
    vim.send(":r !wrenlet --print\r");
    ASSERT_TRUE(vim.waitText(PICKER)) << vim.screen();
    vim.send("1\r");
    ASSERT_TRUE(vim.waitFor([&] {
        return no_box(vim) && vim.row(2).find(SHOWN) != std::string::npos;
    })) << vim.screen();
    // The editor's screen whole: its text, no box left, the rest of its rows.
    EXPECT_TRUE(no_box(vim)) << vim.screen();
    EXPECT_EQ(vim.row(1).substr(0, 20), "Thanks for the file.");
    EXPECT_EQ(vim.row(3).substr(0, 1), "~") << vim.screen();
    vim.send(":wq\r");
    EXPECT_EQ(vim.wait(), 0);
    EXPECT_EQ(slurp(text), "Thanks for the file.\n" + PRINTED);
}

TEST(PrintE2E, NanoExecuteCommandTakesTheLine) {
    if (access("/usr/bin/nano", X_OK) != 0)
        GTEST_SKIP() << "nano is not installed (make test installs it)";
    OneTagDir tags("nano-tags", TAGLINE);
    fs::path text = tags.path / "reply.txt";
    write_file(text, "");
    PtyRun nano({"/usr/bin/nano", "--ignorercfiles", text.string()}, 80, 25);
    nano.cwd(tags.path.string()).env("PATH", path_with_program()).env("SHELL", "/bin/sh").start();
    ASSERT_TRUE(nano.waitText("^X")) << nano.screen();
    nano.send("\x14");  // ^T: Execute Command
    ASSERT_TRUE(nano.waitText("Command to execute")) << nano.screen();
    nano.send("wrenlet --print\r");
    ASSERT_TRUE(nano.waitText(PICKER)) << nano.screen();
    nano.send("1\r");
    ASSERT_TRUE(nano.waitFor([&] {
        return no_box(nano) && nano.screen().find(SHOWN) != std::string::npos;
    })) << nano.screen();
    EXPECT_TRUE(no_box(nano)) << nano.screen();
    // nano redraws only what it changed itself: ^L (Refresh) draws it whole.
    nano.send("\x0c");
    // Its title row may be back before the rest: wait for the whole of it.
    ASSERT_TRUE(nano.waitFor([&] {
        std::string shown = nano.screen();
        return nano.row(1).find("GNU nano") != std::string::npos &&
               shown.find("^G Help") != std::string::npos &&
               shown.find("^X Exit") != std::string::npos;
    })) << nano.screen();
    nano.send("\x0f\r");  // ^O, Enter: write it out
    ASSERT_TRUE(nano.waitText("Wrote")) << nano.screen();
    nano.send("\x18");  // ^X
    EXPECT_EQ(nano.wait(), 0);
    EXPECT_EQ(slurp(text), PRINTED);
}

// ---------------------------------------------------------------- inside editors, inside tmux

// An editor in a tmux pane after a shell's lines: how to pick from it, and
// how to leave it. Each runs on the alternate screen of its own.
struct EditorCase {
    const char *what;
    std::vector<std::string> argv;  // the editor, on reply.txt in the directory
    // Keys up to the picker, and keys that quit: each with the text that
    // stands once it is taken ("" for none to wait for).
    std::vector<std::pair<std::string, std::string>> pick, leave;
    const char *ready;  // shown once the editor is up
};

// The pane's screen as tmux holds it, without trailing blank rows.
std::vector<std::string> pane_rows(TmuxServer &server) {
    std::string all = server.tmux({"capture-pane", "-p", "-t", "t:"}).out;
    std::vector<std::string> rows;
    for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
        rows.push_back(all.substr(at, end - at));
    while (!rows.empty() && rows.back().find_first_not_of(' ') == std::string::npos)
        rows.pop_back();
    return rows;
}

TEST(PrintE2E, InsideEditorsTheAlternateScreenStaysTheEditors) {
    for (const char *editor : {"/usr/bin/vim", "/usr/bin/nano", "/usr/bin/neomutt"})
        if (access(editor, X_OK) != 0)
            GTEST_SKIP() << editor << " is not installed (make test installs it)";
    const std::string vim = "vim -u NONE -i NONE -N -n";
    const EditorCase cases[] = {
        {"vim",
         {"vim", "-u", "NONE", "-i", "NONE", "-N", "-n", "reply.txt"},
         {{":r !wrenlet --print\r", PICKER}},
         {{":wq\r", ""}},
         "reply.txt"},
        {"nano",
         {"nano", "--ignorercfiles", "reply.txt"},
         {{"\x14", "Command to execute"}, {"wrenlet --print\r", PICKER}},
         {{"\x18", "Save modified buffer"}, {"n", ""}},
         "^X"},
        {"neomutt with vim",
         {"neomutt", "-n", "-F", "muttrc", "-s", "Hello", "sysop@example.invalid"},
         {{"\r", "Subject: Hello"}, {"\r", "~"}, {":r !wrenlet --print\r", PICKER}},
         {{":wq\r", "y:Send"}, {"q", "postpone"}, {"n", ""}},
         "To: sysop@example.invalid"},
    };
    for (const EditorCase &c : cases) {
        SCOPED_TRACE(c.what);
        UserDir dir("print-editor");
        write_tagfile(dir.path / "WRENLET.TAG", {TAGLINE});
        std::string d = dir.path.string();
        write_file(dir.path / "muttrc", "set editor=\"" + vim + "\"\nset edit_headers=no\n" +
                                            "set folder=" + d + "\nset spoolfile=" + d +
                                            "/inbox\n" + "set record=\"\"\nset postponed=" + d +
                                            "/postponed\n");
        std::string script = "cd '" + dir.path.string() + "' && echo SHELL-BEFORE && " + "HOME='" +
                             dir.path.string() + "' \"$@\"; echo SHELL-AFTER; exec cat";
        std::vector<std::string> first = {"sh", "-c", script, "sh"};
        first.insert(first.end(), c.argv.begin(), c.argv.end());
        TmuxServer server(first, 80, 26, fs::path(reachable(WRENLET_BIN)).parent_path().string());
        ASSERT_TRUE(server.until([&] {
            return server.client->screen().find(c.ready) != std::string::npos;
        })) << server.client->screen();
        ASSERT_EQ(server.show("t:", "#{alternate_on}"), "1") << "the editor's own screen";
        auto keys = [&](const std::vector<std::pair<std::string, std::string>> &steps) {
            for (const auto &[k, then] : steps) {
                server.client->send(k);
                if (!then.empty()) {
                    ASSERT_TRUE(server.until([&, &then = then] {
                        return server.client->screen().find(then) != std::string::npos;
                    })) << then
                        << "\n"
                        << server.client->screen();
                }
            }
        };
        keys(c.pick);
        server.client->send("1\r");
        ASSERT_TRUE(server.until([&] {
            std::string shown = server.client->screen();
            return shown.find(PICKER) == std::string::npos &&
                   shown.find(SHOWN) != std::string::npos;
        })) << server.client->screen();
        EXPECT_EQ(server.show("t:", "#{alternate_on}"), "1") << "still the editor's screen";
        keys(c.leave);
        ASSERT_TRUE(server.until([&] {
            return server.client->screen().find("SHELL-AFTER") != std::string::npos;
        })) << server.client->screen();
        EXPECT_EQ(server.show("t:", "#{alternate_on}"), "0");
        // The shell's screen whole: its lines and nothing of the editor's.
        EXPECT_EQ(pane_rows(server), (std::vector<std::string>{"SHELL-BEFORE", "SHELL-AFTER"}))
            << server.client->screen();
    }
}

// ---------------------------------------------------------------- no terminal

// With no controlling terminal (emacs's C-u M-!), inside tmux the picker
// opens in a popup of its own and the choice is printed as before; nothing
// chosen is status 1 and nothing printed.
TEST(PrintE2E, WithoutATerminalInsideTmuxAPopupPicks) {
    struct Case {
        const char *what;
        std::string keys;
        std::string status, printed;
        std::string charset, shown;  // WRENLET_CHARSET given, and what the list shows
    };
    const std::string bad = "\uFFFD";  // each byte not UTF-8
    const Case cases[] = {
        {"chosen", "1\r", "0", PRINTED, "", "Café au lait"},
        {"Esc", PtyRun::key("Esc"), "1", "", "", "Café au lait"},
        {"WRENLET_CHARSET reaches the popup", "1\r", "0",
         std::string(SENTBANNER) + "Caf" + bad + " au lait " + bad + bad + bad + " " + bad + bad +
             ", as the picker shows it.\n",
         "utf-8", "Caf? au lait"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UserDir dir("print-popup");
        write_tagfile(dir.path / "WRENLET.TAG", {TAGLINE});
        std::string d = dir.path.string();
        // The pane waits for the client to attach: a popup needs one to open on.
        std::string script = "tmux wait-for attached && cd '" + d +
                             "' && LANG=C.UTF-8 WRENLET_CHARSET=" + c.charset +
                             " setsid -w wrenlet --print >out 2>err " +
                             "</dev/null; echo $? >status.new; mv status.new status; exec cat";
        TmuxServer server({"sh", "-c", script}, 80, 26,
                          fs::path(reachable(WRENLET_BIN)).parent_path().string());
        ASSERT_EQ(server.tmux({"wait-for", "-S", "attached"}).status, 0);
        ASSERT_TRUE(server.until([&] {
            return server.client->screen().find(PICKER) != std::string::npos;
        })) << server.client->screen();
        EXPECT_NE(server.client->screen().find(c.shown), std::string::npos)
            << server.client->screen();
        server.client->send(c.keys);
        ASSERT_TRUE(until_changed(dir.path, [&] { return fs::exists(dir.path / "status"); }))
            << server.client->screen();
        EXPECT_EQ(chomp(slurp(dir.path / "status")), c.status) << slurp(dir.path / "err");
        EXPECT_EQ(slurp(dir.path / "out"), c.printed);
        EXPECT_EQ(slurp(dir.path / "err"), "");
        ASSERT_TRUE(server.until([&] {
            return server.client->screen().find(PICKER) == std::string::npos;
        })) << "the popup closed";
    }
}

// Outside tmux, one line says --print needs a terminal and how to get one.
TEST(PrintE2E, WithoutATerminalOutsideTmuxSaysHow) {
    OneTagDir tags("print-tags", TAGLINE);
    Answer a = runas({"setsid", "-w", reachable(WRENLET_BIN), "--print"}, {{"TMUX", ""}});
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.out,
              "wrenlet: --print needs a terminal to pick on and has none here (as under emacs's "
              "M-!); run it in one (in emacs: M-x term), or inside tmux, where it opens a popup\n");
}

}  // namespace
