#pragma once
// Colour for the command line's report, as a terminal shows it: the path, the
// line number, the ':' between cells and each occurrence of the search string
// in a line's shown text (the row's hit spans) get SGR escapes of their own. Off, every call
// appends the text unchanged, so a report to a file or a pipe is the same bytes as ever.
//
// Threads: read-only once made, so the workers that format rows share one.
// `Out` is anything with Append(std::string_view) and Put(char).
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/Occurrence.h"

class RowColour {
  public:
    // Off: no escape is ever written.
    RowColour() = default;
    // On, marking `needle` in line texts (ASCII letters folded with CaseFold::Yes;
    // with Words::Whole only where no word byte stands on either side, as the
    // search counts a whole-word hit).
    using Words = ::Words;
    RowColour(std::string needle, CaseFold fold, Words words = Words::Any);
    // On, marking the hits of a regular expression.
    RowColour(std::shared_ptr<const Matcher> matcher, CaseFold fold, Words words);

    bool On() const { return m_on; }
    // What the report is to mark: the search string and how its letters fold.
    const std::string& Needle() const { return m_needle; }
    CaseFold Fold() const { return m_fold; }
    Words WordsOnly() const { return m_words; }
    const std::shared_ptr<const Matcher>& Expression() const { return m_matcher; }
    // The hits in a line's shown text, as the search finds them.
    void Hits(std::string_view text, std::vector<HitSpan>& out) const {
        FindHits(text, m_matcher.get(), m_needle, m_fold, m_words, out);
    }

    template <class Out>
    void Path(Out& out, std::string_view path) const {
        Wrap(out, kPath, path);
    }
    template <class Out>
    void Number(Out& out, std::string_view number) const {
        Wrap(out, kNumber, number);
    }
    template <class Out>
    void Separator(Out& out) const {
        if (!m_on) {
            out.Put(':');
            return;
        }
        Wrap(out, kSeparator, ":");
    }
    // The shown text with its hit spans marked (left to right, none
    // overlapping, as the report finds them).
    template <class Out>
    void Line(Out& out, std::string_view text, std::span<const HitSpan> hits) const {
        if (!m_on) {
            out.Append(text);
            return;
        }
        size_t done = 0;
        for (const HitSpan& hit : hits) {
            if (hit.offset < done || hit.offset + hit.length > text.size()) continue;
            out.Append(text.substr(done, hit.offset - done));
            Wrap(out, kMatch, text.substr(hit.offset, hit.length));
            done = hit.offset + hit.length;
        }
        out.Append(text.substr(done));
    }

  private:
    // The colours grep users know: file names magenta, line numbers green,
    // separators cyan, matches bold red.
    static constexpr std::string_view kPath = "\33[35m";
    static constexpr std::string_view kNumber = "\33[32m";
    static constexpr std::string_view kSeparator = "\33[36m";
    static constexpr std::string_view kMatch = "\33[1;31m";
    static constexpr std::string_view kReset = "\33[m";

    template <class Out>
    void Wrap(Out& out, std::string_view sgr, std::string_view text) const {
        if (!m_on || text.empty()) {
            out.Append(text);
            return;
        }
        out.Append(sgr);
        out.Append(text);
        out.Append(kReset);
    }
    bool m_on = false;
    std::string m_needle;
    std::shared_ptr<const Matcher> m_matcher;
    CaseFold m_fold = CaseFold::No;
    Words m_words = Words::Any;
};

// The first occurrence of `needle` in `text` at or after `from` that the
// search counts (a whole word with Words::Whole), or npos.
size_t FindHit(std::string_view text, size_t from, std::string_view needle, CaseFold fold,
               RowColour::Words words);

// The choice of --color=WHEN.
enum class ColourWhen { Auto, Always, Never };

// Auto colours only a terminal, and never when NO_COLOR is set to anything but
// the empty text or TERM is "dumb". `noColor` and `term` are the variables'
// values, null when unset.
bool UseColour(ColourWhen when, bool isTerminal, const char* noColor, const char* term);
