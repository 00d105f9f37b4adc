/*
 * Formats rows as plain text with context or as JSON lines, and supplies the path and number cells
 * that the other printers use too. The JSON printer runs one row behind: Row keeps the newest row
 * in m_held, m_heldText and m_heldTail, and the next Row, EndFile or Finish writes it. The delay
 * is needed because only at the end of a file can it be told whether its last line has a line
 * feed. Finish must come last, since its summary reports counters that Row and EndFile add to.
 */
#include "cli/RowPrinter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "cli/NameEscape.h"

namespace {

// OutputBuffer as RowColour writes to it.
struct BufferOut {
    OutputBuffer& out;
    void Append(std::string_view text) { out.Append(text); }
    void Put(char c) { out.Put(c); }
};

// An int64_t takes at most 20 characters with its sign, so to_chars cannot run out of room here
// and its error code is not looked at.
void AppendNumber(std::string& out, int64_t n) {
    char buf[24];
    out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
}

// The lead byte gives the number of bytes to follow (n) and the top bits of cp; each following
// byte adds six bits. For C3 A9, n is 1 and cp goes from 3 to 3 << 6 | 0x29 = 0xE9. Empty text is
// valid.
bool ValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
            return false;
        }
        for (size_t k = 1; k <= n; ++k) {
            // A character cut off by the end of the text makes the whole text invalid, so
            // AppendJsonData writes it as base64.
            if (i + k >= s.size()) return false;
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

// Expects valid UTF-8, because bytes from 0x80 up are copied unchanged.
void AppendJsonString(std::string& out, std::string_view s) {
    out.push_back('"');
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char u[8];
                    std::snprintf(u, sizeof u, "\\u%04x", c);
                    out += u;
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

// Three bytes make a 24-bit value, written as four digits of six bits from the top down: "Man"
// becomes "TWFu".
void AppendBase64(std::string& out, std::string_view s) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.push_back('"');
    size_t i = 0;
    for (; i + 3 <= s.size(); i += 3) {
        const uint32_t v = static_cast<unsigned char>(s[i]) << 16 |
                           static_cast<unsigned char>(s[i + 1]) << 8 |
                           static_cast<unsigned char>(s[i + 2]);
        for (int k = 3; k >= 0; --k) out.push_back(kDigits[(v >> (6 * k)) & 63]);
    }
    // One byte left over gives two digits and "==", two give three digits and "=": "M" becomes
    // "TQ==" and "Ma" becomes "TWE=".
    if (const size_t left = s.size() - i; left > 0) {
        uint32_t v = static_cast<unsigned char>(s[i]) << 16;
        if (left == 2) v |= static_cast<unsigned char>(s[i + 1]) << 8;
        out.push_back(kDigits[(v >> 18) & 63]);
        out.push_back(kDigits[(v >> 12) & 63]);
        out.push_back(left == 2 ? kDigits[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    out.push_back('"');
}

}  // namespace

// Paths and lines may hold any bytes, while JSON strings hold Unicode text. The key tells a reader
// which form follows, so no byte is lost or replaced.
void AppendJsonData(std::string& out, std::string_view bytes) {
    if (ValidUtf8(bytes)) {
        out += "{\"text\":";
        AppendJsonString(out, bytes);
    } else {
        out += "{\"bytes\":";
        AppendBase64(out, bytes);
    }
    out.push_back('}');
}

void PutPathCell(OutputBuffer& buffer, const RowColour& colour, const PathStyle& paths,
                 const FileRef& file, bool context) {
    BufferOut out{buffer};
    const std::string_view path = paths.cell == FileCell::WalkedPath ? file.path : file.name;
    if (paths.escape && NeedsEscape(path)) {
        colour.Path(out, EscapeName(path));
    } else {
        colour.Path(out, path);
    }
    // The NUL stands in for both ':' and '-', so the path cell then no longer tells a context row
    // from a match; the number cell still does.
    if (paths.nullAfter) {
        out.Put('\0');
    } else if (context) {
        out.Put('-');
    } else {
        colour.Separator(out);
    }
}

void PutNumberCell(OutputBuffer& buffer, const RowColour& colour, int64_t number, bool context) {
    BufferOut out{buffer};
    char buf[24];
    const auto n = static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, number).ptr - buf);
    colour.Number(out, {buf, n});
    if (context) {
        out.Put('-');
    } else {
        colour.Separator(out);
    }
}

void ContextPrinter::Row(const FileRef& file, int64_t line, std::string_view text, int64_t count,
                         const LineFacts& /*facts*/) {
    if (m_any && (file.path != m_lastPath || line > m_lastLine + 1)) m_out.Append("--\n");
    m_any = true;
    if (file.path != m_lastPath) m_lastPath.assign(file.path);
    m_lastLine = line;
    BufferOut out{m_out};
    const bool context = count < 0;
    if (Visible(m_layout, kFile, m_paths.path))
        PutPathCell(m_out, m_colour, m_paths, file, context);
    if (Visible(m_layout, kPos)) PutNumberCell(m_out, m_colour, line, context);
    bool cut = false;
    // Cut before the hits are looked for, so that their spans refer to the text as shown.
    text = CutLine(text, m_paths.lineCap, cut);
    if (context) {
        out.Append(text);
    } else {
        m_hits.clear();
        // With colour off the list stays empty and Line appends the text unchanged, which saves a
        // second search of the line.
        if (m_colour.On()) m_colour.Hits(text, m_hits);
        m_colour.Line(out, text, m_hits);
    }
    if (cut) out.Append(kCutMark);
    out.Put(m_paths.lineEnd);
}

void JsonPrinter::Row(const FileRef& file, int64_t line, std::string_view text, int64_t count,
                      const LineFacts& /*facts*/) {
    // Another row has come, so the held one was not an unended last line and gets its line feed.
    PutHeld(false);
    m_line.clear();
    // Written with the file's first row, be it a match or context, so a file without rows has
    // neither a begin nor an end object.
    if (!m_begun) {
        m_begun = true;
        ++m_withMatch;
        m_line += "{\"type\":\"begin\",\"data\":{\"path\":";
        AppendJsonData(m_line, file.path);
        m_line += "}}\n";
        m_out.Append(m_line);
        m_line.clear();
    }
    const bool context = count < 0;
    if (!context) ++m_matchedLines;
    // The row is kept in three parts because the line feed, if any, must go into the text before
    // it is encoded. A non-empty m_held is also the sign that a row is waiting.
    m_held = context ? "{\"type\":\"context\",\"data\":{\"path\":"
                     : "{\"type\":\"match\",\"data\":{\"path\":";
    AppendJsonData(m_held, file.path);
    m_held += ",\"lines\":";
    m_heldText.assign(text);
    m_heldTail = ",\"line_number\":";
    AppendNumber(m_heldTail, line);
    m_heldTail += ",\"submatches\":[";
    // Where the string lies in the line; the lines without it (-v, and
    // context) have none.
    m_hits.clear();
    if (!context && !m_invert) FindHits(text, m_matcher.get(), m_needle, m_fold, m_words, m_hits);
    for (size_t k = 0; k < m_hits.size(); ++k) {
        const HitSpan& hit = m_hits[k];
        if (k > 0) m_heldTail.push_back(',');
        m_heldTail += "{\"match\":";
        AppendJsonData(m_heldTail, text.substr(hit.offset, hit.length));
        m_heldTail += ",\"start\":";
        AppendNumber(m_heldTail, hit.offset);
        m_heldTail += ",\"end\":";
        // The end is exclusive and counted in bytes: a hit at 4 of length 3 gives start 4 and end
        // 7.
        AppendNumber(m_heldTail, int64_t{hit.offset} + hit.length);
        m_heldTail.push_back('}');
    }
    m_heldTail += "]}}\n";
}

void JsonPrinter::PutHeld(bool unended) {
    // Nothing is waiting, so callers need not check before they call.
    if (m_held.empty()) return;
    if (!unended) m_heldText.push_back('\n');
    AppendJsonData(m_held, m_heldText);
    m_held += m_heldTail;
    m_out.Append(m_held);
    m_held.clear();
}

namespace {

// Whether the regular file `fd` of `size` bytes ends with `text`, a line of
// its own with no line feed after it.
bool EndsWithUnendedLine(int fd, int64_t size, std::string_view text) {
    const auto len = static_cast<int64_t>(text.size());
    if (size < 1 || len > size) return false;
    char last = '\n';
    // A file whose last byte is a line feed is settled by this one read.
    if (::pread(fd, &last, 1, size - 1) != 1 || last == '\n') return false;
    std::string tail(static_cast<size_t>(std::min(len + 1, size)), '\0');
    const int64_t from = size - static_cast<int64_t>(tail.size());
    if (::pread(fd, tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size())) {
        return false;
    }
    if (from > 0 && tail[0] != '\n') return false;
    return std::string_view(tail).substr(tail.size() - text.size()) == text;
}

}  // namespace

void JsonPrinter::EndFile(const FileRef& file, int64_t count) {
    ++m_searches;
    // The bytes of a regular file, and whether its last line has a line feed
    // (the rows of a stream say the line feed that most lines have).
    bool unended = false;
    const std::string path(file.path);
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. If the open fails, the
    // file's bytes go uncounted and a held row gets a line feed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            // Adds the file's whole size, however much of it the search read.
            m_bytesSearched += static_cast<uint64_t>(st.st_size);
            if (!m_held.empty()) unended = EndsWithUnendedLine(fd, st.st_size, m_heldText);
        }
        ::close(fd);
    }
    // Must come before the end object, so that the file's last row stands inside its begin and
    // end.
    PutHeld(unended);
    if (!m_begun) return;
    m_begun = false;
    m_line = "{\"type\":\"end\",\"data\":{\"path\":";
    AppendJsonData(m_line, file.path);
    m_line += ",\"stats\":{\"matched_lines\":";
    // This is the caller's count for one file; m_matchedLines runs on over all of them.
    AppendNumber(m_line, count);
    m_line += "}}}\n";
    m_out.Append(m_line);
}

void JsonPrinter::Finish() {
    // Writes a row that no EndFile has put out; the end of its file is not looked at, so it gets a
    // line feed.
    PutHeld(false);
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - m_start)
                             .count();
    m_line = "{\"type\":\"summary\",\"data\":{\"stats\":{\"elapsed\":{\"secs\":";
    // Whole seconds and the remainder are given apart: 2500000000 ns gives secs 2, nanos 500000000
    // and human "2.500000s".
    AppendNumber(m_line, elapsed / 1000000000);
    m_line += ",\"nanos\":";
    AppendNumber(m_line, elapsed % 1000000000);
    char human[32];
    std::snprintf(human, sizeof human, "%.6fs", static_cast<double>(elapsed) / 1e9);
    m_line += ",\"human\":\"";
    m_line += human;
    m_line += "\"},\"searches\":";
    AppendNumber(m_line, m_searches);
    m_line += ",\"searches_with_match\":";
    AppendNumber(m_line, m_withMatch);
    m_line += ",\"bytes_searched\":";
    AppendNumber(m_line, static_cast<int64_t>(m_bytesSearched));
    m_line += ",\"matched_lines\":";
    AppendNumber(m_line, m_matchedLines);
    m_line += "}}}\n";
    m_out.Append(m_line);
}
