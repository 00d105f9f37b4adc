// Hits in a text cut short by the room a row has.
#include "report/Occurrence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Spans(std::string_view text, std::string_view needle, CaseFold fold, Words words,
                  CutEnd cut) {
    std::vector<HitSpan> hits;
    FindHits(text, needle, fold, words, hits, cut);
    std::string out;
    for (const HitSpan& h : hits) {
        if (!out.empty()) out += ' ';
        out += std::to_string(h.offset) + "+" + std::to_string(h.length);
    }
    return out;
}

}  // namespace

TEST(FindHitsCut, AHitTheCutRanThroughCountsFromItsStart) {
    struct Case {
        const char* text;
        const char* needle;
        CaseFold fold;
        Words words;
        CutEnd cut;
        const char* hits;
    } cases[] = {
        // Not cut: only whole occurrences.
        {"xx abcd", "abcdef", CaseFold::No, Words::Any, CutEnd::No, ""},
        {"xx abcd", "abcdef", CaseFold::No, Words::Any, CutEnd::Yes, "3+4"},
        {"xx ABcd", "abCDef", CaseFold::Yes, Words::Any, CutEnd::Yes, "3+4"},
        {"xx ABcd", "abCDef", CaseFold::No, Words::Any, CutEnd::Yes, ""},
        // The leftmost start that the cut may have run through.
        {"aaaa", "aaaaaaaa", CaseFold::No, Words::Any, CutEnd::Yes, "0+4"},
        // A whole occurrence shown: the tail is not taken for another one.
        {"ab xx a", "ab", CaseFold::No, Words::Any, CutEnd::Yes, "0+2"},
        // Whole words: a start inside a word does not count.
        {"xabc", "abcdef", CaseFold::No, Words::Whole, CutEnd::Yes, ""},
        {"x abc", "abcdef", CaseFold::No, Words::Whole, CutEnd::Yes, "2+3"},
        {"xx", "", CaseFold::No, Words::Any, CutEnd::Yes, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Spans(c.text, c.needle, c.fold, c.words, c.cut), c.hits)
            << c.text << " / " << c.needle;
    }
}
