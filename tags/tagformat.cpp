#include "tagformat.h"

namespace {
constexpr char CR = 13, LF = 10, CTRLZ = 26;

// The second byte's range after a lead byte (the first of a character of
// more than one byte): what keeps out overlong forms, surrogates and the
// code points past U+10FFFF.
bool second_fits(unsigned char lead, unsigned char b) {
    switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return b >= 0x80 && b <= 0xBF;
    }
}
}  // namespace

bool next_utf8(std::string_view s, size_t &i, char32_t &ch, bool &cut) {
    cut = false;
    unsigned char lead = static_cast<unsigned char>(s[i++]);
    int extra = lead < 0x80                    ? 0
                : lead >= 0xC2 && lead <= 0xDF ? 1
                : lead >= 0xE0 && lead <= 0xEF ? 2
                : lead >= 0xF0 && lead <= 0xF4 ? 3
                                               : -1;
    if (extra < 0)
        return false;
    char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    size_t at = i;
    for (int k = 0; k < extra; ++k, ++at) {
        if (at >= s.size()) {
            cut = true;
            return false;
        }
        unsigned char b = static_cast<unsigned char>(s[at]);
        if (k == 0 ? !second_fits(lead, b) : (b & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (b & 0x3F);
    }
    i = at;
    ch = c;
    return true;
}

void TagScan::line(std::string_view kept, bool cut, LineEnd end) {
    for (size_t i = 0; i < kept.size() && utf8_valid;) {
        if (static_cast<unsigned char>(kept[i]) < 0x80) {
            ++i;
            continue;
        }
        high = true;
        char32_t ch;
        bool inside;
        if (!next_utf8(kept, i, ch, inside) && !(inside && cut))
            utf8_valid = false;
    }
    cr += end == LineEnd::CR;
    crlf += end == LineEnd::CRLF;
    lf += end == LineEnd::LF;
}

TagFormat TagScan::format() const {
    TagFormat f;
    f.charset = utf8_valid && high ? TagCharset::UTF8 : TagCharset::CP437;
    f.ends = lf > 0               ? TagLineEnds::LF
             : cr > 0 && crlf > 0 ? TagLineEnds::CR_MIXED
             : crlf > 0           ? TagLineEnds::CRLF
             : cr > 0             ? TagLineEnds::CR
                                  : TagLineEnds::NONE;
    return f;
}

// The bytes before the first Ctrl-Z are split by LF unless a CR lies within
// the first 99 lines so split; then by CR from the start.
TagFormat classify_tag_bytes(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find(CTRLZ));
    bool by_lf = true;
    size_t at = 0;
    for (int n = 0; n < USEDLINES && at < bytes.size(); ++n) {
        size_t end = bytes.find(LF, at);
        end = end == std::string_view::npos ? bytes.size() : end;
        if (bytes.substr(at, end - at).find(CR) != std::string_view::npos) {
            by_lf = false;
            break;
        }
        at = end + 1;
    }
    TagScan scan;
    int n = 0;
    for (at = 0; n < USEDLINES && at < bytes.size(); ++n) {
        size_t end = bytes.find(by_lf ? LF : CR, at);
        LineEnd how = by_lf ? LineEnd::LF : LineEnd::CR;
        size_t next = end + 1;
        if (end == std::string_view::npos) {
            end = next = bytes.size();
            how = LineEnd::NONE;
        } else if (!by_lf && next < bytes.size() && bytes[next] == LF) {
            how = LineEnd::CRLF;
            ++next;
        }
        std::string_view line = bytes.substr(at, end - at);
        scan.line(line.substr(0, KEPTBYTES), line.size() > KEPTBYTES, how);
        at = next;
    }
    TagFormat f = scan.format();
    f.lines = n;
    f.more = at < bytes.size();
    return f;
}

const char *charset_name(TagCharset c) { return c == TagCharset::UTF8 ? "UTF-8" : "code page 437"; }

const char *line_ends_name(TagLineEnds e) {
    switch (e) {
    case TagLineEnds::CR: return "CR";
    case TagLineEnds::CRLF: return "CR LF";
    case TagLineEnds::CR_MIXED: return "CR and CR LF";
    case TagLineEnds::LF: return "LF";
    default: return "none (no line ended)";
    }
}
