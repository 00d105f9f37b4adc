#pragma once
// View > "Skipped Files...": a read-only list of what the last search could not
// read, one row each with its path and the reason, under a line that says how
// many there were. Opened modal by MainV on the UI thread, from a snapshot, so
// a search that starts meanwhile does not change what it shows.
#include <QDialog>

#include "window/SkippedFiles.h"

class QLabel;
class QTreeWidget;

class SkippedFilesDialog : public QDialog {
    Q_OBJECT
  public:
    explicit SkippedFilesDialog(const SkippedFiles::Snapshot& skipped, QWidget* parent = nullptr);

    QLabel* CountLabel() const { return m_count; }
    QTreeWidget* List() const { return m_list; }

  private:
    QLabel* m_count;
    QTreeWidget* m_list;
};
