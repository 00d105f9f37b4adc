#pragma once
// --replace: each row as the N or H layout prints it, its hits replaced by
// the replacement text (an expression's groups expanded), so a user sees what
// a replace would make of the line; nothing is written to any file. Context
// lines and the lines of -v hold no hit and are printed as they are.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/RowPrinter.h"
#include "rewrite/Replacer.h"

class ReplacePrinter final : public ReportPrinter {
  public:
    ReplacePrinter(OutputBuffer& out, const RowColour& colour, Layout layout, PathStyle paths,
                   tx::rewrite::MatcherReplacer replacer, bool invert)
        : m_out(out),
          m_colour(colour),
          m_layout(layout),
          m_paths(paths),
          m_replacer(std::move(replacer)),
          m_invert(invert) {}
    void Row(const FileRef& file, int64_t line, std::string_view text, int64_t count) override;

  private:
    OutputBuffer& m_out;
    const RowColour& m_colour;
    Layout m_layout;
    PathStyle m_paths;
    tx::rewrite::MatcherReplacer m_replacer;
    bool m_invert;
    std::string m_line;
};
