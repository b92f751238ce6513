/*
 * Works out a tag file's charset and line ends from bytes in memory. A first pass only settles
 * whether LF or CR splits the lines; a second cuts them from the start and feeds each to a
 * TagScan, which then gives the format. The streaming loader feeds the same TagScan but splits
 * lines with its own code, so the splitting rule must change in both.
 */
#include "tagformat.h"

#include "utf8.h"

namespace {
constexpr char CR = 13, LF = 10, CTRL_Z = 26;
}  // namespace

void TagScan::line(std::string_view kept, bool cut, LineEnd end) {
    for (size_t i = 0; i < kept.size() && utf8_valid;) {
        if (static_cast<unsigned char>(kept[i]) < 0x80) {
            ++i;
            continue;
        }
        // Set before the check, so a failed scan, which skips this loop for later lines, has
        // already recorded its high byte.
        high = true;
        char32_t ch;
        bool inside;
        if (size_t n = utf8_at(kept, i, ch, &inside)) {
            i += n;
            continue;
        }
        // Only the kept text's end cuts a character: the rest is not read.
        if (inside && cut)
            break;
        utf8_valid = false;
    }
    cr += end == LineEnd::CR;
    crlf += end == LineEnd::CRLF;
    lf += end == LineEnd::LF;
}

TagFormat TagScan::format() const {
    TagFormat f;
    f.charset = utf8_valid && high ? TagCharset::UTF8 : TagCharset::CP437;
    f.high = high;
    // One scan is fed by LF or by CR, so lf never stands beside the others; two CR ends and one CR
    // LF give CR_MIXED.
    f.ends = lf > 0               ? TagLineEnds::LF
             : cr > 0 && crlf > 0 ? TagLineEnds::CR_MIXED
             : crlf > 0           ? TagLineEnds::CRLF
             : cr > 0             ? TagLineEnds::CR
                                  : TagLineEnds::NONE;
    return f;
}

std::string_view tag_body(std::string_view bytes) { return bytes.substr(0, bytes.find(CTRL_Z)); }

// at must not lie past the body's end, or substr throws. From 0, "ab" CR LF "cd" gives "ab" and
// moves at to 4.
std::string_view next_tag_line(std::string_view body, size_t &at, bool by_lf, LineEnd &how) {
    size_t end = body.find(by_lf ? LF : CR, at);
    how = by_lf ? LineEnd::LF : LineEnd::CR;
    size_t next = end + 1;
    if (end == std::string_view::npos) {
        end = next = body.size();
        how = LineEnd::NONE;
    } else if (!by_lf && next < body.size() && body[next] == LF) {
        how = LineEnd::CRLF;
        ++next;
    }
    std::string_view line = body.substr(at, end - at);
    at = next;
    return line;
}

// The bytes before the first Ctrl-Z are split by LF unless a CR lies within
// the first 99 lines so split; then by CR from the start.
TagFormat classify_tag_bytes(std::string_view bytes) {
    bytes = tag_body(bytes);
    bool by_lf = true;
    size_t at = 0;
    for (int n = 0; n < USED_LINES && at < bytes.size(); ++n) {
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
    for (at = 0; n < USED_LINES && at < bytes.size(); ++n) {
        LineEnd how;
        std::string_view line = next_tag_line(bytes, at, by_lf, how);
        // A line of exactly 240 bytes is not cut: a character unfinished there makes the file code
        // page 437, while a 241-byte line may break one at that point.
        scan.line(line.substr(0, KEPT_BYTES), line.size() > KEPT_BYTES, how);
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
