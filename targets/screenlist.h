// GNU screen's window list as `screen -Q windows` gives it, read: entries
// "N<flags> <title>" two blanks apart, the flags '*' for the window the
// display shows, '-' for the one it showed before, and '$', '!', '@', '&',
// 'Z', "(L)" for others. A list longer than the display is wide is cut to
// the part around the current window. Only computes.
#pragma once
#include <cstddef>
#include <string>

// The window shown before this program's own (own, its number), as the
// list of the display that shows own flags it; true with its number and
// its title as the list shows it (cut to 20 characters by screen). False
// with why empty when no window is flagged '-', or with why in words when
// the list is not own display's (own not flagged '*') or is ambiguous (a
// title that reads as a flagged entry).
bool screen_previous_window(const std::string &list, const std::string &own, std::string &number,
                            std::string &title, std::string &why);

// How many entries the list shows.
size_t screen_window_count(const std::string &list);
