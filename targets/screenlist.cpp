#include "screenlist.h"

#include <cstring>
#include <vector>

namespace {

// An entry of the list: its number, its flags and its title.
struct Entry {
    std::string number, flags, title;
    size_t start = 0, title_start = 0;
};

// The entries: a run of digits at the list's start or after two blanks,
// then flag characters, then a blank; the title runs to the two blanks
// before the next entry. A title's own blanks and digits that are not so
// placed stay the title's.
std::vector<Entry> entries(const std::string &list) {
    std::vector<Entry> found;
    for (size_t at = 0; at < list.size(); ++at) {
        if (at != 0 && (at < 2 || list.compare(at - 2, 2, "  ") != 0))
            continue;
        size_t end = list.find_first_not_of("0123456789", at);
        if (end == at || end == std::string::npos)
            continue;
        size_t flags_end = list.find_first_not_of("*-$!@&Z(L)", end);
        if (flags_end == std::string::npos || list[flags_end] != ' ')
            continue;
        found.push_back(
            {list.substr(at, end - at), list.substr(end, flags_end - end), "", at, flags_end + 1});
    }
    for (size_t k = 0; k < found.size(); ++k) {
        size_t to = k + 1 < found.size() ? found[k + 1].start - 2 : list.size();
        found[k].title = list.substr(found[k].title_start, to - found[k].title_start);
        while (!found[k].title.empty() && found[k].title.back() == ' ')
            found[k].title.pop_back();
    }
    return found;
}

// The entries whose flags hold the character.
std::vector<Entry> flagged(const std::vector<Entry> &all, char flag) {
    std::vector<Entry> some;
    for (const Entry &e : all)
        if (e.flags.find(flag) != std::string::npos)
            some.push_back(e);
    return some;
}

}  // namespace

bool screen_previous_window(const std::string &list, const std::string &own, std::string &number,
                            std::string &title, std::string &why) {
    number.clear();
    title.clear();
    why.clear();
    std::vector<Entry> all = entries(list);
    std::vector<Entry> current = flagged(all, '*'), previous = flagged(all, '-');
    if (current.size() != 1 || current[0].number != own) {
        why = "GNU screen's window list for this display does not show this program's window " +
              own + " as the current one, so the window before it cannot be told";
        return false;
    }
    if (previous.size() > 1) {
        why = "GNU screen's window list flags " + std::to_string(previous.size()) +
              " windows as the one before (a title reads as an entry): name the window, as "
              "screen:SESSION/WINDOW";
        return false;
    }
    if (previous.empty())
        return false;
    number = previous[0].number;
    title = previous[0].title;
    return true;
}

size_t screen_window_count(const std::string &list) { return entries(list).size(); }
