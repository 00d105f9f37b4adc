// MainV's "..." button: pick the directory spec in a file dialog, or drop a
// file or folder from a file manager onto the form.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <utility>

#include "engine/NameFilter.h"
#include "platform/DirCursor.h"
#include "window/MainV.h"

namespace {

// Names are bytes on Linux; these keep them as they are where Qt can.
QString PathFromBytes(const std::string& bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// Open on a folder's name walks into that folder and offers the spec's
// pattern in the name field again. The toolkit's own dialog may leave the
// folder's name there, and the next Open would name a file of that name
// inside the folder itself, which is not there: that stands for the folder
// with the spec's pattern.
class SpecDialog : public QFileDialog {
  public:
    SpecDialog(QWidget* parent, QString pattern)
        : QFileDialog(parent), m_pattern(std::move(pattern)) {}

    // The chosen spec, once accepted.
    QString Chosen() const {
        if (!m_chosen.isEmpty()) return m_chosen;
        const QStringList files = selectedFiles();
        return files.isEmpty() ? QString() : files.first();
    }

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (chosen.size() == 1) {
            const QFileInfo info(chosen.first());
            if (info.isDir() && QDir(info.absoluteFilePath()) != directory()) {
                setDirectory(info.absoluteFilePath());
                selectFile(m_pattern);
                return;
            }
            if (!info.exists() && info.fileName() == info.dir().dirName()) {
                m_chosen = info.dir().absolutePath() + QLatin1Char('/') + m_pattern;
                static_cast<QDialog*>(this)->done(QDialog::Accepted);
                return;
            }
        }
        QFileDialog::accept();
    }

  private:
    QString m_pattern;
    QString m_chosen;
};

// The dialog's file types, the spec's pattern first: the one an entry of the
// list has, moved up, or an entry of its own. "*" stands for every file here;
// a name without a dot has no "*.*" match.
QStringList BrowseFilters(const QString& pattern) {
    QStringList filters{QStringLiteral("C++ Source (*.cpp)"), QStringLiteral("C++ Headers (*.hpp)"),
                        QStringLiteral("Header Files (*.h)"), QStringLiteral("C Source (*.c)"),
                        QStringLiteral("Text Files (*.txt)"), QStringLiteral("All Files (*)")};
    // The dialog splits a type's patterns at spaces: such a pattern cannot be one.
    if (pattern.isEmpty() || pattern.contains(QLatin1Char(' '))) return filters;
    // Several patterns, separated by ';', are the type's several.
    const QString own = QStringLiteral("(%1)").arg(
        QString(pattern).replace(QLatin1Char(';'), QLatin1Char(' ')).simplified());
    for (qsizetype i = 0; i < filters.size(); ++i) {
        // Names pass a pattern whatever their letter case.
        if (filters[i].endsWith(own, Qt::CaseInsensitive)) {
            filters.move(i, 0);
            return filters;
        }
    }
    filters.prepend(pattern + QLatin1Char(' ') + own);
    return filters;
}

}  // namespace

void MainV::OnBrowse() {
    UpdateData(Exchange::Save);

    // The spec's directory part, or the process's working directory when it
    // has none. The search walks its own cursor, never the working directory,
    // so neither this nor the dialog can move a running walk.
    std::string dirPart;
    std::string pattern;
    SplitDirSpec(m_strDirSpec, tx::os::DirCursor::ProcessCurrent(), dirPart, pattern);
    const QString directory =
        QDir::cleanPath(QDir::current().absoluteFilePath(PathFromBytes(dirPart)));

    const QString shownPattern = PathFromBytes(pattern);
    SpecDialog dialog(this, shownPattern);
    dialog.setWindowTitle(QStringLiteral("Choose A File Or Directory"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // No check that the chosen name exists; one name only.
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog: the same filters, title and behaviour on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setNameFilters(BrowseFilters(shownPattern));
    dialog.setDirectory(directory);
    dialog.selectFile(shownPattern);
    // The folder shown can be chosen as it stands: its files that pass the
    // spec's pattern, or all of them without one.
    QString folder;
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>()) {
        QPushButton* select =
            buttons->addButton(QStringLiteral("Select This Folder"), QDialogButtonBox::ActionRole);
        select->setObjectName(QStringLiteral("SelectFolder"));
        connect(select, &QPushButton::clicked, &dialog, [&dialog, &folder] {
            folder = dialog.directory().absolutePath();
            // Not accept(): that takes the name field; this is the folder.
            static_cast<QDialog&>(dialog).done(QDialog::Accepted);
        });
    }

    if (dialog.exec() == QDialog::Accepted) {
        QString path;
        if (!folder.isEmpty()) {
            path = QDir::cleanPath(folder);
            if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
            path += shownPattern;
        } else if (const QString chosen = dialog.Chosen(); !chosen.isEmpty()) {
            path = QDir::cleanPath(QDir(directory).absoluteFilePath(chosen));
            // A folder and no pattern: every file of the folder.
            if (chosen.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
        }
        if (!path.isEmpty()) {
            const QByteArray bytes = QFile::encodeName(path);
            m_strDirSpec.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
        }
    }

    UpdateData(Exchange::Load);
}

QString MainV::DroppedDirSpec(const QMimeData* data) {
    if (data == nullptr) return {};
    QString path;
    if (data->hasUrls()) {
        const QList<QUrl> urls = data->urls();
        if (!urls.isEmpty() && urls.first().isLocalFile()) path = urls.first().toLocalFile();
    } else if (data->hasText()) {
        // A file manager's plain text is a path or a file URL, one per line.
        const QString text = data->text().section(QLatin1Char('\n'), 0, 0).trimmed();
        const QUrl url(text);
        path = url.isLocalFile() ? url.toLocalFile() : text;
        if (!path.startsWith(QLatin1Char('/'))) return {};
    }
    if (path.isEmpty()) return {};
    path = QDir::cleanPath(path);
    // A folder is searched whole: its spec ends in '/'.
    if (QFileInfo(path).isDir() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

bool MainV::HandleDrop(QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (DroppedDirSpec(drag->mimeData()).isEmpty()) return false;
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QString spec = DroppedDirSpec(drop->mimeData());
            if (spec.isEmpty()) return false;
            // The dropped place replaces the field's text; it is not typed into it.
            m_wndDirCombo->setEditText(spec);
            m_wndDirCombo->lineEdit()->setFocus(Qt::OtherFocusReason);
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            return true;
        }
        default:
            return false;
    }
}
