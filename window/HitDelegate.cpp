#include "window/HitDelegate.h"

#include "engine/BlockSearch.h"
#include "engine/Matcher.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include "report/Occurrence.h"
#include "window/ResultsModel.h"

namespace {

// UTF-16 length of the first `bytes` bytes as the model shows them.
qsizetype ShownLength(const std::string& line, size_t bytes) {
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(bytes)).size();
}

}  // namespace

void HitDelegate::SetSearch(std::string search, bool ignoreCase, bool wholeWord,
                            std::shared_ptr<const Matcher> regex) {
    m_search = std::move(search);
    m_regex = std::move(regex);
    m_ignoreCase = ignoreCase;
    m_wholeWord = wholeWord;
}

std::vector<std::pair<size_t, size_t>> HitDelegate::Hits(const std::string& line) const {
    std::vector<std::pair<size_t, size_t>> hits;
    if (m_regex) {
        std::vector<MatchSpan> spans;
        m_regex->Spans(line, {m_ignoreCase, m_wholeWord}, spans);
        for (const MatchSpan& s : spans) hits.emplace_back(s.begin, s.end - s.begin);
        return hits;
    }
    const CaseFold fold = m_ignoreCase ? CaseFold::Yes : CaseFold::No;
    const size_t n = m_search.size();
    auto whole = [&](size_t at) {
        const bool left = at == 0 || !IsWordByte(static_cast<unsigned char>(line[at - 1]));
        const bool right =
            at + n == line.size() || !IsWordByte(static_cast<unsigned char>(line[at + n]));
        return left && right;
    };
    for (size_t at = FindOccurrence(line, 0, m_search, fold); at != std::string_view::npos;) {
        if (m_wholeWord && !whole(at)) {
            // A part of a word: a whole one may still start inside it.
            at = FindOccurrence(line, at + 1, m_search, fold);
            continue;
        }
        hits.emplace_back(at, n);
        at = FindOccurrence(line, at + n, m_search, fold);
    }
    return hits;
}

void HitDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    const auto* model = qobject_cast<const ResultsModel*>(index.model());
    const std::string line =
        model != nullptr ? model->ShownCell(index.row(), index.column()) : std::string();
    const auto hits = Hits(line);
    if (hits.empty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    // The cell's background and focus as usual, then the text by hand.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const bool selected = (opt.state & QStyle::State_Selected) != 0;
    const QPalette::ColorGroup group = (opt.state & QStyle::State_Enabled) == 0 ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) != 0
                                           ? QPalette::Active
                                           : QPalette::Inactive;
    QTextCharFormat mark;
    mark.setBackground(opt.palette.color(group, selected ? QPalette::Base : QPalette::Highlight));
    mark.setForeground(
        opt.palette.color(group, selected ? QPalette::Text : QPalette::HighlightedText));
    QList<QTextLayout::FormatRange> formats;
    for (const auto& [offset, length] : hits) {
        const qsizetype start = ShownLength(line, offset);
        formats.append({static_cast<int>(start),
                        static_cast<int>(ShownLength(line, offset + length) - start), mark});
    }

    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    QTextLayout layout(text, opt.font);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(textOption);
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    if (textLine.isValid()) textLine.setLineWidth(1e6);
    layout.endLayout();

    painter->save();
    painter->setClipRect(textRect);
    painter->setPen(
        opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    const qreal y = textRect.top() + (textRect.height() - layout.boundingRect().height()) / 2.0;
    layout.draw(painter, QPointF(textRect.left() + margin, y));
    painter->restore();
}
