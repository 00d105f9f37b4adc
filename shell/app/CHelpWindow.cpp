/*
 * Shows the help page in a text browser that fills a modeless dialog. Each request goes through
 * the candidate paths in order, loads the first readable file and brings the window to the front.
 * When no file is found or the page comes out empty, a message is put in the same browser, so the
 * window opens either way.
 */
#include "shell/app/CHelpWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace {
constexpr const char* kHelpFileName = "TX.HLP";
}

CHelpWindow::CHelpWindow(QWidget* parent) : QDialog(parent), m_pBrowser(new QTextBrowser(this)) {
    setWindowTitle(QStringLiteral("Trawlex Help"));
    setModal(false);
    // The help file is the program's own; it never sends the reader elsewhere.
    m_pBrowser->setOpenExternalLinks(false);
    m_pBrowser->setOpenLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pBrowser);
    resize(560, 480);
}

QStringList CHelpWindow::HelpFileCandidates() {
    const QDir exeDir(QCoreApplication::applicationDirPath());
    QStringList list;
    list << exeDir.filePath(QLatin1String(kHelpFileName));
    // cleanPath resolves the ".." and the doubled slash: from /opt/x/bin this gives
    // /opt/x/share/trawlex/TX.HLP.
    list << QDir::cleanPath(exeDir.filePath(QStringLiteral("../share/trawlex/")) +
                            QLatin1Char('/') + QLatin1String(kHelpFileName));
#ifdef TX_SOURCE_HELP_DIR
    list << QDir(QStringLiteral(TX_SOURCE_HELP_DIR)).filePath(QLatin1String(kHelpFileName));
#endif
    return list;
}

void CHelpWindow::ShowContents(const QStringList& candidates) {
    // Cleared first, so that HelpFile() does not keep an earlier path when nothing is found now.
    m_strFile.clear();
    for (const QString& path : candidates) {
        const QFileInfo info(path);
        if (info.isFile() && info.isReadable()) {
            m_strFile = info.absoluteFilePath();
            break;
        }
    }
    if (m_strFile.isEmpty()) {
        QString where;
        for (const QString& path : candidates)
            where += QStringLiteral("<li>%1</li>").arg(path.toHtmlEscaped());
        // Both values go in through one arg call, so a "%1" or "%2" inside a path is not replaced
        // in turn.
        m_pBrowser->setHtml(
            QStringLiteral("<h3>Cannot open the help file</h3>"
                           "<p>The help file %1 was not found. It was looked for in:</p>"
                           "<ul>%2</ul>")
                .arg(QLatin1String(kHelpFileName), where));
    } else {
        // The file is HTML whatever its extension says.
        m_pBrowser->setSource(QUrl::fromLocalFile(m_strFile), QTextDocument::HtmlResource);
        // An empty document is taken as a failed read, so a blank file is reported as well.
        if (m_pBrowser->document()->isEmpty())
            m_pBrowser->setHtml(QStringLiteral("<h3>Cannot read the help file</h3><p>%1</p>")
                                    .arg(m_strFile.toHtmlEscaped()));
    }
    show();
    // For a window already open, show() changes nothing; these two calls bring it forward.
    raise();
    activateWindow();
}
