/*
 * Draws a text cell with its search hits highlighted, falling back to the stock painting when
 * there are none. SetSearch stores the search, then each paint fetches the line's raw bytes, finds
 * the hits as byte ranges and converts them to UTF-16 positions for a text layout. The style still
 * draws the background and focus, so only the text is drawn by hand.
 */
#include "window/HitDelegate.h"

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
    // Decoding the prefix turns a byte offset into a text position: in "é=x" the hit "=" is at
    // byte 2 but at position 1, since é takes two bytes and one UTF-16 unit.
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(bytes)).size();
}

}  // namespace

// Requests no repaint. The shared pointer keeps the expression alive for later painting, after the
// search that used it has ended.
void HitDelegate::SetSearch(std::string search, bool ignoreCase, bool wholeWord,
                            std::shared_ptr<const Matcher> regex) {
    m_search = std::move(search);
    m_regex = std::move(regex);
    m_ignoreCase = ignoreCase;
    m_wholeWord = wholeWord;
}

std::vector<std::pair<size_t, size_t>> HitDelegate::Hits(const std::string& line, bool cut) const {
    static constexpr std::string_view kCut = "\xE2\x80\xA6";  // "…" in UTF-8
    std::string_view shown = line;
    cut = cut && shown.ends_with(kCut);
    // The mark is taken off so that it is not searched as text. Offsets stay valid for the full
    // line because only its end is removed.
    if (cut) shown.remove_suffix(kCut.size());
    std::vector<HitSpan> spans;
    FindHits(shown, m_regex.get(), m_search, m_ignoreCase ? CaseFold::Yes : CaseFold::No,
             m_wholeWord ? Words::Whole : Words::Any, spans, cut ? CutEnd::Yes : CutEnd::No);
    std::vector<std::pair<size_t, size_t>> hits;
    hits.reserve(spans.size());
    for (const HitSpan& span : spans) hits.emplace_back(span.offset, span.length);
    return hits;
}

void HitDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    // Through roles, so the tree of Group by File is marked as the list is.
    const QByteArray bytes = index.data(ResultsModel::LineBytesRole).toByteArray();
    // The explicit size keeps any zero bytes in the line, which would otherwise end it early and
    // lose later hits.
    const std::string line(bytes.constData(), static_cast<size_t>(bytes.size()));
    const auto hits = Hits(line, index.data(ResultsModel::LineCutRole).toBool());
    if (hits.empty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    // The cell's background and focus as usual, then the text by hand.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // The text is copied out first, then cleared so that the style does not draw it beneath the
    // marked text.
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
    // A selected row already has the highlight colour behind it, so a mark in that colour would
    // not show.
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
    // The same inset as Qt's common style uses, so text does not shift sideways between cells with
    // and without hits.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    QTextLayout layout(text, opt.font);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(textOption);
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    // Just one line is laid out, and the huge width leaves room for long text. The clip below cuts
    // what runs past the cell.
    if (textLine.isValid()) textLine.setLineWidth(1e6);
    layout.endLayout();

    painter->save();
    painter->setClipRect(textRect);
    painter->setPen(
        opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    // Centres the text vertically: a 16 pixel layout in a 20 pixel cell starts 2 pixels down.
    const qreal y = textRect.top() + (textRect.height() - layout.boundingRect().height()) / 2.0;
    layout.draw(painter, QPointF(textRect.left() + margin, y));
    painter->restore();
}
