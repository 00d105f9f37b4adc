#include "window/SkippedFilesDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

#include "window/SearchSummary.h"

namespace {

// As the summary line writes its counts: "3,001".
QString Grouped(uint64_t n) {
    return QString::fromStdString(GroupedNumber(n));
}

QString CountText(const SkippedFiles::Snapshot& skipped) {
    if (skipped.total == 0) return QStringLiteral("No file was skipped.");
    QString text = skipped.total == 1
                       ? QStringLiteral("1 file or directory could not be read in the last search.")
                       : QStringLiteral(
                             "%1 files or directories could not be read in the last "
                             "search.")
                             .arg(Grouped(skipped.total));
    if (skipped.total > skipped.entries.size()) {
        text += QStringLiteral(" The first %1 are listed.").arg(Grouped(skipped.entries.size()));
    }
    return text;
}

QString FromBytesReason(const std::string& reason) {
    return QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size()));
}

QString ReasonText(int32_t error) {
    // Special files are never opened for reading, so the errno that stands for
    // them would mislead.
    if (error == ENXIO) return QStringLiteral("not a regular file");
    // A pseudo file that reads on without end, read as far as the cap.
    if (error == EFBIG) return QStringLiteral("too long to read");
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

SkippedFilesDialog::SkippedFilesDialog(const SkippedFiles::Snapshot& skipped, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Skipped Files"));
    setObjectName(QStringLiteral("SkippedFilesDialog"));

    m_count = new QLabel(CountText(skipped), this);
    m_count->setObjectName(QStringLiteral("Count"));
    m_count->setWordWrap(true);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("Skipped"));
    m_list->setAccessibleName(QStringLiteral("Skipped files"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setHeaderLabels({QStringLiteral("Path"), QStringLiteral("Reason")});
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(skipped.entries.size()));
    for (const SkippedFiles::Entry& entry : skipped.entries) {
        // Names are bytes; invalid UTF-8 shows as replacement characters.
        items << new QTreeWidgetItem(
            {QString::fromUtf8(entry.path.data(), static_cast<qsizetype>(entry.path.size())),
             entry.reason.empty() ? ReasonText(entry.error) : FromBytesReason(entry.reason)});
    }
    m_list->addTopLevelItems(items);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_list->header()->setStretchLastSection(false);
    m_list->setMinimumWidth(m_list->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 60);
    if (skipped.entries.empty()) m_list->hide();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_count);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
}
