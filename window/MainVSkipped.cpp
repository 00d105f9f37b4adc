// The form's account of what the last search could not read.
#include <cerrno>

#include "window/MainV.h"
#include "window/SkippedFilesDialog.h"

using tx::ui::CCmdUI;

void MainV::BeginSearch() {
    m_skipped.Clear();
    ForgetFileKeys();
    m_counts = SearchCounts{};
    FormState::BeginSearch();
}

void MainV::RefusedFile(const FileRef& file, int32_t error) {
    // A link to a directory is not descended into, by design: nothing was missed.
    if (error == EISDIR) return;
    m_skipped.Add(std::string(file.path), error);
}

void MainV::RefusedDirectory(const FileRef& dir, int32_t error) {
    // The search's current directory has no walked path; its spec names it.
    m_skipped.Add(std::string(dir.path.empty() ? dir.name : dir.path), error);
}

void MainV::OnSkippedFiles() {
    SkippedFilesDialog dialog(m_skipped.Take(), this);
    dialog.exec();
}

void MainV::OnUpdateSkippedFiles(CCmdUI* pCmdUI) {
    pCmdUI->Enable(true);
}
