// MainV's report rows as things to act on: open a row's file at its line or
// the folder that holds it, copy rows or a path, save every row, and show the
// File column as paths below the searched directory.
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMenu>
#include <QSaveFile>

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/NameFilter.h"
#include "platform/DirCursor.h"
#include "platform/MessageBox.h"
#include "window/EditorCommandDialog.h"
#include "window/MainV.h"
#include "window/ResultOpener.h"
#include "window/ResultsModel.h"
#include "window/ResultsView.h"

using tx::ui::CCmdUI;

namespace {

// The length is passed on, so a zero byte inside the text does not end it. Bytes that are not
// valid UTF-8 turn into replacement characters; SaveResults writes its bytes without this
// conversion.
QString FromBytes(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// stat follows links, so a link to a directory counts as a directory. An empty path gives false,
// and RememberSearchedDirectory relies on that before it calls back() on the spec.
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The reference is to one static, so assigning to it changes what each later save asks with. An
// empty answer means that the user cancelled.
std::function<QString(QWidget*)>& MainV::SaveFileAsker() {
    static std::function<QString(QWidget*)> ask = [](QWidget* parent) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save Results"));
    };
    return ask;
}

void MainV::RememberSearchedDirectory() {
    // The walk names each file by the spec's directory part as typed, so that
    // is what comes off. A spec that names a directory (or ends in '/') is
    // that directory whole.
    std::string spec = m_strDirSpec;
    if (IsDirectory(spec) && spec.back() != '/') spec += '/';
    std::string dirPart;
    std::string pattern;
    // A spec without a slash, such as "*.cpp", leaves the directory part empty and is itself the
    // pattern. "src", when it is a directory, has become "src/" by now and is split.
    if (spec.find('/') != std::string::npos) {
        SplitDirSpec(spec, tx::os::DirCursor(), dirPart, pattern);
    }
    m_strSearchedDir = dirPart;
    m_strSearchedPattern = spec.find('/') != std::string::npos ? pattern : spec;
    m_model->SetFullPaths(m_bFullPaths, m_strSearchedDir);
}

void MainV::OpenRow(int row) {
    // A row of -1, or one past the stored rows, is ignored, so callers need not check first.
    if (row < 0 || row >= m_model->StoredRows()) return;
    ResultOpener::OpenFile(m_model->FullPath(row), m_model->LineNumber(row), m_strOpenCommand);
}

void MainV::OpenRowFolder(int row) {
    if (row < 0 || row >= m_model->StoredRows()) return;
    ResultOpener::OpenContainingFolder(m_model->FullPath(row));
}

// CopyRows and SaveResults share this text. A column of width 0 is left out, and the file is taken
// from FullPath instead of its cell. The row is not checked here, so callers must pass a valid
// one.
std::string MainV::RowText(int row) const {
    std::string line;
    bool first = true;
    for (int column = ResultsModel::kFile; column <= ResultsModel::kLine; ++column) {
        if (m_wndResultsView->columnWidth(column) <= 0) continue;
        // The flag decides on the colon, not whether the line is still empty: an empty first cell
        // followed by "12" gives ":12", so the fields keep their places.
        if (!first) line += ':';
        first = false;
        line += column == ResultsModel::kFile ? m_model->FullPath(row) : m_model->Cell(row, column);
    }
    return line;
}

void MainV::CopyRows(const QList<int>& rows) {
    // With no rows the clipboard keeps what it had.
    if (rows.isEmpty()) return;
    std::string text;
    for (int row : rows) {
        text += RowText(row);
        text += '\n';
    }
    QApplication::clipboard()->setText(FromBytes(text));
}

void MainV::CopyFullPath(int row) {
    if (row < 0 || row >= m_model->StoredRows()) return;
    QApplication::clipboard()->setText(FromBytes(m_model->FullPath(row)));
}

void MainV::ShowRowMenu(int row, QPoint globalPos) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("RowMenu"));
    QAction* open = menu.addAction(QStringLiteral("Open"));
    open->setShortcut(QKeySequence(Qt::Key_Return));
    menu.setDefaultAction(open);
    QAction* folder = menu.addAction(QStringLiteral("Open Containing Folder"));
    QAction* copy = menu.addAction(QStringLiteral("Copy"));
    copy->setShortcut(QKeySequence::Copy);
    QAction* copyPath = menu.addAction(QStringLiteral("Copy Full Path"));
    // The menu's keys are shown, not bound: the list handles them itself.
    for (QAction* a : menu.actions()) a->setShortcutContext(Qt::WidgetShortcut);
    // exec runs its own event loop until the menu closes, and returns null when it is dismissed,
    // so that no branch below runs. Rows may change meanwhile, which is one reason the row
    // handlers check their number. Copy takes the whole selection, the other actions just this
    // row.
    QAction* chosen = menu.exec(globalPos);
    if (chosen == open) {
        OpenRow(row);
    } else if (chosen == folder) {
        OpenRowFolder(row);
    } else if (chosen == copy) {
        CopyRows(SelectedSourceRows());
    } else if (chosen == copyPath) {
        CopyFullPath(row);
    }
}

// QSaveFile collects the rows in a temporary file and commit() puts it in place of the target, so
// a failure leaves an existing file as it was. The first failed step clears ok, which stops the
// loop and skips the commit.
bool MainV::SaveResults(const QString& path) {
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    for (int row = 0; ok && row < m_model->rowCount(); ++row) {
        std::string line = RowText(row);
        line += '\n';
        ok = file.write(line.data(), static_cast<qint64>(line.size())) ==
             static_cast<qint64>(line.size());
    }
    if (ok) ok = file.commit();
    if (!ok) {
        // The reason is copied out before cancelWriting, while it still tells of the step that
        // failed.
        const std::string reason = file.errorString().toStdString();
        file.cancelWriting();
        tx::os::MessageBox("Cannot save the results to " + path.toStdString() + "\n" + reason,
                           "Save Results", tx::os::MB_ICONSTOP, tx::os::BoxPurpose::SaveResults);
    }
    return ok;
}

void MainV::OnSaveResults() {
    const QString path = SaveFileAsker()(this);
    if (path.isEmpty()) return;
    SaveResults(path);
}

void MainV::OnUpdateSaveResults(CCmdUI* pCmdUI) {
    pCmdUI->Enable(m_model->rowCount() > 0);
}

void MainV::OnFullPaths() {
    m_bFullPaths = !m_bFullPaths;
    // The model switches first, so that RefitColumns works with the new path texts.
    m_model->SetFullPaths(m_bFullPaths, m_strSearchedDir);
    RefitColumns();
}

void MainV::OnUpdateFullPaths(CCmdUI* pCmdUI) {
    pCmdUI->Enable(true);
    pCmdUI->SetCheck(m_bFullPaths ? 1 : 0);
}

void MainV::OnEditorCommand() {
    const char* pathVariable = std::getenv("PATH");
    // getenv gives null when PATH is unset, and the dialog then gets an empty string. Cancelling
    // the dialog leaves the command unchanged.
    EditorCommandDialog dialog(m_strOpenCommand, pathVariable != nullptr ? pathVariable : "", this);
    if (dialog.exec() == QDialog::Accepted) m_strOpenCommand = dialog.Command();
}

void MainV::OnUpdateEditorCommand(CCmdUI* pCmdUI) {
    pCmdUI->Enable(true);
}
