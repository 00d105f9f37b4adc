#pragma once
// -o: each hit of a marked line on a line of its own, as grep -o prints them:
// PATH:LINE:HIT in the N layout, HIT alone in the H layout. The hits are those
// of the line's text as a row carries it (the whole line, or its first --cut
// bytes), found by the search's own
// matcher; context lines and the lines of -v hold none.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "cli/RowPrinter.h"
#include "engine/Matcher.h"

class OnlyMatchingPrinter final : public ReportPrinter {
  public:
    OnlyMatchingPrinter(OutputBuffer& out, const RowColour& colour, Layout layout, PathStyle paths,
                        std::shared_ptr<const Matcher> matcher, MatchMode mode, bool invert)
        : m_out(out),
          m_colour(colour),
          m_layout(layout),
          m_paths(paths),
          m_matcher(std::move(matcher)),
          m_mode(mode),
          m_invert(invert) {}
    void Row(const FileRef& file, int64_t line, std::string_view text, int64_t count) override;

  private:
    OutputBuffer& m_out;
    const RowColour& m_colour;
    Layout m_layout;
    PathStyle m_paths;
    std::shared_ptr<const Matcher> m_matcher;
    MatchMode m_mode;
    bool m_invert;
    std::vector<MatchSpan> m_spans;
};
