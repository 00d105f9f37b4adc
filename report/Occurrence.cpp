#include "report/Occurrence.h"

#include "engine/BlockSearch.h"
#include "engine/Matcher.h"

namespace {

char Fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

size_t FindOccurrence(std::string_view text, size_t from, std::string_view needle, CaseFold fold) {
    const size_t n = needle.size();
    if (n == 0 || text.size() < n) return std::string_view::npos;
    for (size_t i = from; i + n <= text.size(); ++i) {
        size_t k = 0;
        if (fold == CaseFold::Yes) {
            while (k < n && Fold(text[i + k]) == Fold(needle[k])) ++k;
        } else {
            while (k < n && text[i + k] == needle[k]) ++k;
        }
        if (k == n) return i;
    }
    return std::string_view::npos;
}

void FindHits(std::string_view text, std::string_view needle, CaseFold fold, Words words,
              std::vector<HitSpan>& out) {
    const size_t n = needle.size();
    size_t at = FindOccurrence(text, 0, needle, fold);
    while (at != std::string_view::npos) {
        const size_t end = at + n;
        const bool whole =
            words == Words::Any ||
            ((at == 0 || !IsWordByte(static_cast<unsigned char>(text[at - 1]))) &&
             (end == text.size() || !IsWordByte(static_cast<unsigned char>(text[end]))));
        if (!whole) {
            // Not a word here; a word may still start within it.
            at = FindOccurrence(text, at + 1, needle, fold);
            continue;
        }
        out.push_back(HitSpan{static_cast<uint32_t>(at), static_cast<uint32_t>(n)});
        at = FindOccurrence(text, end, needle, fold);
    }
}

void FindHits(std::string_view text, const Matcher* matcher, std::string_view needle, CaseFold fold,
              Words words, std::vector<HitSpan>& out) {
    if (matcher == nullptr) {
        FindHits(text, needle, fold, words, out);
        return;
    }
    thread_local std::vector<MatchSpan> spans;
    spans.clear();
    matcher->Spans(text, {fold == CaseFold::Yes, words == Words::Whole}, spans);
    for (const MatchSpan& s : spans) {
        out.push_back(
            HitSpan{static_cast<uint32_t>(s.begin), static_cast<uint32_t>(s.end - s.begin)});
    }
}
