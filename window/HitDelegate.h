#pragma once
// Paints a Line cell with every occurrence of the search string marked in the
// desktop's selection colours (on a selected row, the other way round). The
// occurrences are found when a cell is painted, so only the visible rows ever
// cost anything. Matching is that of the search: bytes, with ASCII letters
// folded when the search ignored case.
//
// UI thread only.
#include <QStyledItemDelegate>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class Matcher;

class HitDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // What the rows shown were searched for; an empty string marks nothing.
    // With `wholeWord`, only occurrences with no ASCII letter, digit or '_' on
    // either side are marked, as the W option counts them.
    // With `regex`, its hits are marked in place of the string's.
    void SetSearch(std::string search, bool ignoreCase, bool wholeWord = false,
                   std::shared_ptr<const Matcher> regex = nullptr);

    // Byte offsets and lengths of the occurrences in `line`, left to right,
    // not overlapping. `cut`: the line ends in a "…" that stands for the
    // rest of it, and a hit that runs on into the rest is marked up to it.
    std::vector<std::pair<size_t, size_t>> Hits(const std::string& line, bool cut = false) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

  private:
    std::string m_search;
    std::shared_ptr<const Matcher> m_regex;
    bool m_wholeWord = false;
    bool m_ignoreCase = false;
};
