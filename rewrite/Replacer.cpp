/*
 * Builds the replaced form of a line by copying the bytes between hits and putting the replacement
 * in place of each hit. The fixed form walks a list of hits found up front, while the matcher form
 * parses its template once at construction and then asks the matcher for one hit at a time, since
 * it needs that hit's groups. Scratch vectors are per thread, so const calls share no changing
 * state.
 */
#include "rewrite/Replacer.h"

#include <algorithm>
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
    // With "x" for "foo" in "a foo b", the hit at offset 2 copies "a ", adds "x" and moves `at` to
    // 5; the tail " b" follows the loop.
    for (const HitSpan& s : spans) {
        out.append(line.substr(at, s.offset - at));
        out.append(m_with);
        at = s.offset + s.length;
    }
    out.append(line.substr(at));
    return spans.size();
}

}  // namespace tx::rewrite

namespace tx::rewrite {

MatcherReplacer::MatcherReplacer(std::shared_ptr<const Matcher> matcher, MatchMode mode,
                                 std::string_view with)
    : m_matcher(std::move(matcher)), m_mode(mode) {
    const std::vector<std::string> names = m_matcher->GroupNames();
    std::string text;
    auto flush = [&] {
        if (!text.empty()) m_pieces.push_back({std::move(text), -1});
        // A moved-from string has no guaranteed content, so it is emptied before more text is
        // gathered.
        text.clear();
    };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < with.size(); ++i) {
        if (with[i] != '$' || i + 1 == with.size()) {
            text += with[i];
            continue;
        }
        const char next = with[i + 1];
        if (next == '$') {
            text += '$';
            ++i;
        } else if (isDigit(next)) {
            size_t j = i + 1;
            int n = 0;
            // The bound keeps `n` from overflowing: "$1234567" gives group 123456, then a literal
            // "7".
            while (j < with.size() && isDigit(with[j]) && n < 100000)
                n = n * 10 + (with[j++] - '0');
            flush();
            m_pieces.push_back({{}, n});
            i = j - 1;
        } else if (const size_t close = with.find('}', i + 2);
                   next == '{' && close != std::string_view::npos) {
            const std::string_view name = with.substr(i + 2, close - i - 2);
            int group = -2;  // a name it does not have: nothing
            // At most five digits reach stoi, so it cannot throw for range; longer digit runs are
            // looked up as names.
            if (!name.empty() && std::all_of(name.begin(), name.end(), isDigit) &&
                name.size() < 6) {
                group = std::stoi(std::string(name));
            } else {
                for (size_t k = 0; k < names.size(); ++k) {
                    if (!names[k].empty() && names[k] == name) group = static_cast<int>(k);
                }
            }
            flush();
            m_pieces.push_back({{}, group});
            i = close;
        } else {
            text += '$';
        }
    }
    flush();
}

void MatcherReplacer::Spans(std::string_view line, std::vector<HitSpan>& out) const {
    thread_local std::vector<MatchSpan> spans;
    spans.clear();
    m_matcher->Spans(line, m_mode, spans);
    for (const MatchSpan& s : spans) {
        out.push_back({static_cast<uint32_t>(s.begin), static_cast<uint32_t>(s.end - s.begin)});
    }
}

size_t MatcherReplacer::Apply(std::string_view line, std::string& out) const {
    thread_local std::vector<MatchSpan> groups;
    size_t from = 0;
    size_t copied = 0;
    size_t count = 0;
    while (from <= line.size() && m_matcher->Groups(line, from, m_mode, groups) &&
           !groups.empty()) {
        const MatchSpan hit = groups[0];
        if (hit.end == hit.begin) {
            // Steps past an empty hit but leaves `copied` behind, so the skipped byte is still
            // copied later. At the line's end this makes `from` exceed the size and ends the loop.
            from = hit.begin + 1;
            continue;
        }
        out.append(line.substr(copied, hit.begin - copied));
        for (const Piece& p : m_pieces) {
            if (p.group == -1) {
                out.append(p.text);
            } else if (p.group >= 0 && static_cast<size_t>(p.group) < groups.size() &&
                       groups[p.group].begin != std::string_view::npos) {
                out.append(line.substr(groups[p.group].begin,
                                       groups[p.group].end - groups[p.group].begin));
            }
        }
        // The search resumes after the hit in the original line, so inserted text is never matched
        // again.
        copied = from = hit.end;
        ++count;
    }
    out.append(line.substr(copied));
    return count;
}

}  // namespace tx::rewrite
