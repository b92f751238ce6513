#include "tagedit.h"

#include <vector>

#include "cp437.h"
#include "tagformat.h"
#include "tagstore.h"

namespace {
constexpr char CR = '\r', LF = '\n', CTRL_Z = 26;

// The part of the file the loader reads: up to the first Ctrl-Z.
std::string_view body_of(std::string_view bytes) { return bytes.substr(0, bytes.find(CTRL_Z)); }

// The body's lines, without their ends.
std::vector<std::string_view> lines_of(std::string_view body, const AddForm &form) {
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < body.size()) {
        size_t end = body.find(form.crlf ? CR : LF, at);
        if (end == std::string_view::npos) {
            lines.push_back(body.substr(at));
            break;
        }
        lines.push_back(body.substr(at, end - at));
        at = end + 1;
        if (form.crlf && at < body.size() && body[at] == LF)
            ++at;
    }
    return lines;
}

// Whether the body's last line has its end.
bool ended(std::string_view body, const AddForm &form) {
    if (body.empty())
        return true;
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
    while (!key.empty() && key.back() == ' ')
        key.pop_back();
    return key;
}

bool holds_tagline(std::string_view bytes, const AddForm &form, std::string_view text) {
    std::string key = stored_key(text, form.utf8);
    for (std::string_view line : lines_of(body_of(bytes), form))
        if (stored_key(line, form.utf8) == key)
            return true;
    return false;
}

std::string with_tagline(std::string_view bytes, const AddForm &form, std::string_view text) {
    std::string_view body = body_of(bytes);
    const char *end = form.crlf ? "\r\n" : "\n";
    std::string out(body);
    if (!ended(body, form))
        out += end;
    out.append(text).append(end);
    out.append(bytes.substr(body.size()));
    return out;
}
