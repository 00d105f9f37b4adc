#pragma once
// The program's help viewer: a window of its own that shows the help file
// TX.HLP (an HTML page) at its contents. Opened by the frame's Help Contents
// command and kept for the frame's lifetime; showing it again only brings it to
// the front. A help file that cannot be found or read is reported inside the
// viewer; nothing else happens. UI thread only.
#include <QDialog>
#include <QString>
#include <QStringList>

class QTextBrowser;

class CHelpWindow : public QDialog {
    Q_OBJECT
  public:
    explicit CHelpWindow(QWidget* parent);

    // Where TX.HLP is looked for, in order: beside the executable, in the
    // installed data directory (../share/trawlex), and in the source tree when
    // the program runs from its build tree.
    static QStringList HelpFileCandidates();

    // Shows the contents of the first candidate that exists, or the viewer's
    // own message when none does.
    void ShowContents(const QStringList& candidates = HelpFileCandidates());

    QTextBrowser* Browser() const { return m_pBrowser; }
    // The file shown, empty when none was found.
    const QString& HelpFile() const { return m_strFile; }

  private:
    QTextBrowser* m_pBrowser;
    QString m_strFile;
};
