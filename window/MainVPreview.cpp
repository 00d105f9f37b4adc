// MainV's preview pane: the selected row's file around its line, read when the
// selection rests (not at every step of an arrow key held down), the hit's line
// and its occurrences marked.
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>

#include "report/Occurrence.h"
#include "window/HitDelegate.h"
#include "window/MainV.h"
#include "window/PreviewReader.h"
#include "window/ResultsModel.h"
#include "window/ResultsView.h"

using tx::ui::CCmdUI;

namespace {

// How many lines ReadPreview is asked for around the hit's line. ShowPreview does not take the hit
// to be in the middle: it works out its place from the number of the first line read.
constexpr int kContext = 3;
// The selection rests this long before the file is read.
constexpr int kPreviewDelayMs = 60;

// For display only: bytes that are not valid UTF-8 turn into replacement characters, so the file
// is opened by its original bytes, and byte offsets do not fit the result.
QString FromBytes(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

void MainV::CreatePreview() {
    m_wndPreview = new QPlainTextEdit(this);
    m_wndPreview->setObjectName(QStringLiteral("Preview"));
    m_wndPreview->setAccessibleName(QStringLiteral("Preview"));
    m_wndPreview->setReadOnly(true);
    m_wndPreview->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_wndPreview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_wndPreview->hide();
    m_wndPreviewName = new QLabel(this);
    m_wndPreviewName->setObjectName(QStringLiteral("PreviewName"));
    m_wndPreviewName->setTextFormat(Qt::PlainText);
    m_wndPreviewName->setAccessibleName(QStringLiteral("Preview File"));
    m_wndPreviewName->hide();
    // A new search, or the rows shown another way: what the pane showed
    // belongs to rows that are gone.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { ClearPreview(); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] { ClearPreview(); });
    m_previewTimer = new QTimer(this);
    // Starting a running timer begins its wait again, so of several quick row changes only the
    // last one leads to a read.
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(kPreviewDelayMs);
    connect(m_previewTimer, &QTimer::timeout, this, [this] { ShowPreview(); });
}

void MainV::SchedulePreview() {
    if (m_bPreview) m_previewTimer->start();
}

// The timer stops first, so that a wait begun for the old rows cannot end on them. The last call
// starts it anew if the pane is on, and ShowPreview then finds the current row afresh.
void MainV::ClearPreview() {
    m_previewTimer->stop();
    m_wndPreview->clear();
    m_wndPreview->setExtraSelections({});
    m_wndPreviewName->clear();
    m_previewRow = -1;
    // A row still current (one the view kept) is shown again.
    SchedulePreview();
}

// Gives a line number of at least 1 for a row without a line of its own, even when nothing matches
// or the file cannot be read. The caller must therefore look at error, not at the number, to
// notice a failure.
int64_t MainV::PreviewLine(int row, const std::string& path, std::string& error) const {
    if (m_model->HasLine(row)) return m_model->LineNumber(row);
    // The row stands for its file: its first line that the search counted.
    const SearchedFor& searched = m_searchedFor;
    std::vector<HitSpan> hits;
    const int64_t first = FirstMatchingLine(
        path,
        [&](std::string_view line) {
            hits.clear();
            FindHits(line, searched.regex.get(), searched.needle, searched.fold, searched.words,
                     hits);
            // Without invert a line with two hits counts (false == false); with invert only a line
            // without hits does (true == true).
            return hits.empty() == searched.invert;
        },
        error);
    return first > 0 ? first : 1;
}

// Runs when the timer ends, and straight from OnPreview. The timer may still end after the pane
// was turned off, hence the first check.
void MainV::ShowPreview() {
    if (!m_bPreview) return;
    const int row = CurrentSourceRow();
    if (row < 0 || row >= m_model->rowCount()) {
        m_wndPreview->clear();
        m_wndPreview->setExtraSelections({});
        m_wndPreviewName->clear();
        m_previewRow = -1;
        return;
    }
    const std::string path = m_model->FullPath(row);
    std::string error;
    const int64_t line = PreviewLine(row, path, error);
    PreviewLines read;
    // After a failed search for the line the file is not read again, and the first error is the
    // one shown.
    if (error.empty()) read = ReadPreview(path, line, kContext);
    if (!read.error.empty()) error = read.error;
    m_previewRow = row;
    m_wndPreviewName->setText(QStringLiteral("%1, line %2").arg(FromBytes(path)).arg(line));
    if (!error.empty()) {
        m_wndPreview->setPlainText(FromBytes(path + ": " + error));
        m_wndPreview->setExtraSelections({});
        return;
    }
    const int64_t lastNumber = read.firstLine + static_cast<int64_t>(read.lines.size()) - 1;
    const int width = static_cast<int>(std::to_string(std::max(lastNumber, line)).size());
    // With Replace on, the line as it will be stands under it as it is.
    const int hitIndex = read.reached ? static_cast<int>(line - read.firstLine) : -1;
    QList<QPair<int, int>> replacedMarks;
    const QString replaced =
        hitIndex >= 0 ? ReplacedLine(read.lines[static_cast<size_t>(hitIndex)], replacedMarks)
                      : QString();
    QString text;
    for (size_t i = 0; i < read.lines.size(); ++i) {
        if (i > 0) text += QLatin1Char('\n');
        const int64_t number = read.firstLine + static_cast<int64_t>(i);
        // The number and two spaces take width + 2 characters, which the marks below rely on. The
        // line is appended, not passed to arg(), so a "%1" in it stays as it is.
        text += QStringLiteral("%1  ").arg(number, width) + FromBytes(read.lines[i]);
        if (static_cast<int>(i) == hitIndex && !replaced.isEmpty()) {
            text += QLatin1Char('\n') + QString(width, QLatin1Char(' ')) + QStringLiteral("> ") +
                    replaced;
        }
    }
    if (!read.reached) {
        if (!text.isEmpty()) text += QLatin1Char('\n');
        text += QStringLiteral("(line %1 is too far into the file to show here)").arg(line);
    }
    m_wndPreview->setPlainText(text);

    QList<QTextEdit::ExtraSelection> marks;
    if (read.reached) {
        // The index among the lines read is also the block number, because the replaced line is
        // put in only after the hit's line.
        const int index = static_cast<int>(line - read.firstLine);
        const QTextBlock block = m_wndPreview->document()->findBlockByNumber(index);
        QTextEdit::ExtraSelection whole;
        whole.cursor = QTextCursor(block);
        whole.format.setBackground(palette().color(QPalette::AlternateBase));
        whole.format.setProperty(QTextFormat::FullWidthSelection, true);
        marks << whole;
        const std::string& bytes = read.lines[static_cast<size_t>(index)];
        const int prefix = width + 2;
        // Hits are byte offsets, while the cursor counts UTF-16 units, so the text before and
        // inside each hit is decoded to measure it. In "é=x" a hit on x is at byte 3 but at
        // character 2; with width 3 it starts 5 + 2 = 7 into the block.
        for (const auto& [at, length] : m_wndResultsView->Hits()->Hits(bytes)) {
            const int start = static_cast<int>(FromBytes(bytes.substr(0, at)).size());
            const int size = static_cast<int>(FromBytes(bytes.substr(at, length)).size());
            QTextEdit::ExtraSelection hit;
            hit.cursor = QTextCursor(block);
            hit.cursor.setPosition(block.position() + prefix + start);
            hit.cursor.setPosition(block.position() + prefix + start + size,
                                   QTextCursor::KeepAnchor);
            hit.format.setBackground(palette().color(QPalette::Highlight));
            hit.format.setForeground(palette().color(QPalette::HighlightedText));
            marks << hit;
        }
        if (!replaced.isEmpty()) {
            const QTextBlock next = block.next();
            QTextEdit::ExtraSelection changed;
            changed.cursor = QTextCursor(next);
            changed.format.setBackground(palette().color(QPalette::AlternateBase));
            changed.format.setProperty(QTextFormat::FullWidthSelection, true);
            marks << changed;
            // These offsets are used as character positions without conversion. The same prefix
            // fits, since the padding and "> " also take width + 2.
            for (const auto& [start, size] : replacedMarks) {
                QTextEdit::ExtraSelection hit;
                hit.cursor = QTextCursor(next);
                hit.cursor.setPosition(next.position() + prefix + start);
                hit.cursor.setPosition(next.position() + prefix + start + size,
                                       QTextCursor::KeepAnchor);
                hit.format.setBackground(palette().color(QPalette::Highlight));
                hit.format.setForeground(palette().color(QPalette::HighlightedText));
                hit.format.setFontUnderline(true);
                marks << hit;
            }
        }
        QTextCursor at(block);
        m_wndPreview->setTextCursor(at);
        m_wndPreview->centerCursor();
    }
    // Set even when the line was not reached: the empty list then removes the previous row's
    // marks.
    m_wndPreview->setExtraSelections(marks);
}

// The flag is turned before ShowPreview, which does nothing while it is off. The click shows the
// row at once, without the timer's wait.
void MainV::OnPreview() {
    m_bPreview = !m_bPreview;
    m_wndPreview->setVisible(m_bPreview);
    m_wndPreviewName->setVisible(m_bPreview);
    if (isVisible()) LayOut();
    if (m_bPreview) {
        ShowPreview();
    } else {
        m_wndPreview->clear();
        m_wndPreviewName->clear();
    }
}

void MainV::OnUpdatePreview(CCmdUI* pCmdUI) {
    pCmdUI->Enable(true);
    pCmdUI->SetCheck(m_bPreview ? 1 : 0);
}
