#pragma once
// What every part of the program asks when it looks for a hit: the engine's
// readers, the command line's colour, -o and --json, the window's marking and
// its Preview. A matcher is made once per search and shared read-only by every
// thread of it; any thread may ask it at once.
//
// A line here is a whole line: no line feed in it, and its ends are the
// line's ends (`^` and `$` of an expression match there, and the whole-word
// test takes them as boundaries).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/BlockSearch.h"

// A hit's bytes in a line: [begin, end).
struct MatchSpan {
    size_t begin = 0;
    size_t end = 0;
};

// How a search compares: I (ASCII letters fold) and W (whole word: a hit with
// no word byte on either side; later hits in the line are tried when the
// first is not one).
struct MatchMode {
    bool fold = false;
    bool word = false;
};

class Matcher {
  public:
    virtual ~Matcher() = default;

    // The first hit in `line` that begins at or after `from`, or false.
    virtual bool FirstHit(std::string_view line, size_t from, MatchMode mode,
                          MatchSpan& hit) const = 0;

    // The same, with the hit's groups: groups[0] is the hit, groups[k] the
    // k-th parenthesised group ({npos, npos} when it took no part). A fixed
    // string has no groups of its own.
    virtual bool Groups(std::string_view line, size_t from, MatchMode mode,
                        std::vector<MatchSpan>& groups) const;

    // The names of the groups an expression names, by number (empty for none).
    virtual std::vector<std::string> GroupNames() const { return {}; }

    // The fast path: runs of bytes one of which every hit holds (the fixed
    // string; the literals of an expression), so that bytes without any of
    // them need no closer look. The first place in [p, p + len) where one of
    // them begins and lies whole, ASCII letters folded with `fold`; null when
    // there is none. A matcher without such runs (CandidateLength 0) answers
    // `p`: a hit may be anywhere.
    virtual const char* FirstCandidate(const char* p, size_t len, bool fold) const = 0;
    // The longest of those runs; 0 when there are none.
    virtual size_t CandidateLength() const = 0;

    // Every hit in `line` that is not empty, left to right, none overlapping.
    void Spans(std::string_view line, MatchMode mode, std::vector<MatchSpan>& out) const;

    bool Matches(std::string_view line, MatchMode mode) const {
        MatchSpan hit;
        return FirstHit(line, 0, mode, hit);
    }
};

// The fixed string: its hits are the windows equal to it (see BlockSearch.h).
// An empty string has no hit.
class FixedMatcher final : public Matcher {
  public:
    explicit FixedMatcher(std::string_view text) : m_search(text) {}
    bool FirstHit(std::string_view line, size_t from, MatchMode mode,
                  MatchSpan& hit) const override;
    const char* FirstCandidate(const char* p, size_t len, bool fold) const override {
        return m_search.FirstCandidate(p, len, fold);
    }
    size_t CandidateLength() const override { return m_search.CandidateLength(); }
    const SearchString& Search() const { return m_search; }

  private:
    SearchString m_search;
};
