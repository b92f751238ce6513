#include "listing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "async.h"
#include "cmdline.h"
#include "halt.h"
#include "sysfs.h"
#include "tagstore.h"
#include "visible.h"

namespace {
constexpr size_t LABEL = 21;  // the report's labels padded to one column
constexpr const char *DEFAULT_TAG_FILE = "WRENLET.TAG";

// A send target of --list under its heading: the pane or window found, or
// why none.
void list_target(std::string out, const COMSTATE &st) {
    bool window = st.DEVICE == "screen" || st.DEVICE.compare(0, 7, "screen:") == 0;
    out += window ? "  screen window:     " : "  tmux pane:         ";
    if (st.USABLE)
        out += VISIBLE(st.WHERE) + "\n";
    else if (!st.WHERE.empty())
        out += VISIBLE(st.WHERE) + ", but a send refuses it: " + VISIBLE(st.REASON) + "\n";
    else
        out += "none: " + VISIBLE(st.REASON) + "\n";
    std::fputs(out.c_str(), stdout);
}

// Whether a device that exists is a terminal, and whether it opens for
// writing (the reason when not): two lines of --list.
std::string terminal_and_open(const COMSTATE &st) {
    std::string out;
    bool refused = !st.USABLE && (st.OPENED || !st.TRIED);  // a line a send would not use
    if (st.TERMINAL)
        out += "  terminal:          yes" +
               (st.DRIVER.empty() ? "" : " (driver " + VISIBLE(st.DRIVER) + ")") + "\n";
    else if (refused)
        out += "  terminal:          no\n";
    else if (st.LOOKED)
        out += "  terminal:          cannot tell: not opened, and sysfs does not say\n";
    else
        out += "  terminal:          cannot tell: it did not open\n";
    if (st.USABLE && st.LOOKED)
        out +=
            "  opens for writing: yes, by its modes (not opened: no program was seen "
            "holding it)\n";
    else if (st.USABLE)
        out += std::string("  opens for writing: yes") +
               (st.EXCLUSIVE ? " (held for exclusive use: only root may open it now)" : "") + "\n";
    else if (st.OPENED)
        out += "  opens for writing: yes, but a send refuses it: " + st.REASON + "\n";
    else if (!st.TRIED)
        out += "  opens for writing: not tried: " + st.REASON + "\n";
    else
        out += "  opens for writing: no: " + st.REASON + "\n";
    return out;
}

// The processes seen holding a device: a line of --list.
std::string held_by(const Holders &h) {
    std::string held;
    for (int k = 0; k < h.count && k < MAX_HOLDERS; ++k)
        held += std::string(k ? ", " : "") + VISIBLE(h.seen[k].NAME) + " (pid " +
                std::to_string(h.seen[k].PID) + ")";
    if (h.count > MAX_HOLDERS)
        held += " and " + std::to_string(h.count - MAX_HOLDERS) + " more";
    if (held.empty())
        held = h.all_seen ? "no other program" : "none seen";
    if (!h.all_seen)
        held += " (not every process could be looked at)";
    return "  held by:           " + held + "\n";
}

// One device of --list under its heading: whether it exists, is a
// terminal and opens for writing (the reason when not), and the processes
// seen holding it.
void list_device(std::string out, const COMSTATE &st) {
    out += "\n";
    if (st.TARGET) {
        list_target(out, st);
        return;
    }
    if (!st.EXISTS) {
        bool gone = st.ERROR == ENOENT || st.ERROR == ENOTDIR;
        out += std::string("  exists:            ") + (gone ? "no: " : "cannot tell: ") +
               st.REASON + "\n";
        std::fputs(out.c_str(), stdout);
        return;
    }
    out += "  exists:            yes\n";
    out += terminal_and_open(st);
    if (st.USABLE || (st.TRIED && !st.OPENED))  // the holders of a line
        out += held_by(st.HOLDERS);
    std::fputs(out.c_str(), stdout);
}

// One port of --list: its number, its device and where that was named.
void list_port(uint8_t n) {
    COMSTATE st = COMLOOK(n);
    std::string head = "COM" + std::to_string(n) + "  " + VISIBLE(st.DEVICE);
    if (st.NAMED)
        head += "  (WRENLET_COM" + std::to_string(n) + ")";
    list_device(head, st);
}

// The machine's serial devices, for the user to see which one to name in
// WRENLET_COMn: the by-id links with their targets, then the devices.
void list_machine() {
    static SerialDevice found[MAX_SERIAL];
    int n = find_serial_devices(found);
    std::fputs(n > 0 ? "Serial devices of this machine:\n"
                     : "Serial devices of this machine: none found\n",
               stdout);
    for (int k = 0; k < n; ++k) {
        std::string head = VISIBLE(found[k].PATH);
        if (!found[k].TARGET.empty())
            head += " -> " + VISIBLE(found[k].TARGET);
        list_device(head, COMLOOKAT(found[k].PATH));
    }
}

// One line of the report: its label padded to one column, then the fact.
void list_fact(const char *label, const std::string &fact) {
    std::string line = std::string("  ") + label + ": ";
    line.resize(std::max<size_t>(line.size(), LABEL), ' ');
    std::fputs((line + fact + "\n").c_str(), stdout);
}

// One default of --list: the variable's value and what it gives, or that
// it is not set.
void list_default(const char *var, const std::string &gives) {
    const char *value = std::getenv(var);
    list_fact(var,
              (value && *value ? "\"" + shown_word(value) + "\" (" : std::string("not set (")) +
                  gives + ")");
}

// The defaults the environment gives, as a run takes them.
void list_defaults() {
    uint8_t port = 0;
    uint32_t baud = 0;
    DEFAULTPARAMS(port, baud);
    std::fputs("Defaults:\n", stdout);
    const char *tags = std::getenv("WRENLET_TAGS");
    list_default("WRENLET_BAUD",
                 "BAUD " + std::to_string(baud) + " when the command line has none");
    list_default("WRENLET_PORT",
                 "PORT " + std::to_string(port) + " when the command line has none");
    list_default("WRENLET_TAGS", tags && *tags ? "the tag files' directory"
                                               : "the tag files are in the current directory");
    const char *bad = "not understood: a run refuses it; give cp437 or utf-8";
    CharsetSetting tags_charset = tag_charset_env();
    list_default("WRENLET_CHARSET",
                 tags_charset == CharsetSetting::FOUND   ? "each tag file read by its own bytes"
                 : tags_charset == CharsetSetting::UTF8  ? "tag files read as UTF-8"
                 : tags_charset == CharsetSetting::CP437 ? "tag files read as code page 437"
                                                         : bad);
    CharsetSetting line = charset_setting(std::getenv("WRENLET_LINE_CHARSET"));
    list_default("WRENLET_LINE_CHARSET",
                 line == CharsetSetting::UTF8 ? "the line gets UTF-8"
                 : line == CharsetSetting::UNKNOWN
                     ? bad
                     : "the line gets code page 437, as the screen shows the tagline");
}

// The tag file a run would load first: where, found or not; its lines,
// line ends and charset as the loader reads them.
void list_tag_file() {
    TagFormat format;
    std::string path, why;
    int err = 0;
    bool found = LOOKTAGFILE(DEFAULT_TAG_FILE, format, path, err, why);
    std::fputs("Tag file:\n", stdout);
    if (!found) {
        list_fact(DEFAULT_TAG_FILE, std::string(err == ENOENT ? "not found: " : "") +
                                        VISIBLE(path) + " (" + why + ")");
        return;
    }
    list_fact(DEFAULT_TAG_FILE, "found: " + VISIBLE(path));
    list_fact("lines",
              format.more ? "more than 99 (the first 99 are shown)" : std::to_string(format.lines));
    list_fact("line ends", line_ends_name(format.ends));
    bool forced = tag_charset_env() != CharsetSetting::FOUND;
    list_fact("charset", std::string(charset_name(format.charset)) +
                             (forced ? " (WRENLET_CHARSET)" : " (by its bytes)"));
}

}  // namespace

// A word of the user's as a message shows it: visible, cut at 40 characters.
std::string shown_word(std::string_view word) {
    std::string shown = VISIBLE(word.substr(0, 40));
    return word.size() > 40 ? shown + "..." : shown;
}

void list_everything() {
    for (uint8_t n = 1; n <= NUM_PORTS; ++n)
        list_port(n);
    list_machine();
    list_defaults();
    list_tag_file();
}
