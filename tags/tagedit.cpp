/*
 * Works out how a new tagline is spelled in a given tag file and builds the extended bytes. The
 * AddForm from add_form steers the rest: in_form spells the text, and holds_tagline and
 * with_tagline expect it already spelled that way.
 */
#include "tagedit.h"

#include "cp437.h"
#include "tagformat.h"
#include "tagstore.h"

namespace {
constexpr char CR = '\r', LF = '\n';

// Whether the body's last line has its end.
bool ended(std::string_view body, const AddForm &form) {
    if (body.empty())
        return true;
    // A lone LF ends nothing in this form, so "A\n" still gets a CR LF before the new line.
    if (form.crlf)
        return body.back() == CR || (body.size() >= 2 && body.substr(body.size() - 2) == "\r\n");
    return body.back() == LF;
}
}  // namespace

AddForm add_form(std::string_view bytes, std::string_view utf8) {
    return add_form(classify_tag_bytes(bytes), utf8);
}

AddForm add_form(const TagFormat &f, std::string_view utf8) {
    AddForm form;
    form.crlf = f.ends != TagLineEnds::LF;
    // In code page 437 ├é is C3 82, a valid UTF-8 pair, so a plain ASCII file in CR LF form takes
    // that tagline as UTF-8.
    if (f.high)
        form.utf8 = f.charset == TagCharset::UTF8;
    else
        form.utf8 = !form.crlf || classify_tag_bytes(TOCP437(utf8)).charset == TagCharset::UTF8;
    return form;
}

std::string in_form(std::string_view utf8, const AddForm &form) {
    return form.utf8 ? std::string(utf8) : TOCP437(utf8);
}

std::string stored_key(std::string_view text, bool utf8) {
    size_t cut = 0;
    for (int chars = 0; cut < text.size() && chars < SIGLEN; ++chars) {
        ++cut;
        // a UTF-8 character's continuation bytes go with it
        while (utf8 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            ++cut;
    }
    std::string key(text.substr(0, cut));
    // Trimming follows the cut: 59 letters, a blank and more text give just the 59 letters.
    while (!key.empty() && key.back() == ' ')
        key.pop_back();
    return key;
}

bool holds_tagline(std::string_view bytes, const AddForm &form, std::string_view text) {
    std::string key = stored_key(text, form.utf8);
    std::string_view body = tag_body(bytes);
    LineEnd how;
    for (size_t at = 0; at < body.size();)
        if (stored_key(next_tag_line(body, at, !form.crlf, how), form.utf8) == key)
            return true;
    return false;
}

std::string with_tagline(std::string_view bytes, const AddForm &form, std::string_view text) {
    std::string_view body = tag_body(bytes);
    const char *end = form.crlf ? "\r\n" : "\n";
    std::string out(body);
    if (!ended(body, form))
        out += end;
    out.append(text).append(end);
    // This relies on body being the front part of bytes; what remains is the Ctrl-Z and its tail,
    // or nothing.
    out.append(bytes.substr(body.size()));
    return out;
}
