// MainV's "..." button: pick the directory spec in a file dialog.
#include <QDir>
#include <QFile>
#include <QFileDialog>

#include "engine/NameFilter.h"
#include "window/MainV.h"
#include "platform/DirCursor.h"

namespace {

// Names are bytes on Linux; these keep them as they are where Qt can.
QString PathFromBytes(const std::string& bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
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

    QFileDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Choose A File Or Directory"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // No check that the chosen name exists; one name only.
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog: the same filters, title and behaviour on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // "*" stands for every file here; a name without a dot has no "*.*" match.
    dialog.setNameFilters({QStringLiteral("C++ Source (*.cpp)"),
                           QStringLiteral("C++ Headers (*.hpp)"),
                           QStringLiteral("Header Files (*.h)"), QStringLiteral("C Source (*.c)"),
                           QStringLiteral("Text Files (*.txt)"), QStringLiteral("All Files (*)")});
    dialog.setDirectory(directory);
    dialog.selectFile(PathFromBytes(pattern));

    if (dialog.exec() == QDialog::Accepted) {
        const QStringList chosen = dialog.selectedFiles();
        if (!chosen.isEmpty()) {
            const QString path = QDir(directory).absoluteFilePath(chosen.first());
            const QByteArray bytes = QFile::encodeName(QDir::cleanPath(path));
            m_strDirSpec.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
        }
    }

    UpdateData(Exchange::Load);
}
