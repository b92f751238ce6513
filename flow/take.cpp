#include "take.h"

#include <string>
#include <vector>

#include "console_start.h"
#include "crt.h"
#include "halt.h"
#include "history.h"
#include "picker.h"
#include "scrnstk.h"
#include "tagadd.h"
#include "tagchars.h"
#include "taketag.h"
#include "visible.h"
#include "wrenlet.h"

namespace {
// The add checked, or the end with its one line.
TagAdd checked_add() {
    TagAdd add;
    int status = 0;
    std::string why;
    if (!check_add(add, status, why))
        STOPWITH(status, why + "\n");
    return add;
}

// The tagline added, said in one line with the file and its new count;
// or the refusal.
[[noreturn]] void add_and_end(TagAdd &add, const std::string &utf8) {
    int status = 0;
    std::string why;
    if (!commit_add(add, utf8, status, why))
        STOPWITH(status, why + "\n");
    STOPWITH(0, "wrenlet: added to " + VISIBLE(add.shown) + " as tagline " +
                    std::to_string(add.lines) + ": \"" + VISIBLE(as_added(add, utf8)) + "\"\n");
}

// The candidates the file does not hold yet, at most a store's worth.
std::vector<std::string> candidates(const TagAdd &add, const History &h) {
    std::vector<std::string> found = find_taglines(as_utf8(h.text)), fresh;
    size_t held = 0;
    for (const std::string &t : found) {
        if (already_held(add, t))
            ++held;
        else if (fresh.size() < size_t(MAXSIGS))
            fresh.push_back(t);
    }
    if (fresh.empty() && held > 0)
        STOPWITH(1, "wrenlet: nothing to take: " + VISIBLE(add.shown) + " holds every tagline of " +
                        VISIBLE(h.from) + " already\n");
    if (fresh.empty())
        STOPWITH(1, "wrenlet: nothing to take: no line of " + VISIBLE(h.from) +
                        " reads as a tagline (\"... text\")\n");
    return fresh;
}

// The candidates into the store, each shown as the loader shows a UTF-8
// tagline (its glyphs, or the nearest), so that the pick looks as it will
// once added.
void load_store(const std::vector<std::string> &found) {
    NUMSIGS = static_cast<int16_t>(found.size());
    for (int x = 1; x <= MAXSIGS; ++x) {
        SIGS[x] = SIGNATURE{};
        if (x <= NUMSIGS)
            take_utf8_tagline(found[size_t(x - 1)], SIGS[x]);
    }
}
}  // namespace

void take_run() {
    TagAdd add = checked_add();
    History h;
    int status = 0;
    std::string why;
    if (!read_history(h, status, why))
        STOPWITH(status, why + "\n");
    std::vector<std::string> found = candidates(add, h);
    // The picker on the terminal whatever standard input is: the text
    // may have come on it.
    CRT_START("/dev/tty");
    VIDSEG();
    RANDOMIZE();
    PUSHSCREEN();
    load_store(found);
    CHOOSER_ON = false;  // the list is the call's, not a tag file's
    PICKSIG(0, 0, SIGS, NUMSIGS, NUM);
    POPSCREEN();
    if (NUM <= 0)
        HALT(0);
    add_and_end(add, found[size_t(NUM - 1)]);
}

void add_run(int argc, char **argv) {
    std::string given;
    for (int k = 2; k < argc; ++k)
        given += std::string(k > 2 ? " " : "") + argv[k];
    std::string text = clean_tagline(as_utf8(given));
    if (text.empty())
        STOPWITH(1, "wrenlet: nothing added: --add needs the tagline (wrenlet --add \"TEXT\")\n");
    TagAdd add = checked_add();
    add_and_end(add, text);
}
