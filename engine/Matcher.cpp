/*
 * Builds wider answers on FirstHit: Groups wraps a single hit as a list, and Spans asks again
 * along the line, moving its start after each hit. FixedMatcher answers FirstHit by searching the
 * bytes from `from` on, then turns the pointer found back into offsets in the whole line.
 */
#include "engine/Matcher.h"

bool Matcher::Groups(std::string_view line, size_t from, MatchMode mode,
                     std::vector<MatchSpan>& groups) const {
    groups.clear();
    MatchSpan hit;
    if (!FirstHit(line, from, mode, hit)) return false;
    groups.push_back(hit);
    return true;
}

void Matcher::Spans(std::string_view line, MatchMode mode, std::vector<MatchSpan>& out) const {
    size_t from = 0;
    MatchSpan hit;
    while (from <= line.size() && FirstHit(line, from, mode, hit)) {
        if (hit.end > hit.begin) {
            out.push_back(hit);
            from = hit.end;
        } else {
            // An empty hit marks nothing; the next one starts past it.
            from = hit.begin + 1;
        }
    }
}

bool FixedMatcher::FirstHit(std::string_view line, size_t from, MatchMode mode,
                            MatchSpan& hit) const {
    const Needle& nd = m_search.For(mode.fold);
    const size_t n = nd.bytes.size();
    if (n == 0 || m_search.noMatch || from >= line.size()) return false;
    const char* p = line.data() + from;
    const size_t len = line.size() - from;
    const char* at = nullptr;
    if (mode.word) {
        // The search sees only the tail, so the byte before it goes along: for "bar" in "foobar"
        // from 3, the 'o' still counts as a neighbour.
        const int before = from == 0 ? kNoByte : static_cast<unsigned char>(line[from - 1]);
        at = FindWord(p, len, nd, before, true);
    } else {
        at = Find(p, len, nd);
    }
    if (at == nullptr) return false;
    hit.begin = static_cast<size_t>(at - line.data());
    hit.end = hit.begin + n;
    return true;
}
