#pragma once
// The regular expression of a search, and the patterns a search is given.
//
// Syntax and semantics (see docs/regex.md): RE2's, over bytes. Every byte is a
// character of its own (`.` takes any byte but the line feed, a byte that is
// not UTF-8 included); `\w`, `\b`, `\d`, `\s` and I are ASCII. `^` and `$`
// match at each line's start and end, and no hit crosses a line feed: `.`, a
// negated class, `\s` and `\W` never take one, and a pattern that names a line
// feed is refused. `\<` and `\>` are word boundaries (`\b`); back-references
// are refused. Run time is linear in the bytes searched for every pattern.
//
// A block of lines is searched in one of two ways. When every hit must hold
// one of a few literals (`_RESUME` in `[A-Z]+_RESUME`, each word of
// `ERR_SYS|PME_TURN_OFF`), the block search finds them first and RE2 decides
// only the lines they lie in; otherwise RE2 runs over the whole block at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Matcher.h"

namespace re2 {
class RE2;
}

// What is wrong with a pattern: the reason, the byte it stands at (from 1; the
// pattern's end where nothing nearer is known) and, of several patterns, the
// one (from 1; 0 when there is one only).
struct PatternError {
    std::string what;
    size_t byte = 0;
    size_t pattern = 0;
    // "missing ) at byte 7", with " in pattern 2" when there are several.
    std::string Text() const;
};

class RegexMatcher final : public Matcher {
  public:
    ~RegexMatcher() override;

    // The patterns as one matcher: a line holds a hit when any of them has one.
    // `fixed`: each pattern is a fixed string (quoted). Null, with `error`,
    // when one cannot be used.
    static std::shared_ptr<const RegexMatcher> Compile(const std::vector<std::string>& patterns,
                                                       bool fixed, PatternError& error);

    // When the patterns come to one non-empty fixed string (one pattern without
    // any operator, punctuation escaped with '\' allowed), that string: the
    // block search then does the work alone.
    static bool AsFixedString(const std::vector<std::string>& patterns, bool fixed,
                              std::string& text);

    bool FirstHit(std::string_view line, size_t from, MatchMode mode,
                  MatchSpan& hit) const override;
    bool Groups(std::string_view line, size_t from, MatchMode mode,
                std::vector<MatchSpan>& groups) const override;
    // The first hit that lies in [from, to) of `line`, the bytes around that
    // range taken as what stands beside it (for `^`, `$` and boundaries).
    bool FirstHitIn(std::string_view line, size_t from, size_t to, MatchMode mode,
                    MatchSpan& hit) const;
    std::vector<std::string> GroupNames() const override;
    // The literals one of which every hit holds (none: a hit may be anywhere).
    const char* FirstCandidate(const char* p, size_t len, bool fold) const override;
    size_t CandidateLength() const override { return m_longestLiteral; }

    // The first line of [p, p + len) that holds a hit, and the hit, as offsets
    // from p. `p` starts a line and p + len ends one (no line feed follows in
    // the range). One call reads the range once at most, plus the lines it
    // decides, so its time is bounded by the range's length.
    bool FindInBlock(const char* p, size_t len, MatchMode mode, MatchSpan& hit) const;

    // Whether an empty line holds a hit (the pattern can match nothing).
    bool MatchesEmpty() const { return m_matchesEmpty; }

  private:
    RegexMatcher() = default;
    const re2::RE2& Program(MatchMode mode) const;

    // [fold][word]
    std::unique_ptr<re2::RE2> m_programs[2][2];
    // The literals one of which every hit holds, [fold]; none: RE2 alone.
    static constexpr size_t kMaxLiterals = 16;
    std::vector<Needle> m_literals[2];
    size_t m_longestLiteral = 0;
    int m_groups = 0;
    bool m_matchesEmpty = false;
};
