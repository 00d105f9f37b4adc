#pragma once
// Colour for the command line's report, as a terminal shows it: the path, the
// line number, the ':' between cells and each occurrence of the search string
// in a line's shown text get SGR escapes of their own. Off, every call appends
// the text unchanged, so a report to a file or a pipe is the same bytes as ever.
//
// Threads: none of its own; CliForm calls it where it prints a row. Read-only
// once made.
#include <string>
#include <string_view>

class OutputBuffer;

enum class CaseFold : bool { No = false, Yes = true };

class RowColour {
  public:
    // Off: no escape is ever written.
    RowColour() = default;
    // On, marking `needle` in line texts (ASCII letters folded with CaseFold::Yes).
    RowColour(std::string needle, CaseFold fold);

    bool On() const { return m_on; }

    void Path(OutputBuffer& out, std::string_view path) const;
    void Number(OutputBuffer& out, std::string_view number) const;
    void Separator(OutputBuffer& out) const;
    // The shown text with every occurrence of the needle marked, left to right,
    // none overlapping; an occurrence cut off by the end of the text is not.
    void Line(OutputBuffer& out, std::string_view text) const;

  private:
    void Wrap(OutputBuffer& out, std::string_view sgr, std::string_view text) const;
    size_t Find(std::string_view text, size_t from) const;

    bool m_on = false;
    std::string m_needle;
    CaseFold m_fold = CaseFold::No;
};

// The choice of --color=WHEN.
enum class ColourWhen { Auto, Always, Never };

// Auto colours only a terminal, and never when NO_COLOR is set to anything but
// the empty text or TERM is "dumb". `noColor` and `term` are the variables'
// values, null when unset.
bool UseColour(ColourWhen when, bool isTerminal, const char* noColor, const char* term);
