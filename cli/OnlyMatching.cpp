#include "cli/OnlyMatching.h"

#include <charconv>

#include "cli/NameEscape.h"

namespace {

struct BufferOut {
    OutputBuffer& out;
    void Append(std::string_view text) { out.Append(text); }
    void Put(char c) { out.Put(c); }
};

}  // namespace

void OnlyMatchingPrinter::Row(const FileRef& file, int64_t line, std::string_view text,
                              int64_t count, const LineFacts& facts) {
    if (count < 0 || m_invert) return;
    m_spans.clear();
    m_matcher->Spans(text, m_mode, m_spans);
    BufferOut out{m_out};
    for (const MatchSpan& span : m_spans) {
        if (m_layout == Layout::N) {
            const std::string_view path =
                m_paths.cell == FileCell::WalkedPath ? file.path : file.name;
            if (m_paths.escape && NeedsEscape(path)) {
                m_colour.Path(out, EscapeName(path));
            } else {
                m_colour.Path(out, path);
            }
            if (m_paths.nullAfter) {
                out.Put('\0');
            } else {
                m_colour.Separator(out);
            }
            char buf[24];
            const auto n =
                static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, line).ptr - buf);
            m_colour.Number(out, {buf, n});
            m_colour.Separator(out);
        }
        if (m_byteOffset) {
            char buf[24];
            const auto n = static_cast<size_t>(
                std::to_chars(buf, buf + sizeof buf, facts.at + span.begin).ptr - buf);
            m_colour.Number(out, {buf, n});
            m_colour.Separator(out);
        }
        const std::string_view hit = text.substr(span.begin, span.end - span.begin);
        const HitSpan whole{0, static_cast<uint32_t>(hit.size())};
        m_colour.Line(out, hit, {&whole, 1});
        out.Put('\n');
    }
}
