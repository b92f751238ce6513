#include "taketag.h"

#include <cstdint>
#include <set>

#include "cp437.h"
#include "tagchars.h"
#include "tagedit.h"

namespace {
// At most so many letters or digits of initials before a quote's ">".
constexpr size_t INITIALS = 5;
const std::string_view ELLIPSIS = "\xE2\x80\xA6";  // U+2026

bool blank(char c) { return c == ' ' || c == '\t'; }
bool alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Past the blanks from at.
size_t past_blanks(std::string_view s, size_t at) {
    while (at < s.size() && blank(s[at]))
        ++at;
    return at;
}

// Past a quote prefix: initials and ">" as often as they come, blanks
// around them.
size_t past_quote(std::string_view s, size_t at) {
    for (;;) {
        size_t j = at, n = 0;
        while (j < s.size() && n < INITIALS && alnum(s[j]))
            ++j, ++n;
        if (j >= s.size() || s[j] != '>')
            return at;
        at = past_blanks(s, j + 1);
    }
}

// Past the dots (three or more, an ellipsis counting three), or npos when
// there are fewer.
size_t past_dots(std::string_view s, size_t at) {
    int dots = 0;
    for (;;) {
        if (at < s.size() && s[at] == '.')
            ++at, ++dots;
        else if (s.substr(at, ELLIPSIS.size()) == ELLIPSIS)
            at += ELLIPSIS.size(), dots += 3;
        else
            break;
    }
    return dots >= 3 ? at : std::string_view::npos;
}

// The text with tabs as blanks, control characters (C0, DEL, C1 in UTF-8)
// left out and trailing blanks dropped.
std::string cleaned(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\t')
            out += ' ';
        else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0)
            ++i;  // a C1 control
        else if (c >= 32 && c != 127)
            out += static_cast<char>(c);
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Whether a text holds a letter or a digit (any character beyond ASCII
// counts as a letter).
bool has_word(std::string_view s) {
    for (char c : s)
        if (alnum(c) || static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}
}  // namespace

std::string tagline_of(std::string_view line) {
    size_t at = past_dots(line, past_quote(line, past_blanks(line, 0)));
    if (at == std::string_view::npos)
        return "";
    std::string text = cleaned(line.substr(past_blanks(line, at)));
    return has_word(text) ? text : "";
}

std::string clean_tagline(std::string_view text) {
    std::string out = cleaned(text);
    return out.substr(past_blanks(out, 0));
}

std::vector<std::string> find_taglines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));  // a CR before the LF goes as a control
        at = end + 1;
    }
    std::vector<std::string> found;
    std::set<std::string> seen;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::string t = tagline_of(*line);
        if (!t.empty() && seen.insert(stored_key(t, true)).second)
            found.push_back(t);
    }
    return found;
}

std::string as_utf8(std::string_view bytes) {
    // The bytes below 128 stay what they are (line ends, tabs): only the
    // letters and glyphs above are code page 437's.
    return valid_utf8(bytes) ? std::string(bytes) : cp437_as_utf8(bytes);
}
