/*
 * Runs the search's own matcher over a marked line again and prints each span as a row, with path
 * and line cells only in the N layout.
 */
#include "cli/OnlyMatching.h"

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
            PutPathCell(m_out, m_colour, m_paths, file, false);
            PutNumberCell(m_out, m_colour, line, false);
        }
        // A line at offset 100 with a hit at 4 shows 104.
        if (m_byteOffset) PutNumberCell(m_out, m_colour, facts.at + span.begin, false);
        const std::string_view hit = text.substr(span.begin, span.end - span.begin);
        // The hit is already cut out of its line, so its span starts at 0, not at span.begin.
        const HitSpan whole{0, static_cast<uint32_t>(hit.size())};
        m_colour.Line(out, hit, {&whole, 1});
        out.Put('\n');
    }
}
