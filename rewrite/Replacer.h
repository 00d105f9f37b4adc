#pragma once
// What a replacement makes of one line: every occurrence that the search would
// count is replaced, and every other byte is kept as it stands. The rewriter
// asks it for each line the user checked; the window's Preview and the command
// line's --replace ask it for the line they show. Any thread; no state that
// changes, so one Replacer serves several workers at once.
#include <cstddef>
#include <string>
#include <string_view>

#include <memory>
#include <vector>

#include "engine/Matcher.h"
#include "report/Occurrence.h"

namespace tx::rewrite {

class Replacer {
  public:
    virtual ~Replacer() = default;
    // Appends `line` to `out` with its occurrences replaced; the number of
    // occurrences replaced.
    virtual size_t Apply(std::string_view line, std::string& out) const = 0;
    // Where the occurrences of `line` stand, left to right, as Apply replaces
    // them (for marking a change).
    virtual void Spans(std::string_view line, std::vector<HitSpan>& out) const = 0;
};

// The fixed search string, with the search's ignore-case and whole-word rules.
class FixedReplacer : public Replacer {
  public:
    FixedReplacer(std::string find, std::string with, CaseFold fold, Words words)
        : m_find(std::move(find)), m_with(std::move(with)), m_fold(fold), m_words(words) {}
    size_t Apply(std::string_view line, std::string& out) const override;
    void Spans(std::string_view line, std::vector<HitSpan>& out) const override;
    const std::string& With() const { return m_with; }

  private:
    std::string m_find;
    std::string m_with;
    CaseFold m_fold;
    Words m_words;
};

}  // namespace tx::rewrite

namespace tx::rewrite {

// The search's matcher (a regular expression), each hit replaced by `with`,
// in which `$1` (or `${1}`) stands for the hit's first group, `${name}` for a
// named group, `$0` for the whole hit and `$$` for a `$`; a group that took no
// part, or a name the expression does not have, stands for nothing, and a `$`
// followed by anything else is itself. Empty hits are left as they are.
class MatcherReplacer : public Replacer {
  public:
    MatcherReplacer(std::shared_ptr<const Matcher> matcher, MatchMode mode, std::string_view with);
    size_t Apply(std::string_view line, std::string& out) const override;
    void Spans(std::string_view line, std::vector<HitSpan>& out) const override;

  private:
    // The template in pieces: a literal text, or a group (by number).
    struct Piece {
        std::string text;
        int group = -1;
    };
    std::shared_ptr<const Matcher> m_matcher;
    MatchMode m_mode;
    std::vector<Piece> m_pieces;
};

}  // namespace tx::rewrite
