// Taglines read out of a call's text: a board's message as a pane shows
// it, or as an offline reader saved it. A line reads as a tagline when,
// after blanks and a quote prefix (">", "> ", "XY> ", "> XY> ", the
// initials up to 5 letters or digits), it begins with three dots or more
// (or the ellipsis "…") and then holds a letter or a digit: "... Carrier
// lost, call again." The dots and the blanks after them are dropped,
// tabs become blanks, other control characters go, trailing blanks too.
// Computes only.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// Text read from outside (a pane, a saved message, the command line) as
// UTF-8: itself when it is valid UTF-8, else its bytes above 127 taken as
// code page 437's.
std::string as_utf8(std::string_view bytes);

// The tagline a line holds (UTF-8), or "" when it reads as none.
std::string tagline_of(std::string_view line);

// A tagline given whole (UTF-8), as --add takes it: tabs as blanks,
// control characters left out, blanks at either end dropped.
std::string clean_tagline(std::string_view text);

// The taglines of a text (UTF-8, lines ending in LF or CR LF), the newest
// (lowest) first, each once: a later one equal to an earlier as stored
// (tagedit.h's stored_key) is left out.
std::vector<std::string> find_taglines(std::string_view text);
