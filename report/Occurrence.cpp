/*
 * Finds a search string in shown text by scanning from the left and comparing byte by byte.
 * FindHits drives the scan: it tests the bytes beside an occurrence when whole words are asked
 * for, then appends the span. CutOccurrence runs last, and only if that pass added nothing and the
 * text was cut. Given a matcher, the second FindHits takes its spans instead of scanning.
 */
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
    // The size test is a shortcut; the loop bound i + n keeps reads inside the text, and a `from`
    // past the end gives npos.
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

namespace {

// Needs `b` to be at least as long as `a`, since only the length of `a` bounds the loop.
bool SameBytes(std::string_view a, std::string_view b, CaseFold fold) {
    for (size_t k = 0; k < a.size(); ++k) {
        if (fold == CaseFold::Yes ? Fold(a[k]) != Fold(b[k]) : a[k] != b[k]) return false;
    }
    return true;
}

// Where the text's end holds the start of the needle, leftmost first: the
// start of an occurrence the cut ran through; npos when none does.
size_t CutOccurrence(std::string_view text, std::string_view needle, CaseFold fold, Words words) {
    const size_t n = needle.size();
    // Starts at the first place where the whole needle no longer fits: 10 bytes of text and a
    // needle of 4 start at 7, with a tail of 3.
    for (size_t i = text.size() > n ? text.size() - n + 1 : 0; i < text.size(); ++i) {
        const std::string_view tail = text.substr(i);
        // Only the byte before can be tested; the one after lies beyond the cut.
        if (words == Words::Whole && i > 0 && IsWordByte(static_cast<unsigned char>(text[i - 1]))) {
            continue;
        }
        if (SameBytes(tail, needle.substr(0, tail.size()), fold)) return i;
    }
    return std::string_view::npos;
}

}  // namespace

void FindHits(std::string_view text, std::string_view needle, CaseFold fold, Words words,
              std::vector<HitSpan>& out, CutEnd cut) {
    const size_t n = needle.size();
    const size_t before = out.size();
    size_t at = FindOccurrence(text, 0, needle, fold);
    while (at != std::string_view::npos) {
        const size_t end = at + n;
        const bool whole =
            words == Words::Any ||
            ((at == 0 || !IsWordByte(static_cast<unsigned char>(text[at - 1]))) &&
             (end == text.size() || !IsWordByte(static_cast<unsigned char>(text[end]))));
        // For "a a" in "xa a a", offset 1 fails because of the x, yet offset 3 counts.
        if (!whole) {
            // Not a word here; a word may still start within it.
            at = FindOccurrence(text, at + 1, needle, fold);
            continue;
        }
        out.push_back(HitSpan{static_cast<uint32_t>(at), static_cast<uint32_t>(n)});
        at = FindOccurrence(text, end, needle, fold);
    }
    // `out` may already hold spans from earlier calls, so its growth is compared, not its size.
    if (cut == CutEnd::No || n == 0 || out.size() != before) return;
    const size_t from = CutOccurrence(text, needle, fold, words);
    if (from != std::string_view::npos) {
        out.push_back(
            HitSpan{static_cast<uint32_t>(from), static_cast<uint32_t>(text.size() - from)});
    }
}

void FindHits(std::string_view text, const Matcher* matcher, std::string_view needle, CaseFold fold,
              Words words, std::vector<HitSpan>& out, CutEnd cut) {
    if (matcher == nullptr) {
        FindHits(text, needle, fold, words, out, cut);
        return;
    }
    // One buffer per thread, kept between calls to reuse its memory, hence the clear.
    thread_local std::vector<MatchSpan> spans;
    spans.clear();
    matcher->Spans(text, {fold == CaseFold::Yes, words == Words::Whole}, spans);
    for (const MatchSpan& s : spans) {
        out.push_back(
            HitSpan{static_cast<uint32_t>(s.begin), static_cast<uint32_t>(s.end - s.begin)});
    }
}
