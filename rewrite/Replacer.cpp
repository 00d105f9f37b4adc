#include "rewrite/Replacer.h"

#include <vector>

namespace tx::rewrite {

void FixedReplacer::Spans(std::string_view line, std::vector<HitSpan>& out) const {
    FindHits(line, m_find, m_fold, m_words, out);
}

size_t FixedReplacer::Apply(std::string_view line, std::string& out) const {
    thread_local std::vector<HitSpan> spans;
    spans.clear();
    Spans(line, spans);
    size_t at = 0;
    for (const HitSpan& s : spans) {
        out.append(line.substr(at, s.offset - at));
        out.append(m_with);
        at = s.offset + s.length;
    }
    out.append(line.substr(at));
    return spans.size();
}

}  // namespace tx::rewrite
