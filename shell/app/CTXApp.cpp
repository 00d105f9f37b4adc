#include "shell/app/CTXApp.h"

#include <QApplication>
#include <QFileDialog>

#include "window/MainV.h"
#include "res/ui/Menus.h"
#include "shell/about/CAboutBox.h"
#include "shell/app/CMainFrame.h"
#include "shell/app/CTXDoc.h"

using tx::ui::CCmdUI;
using tx::ui::CommandEntry;

namespace {

const CommandEntry<CTXApp> kAppCommands[] = {
    {tx::ui::ID_APP_ABOUT, &CTXApp::OnAppAbout, nullptr},
    {tx::ui::ID_FILE_NEW, &CTXApp::OnFileNew, nullptr},
    {tx::ui::ID_FILE_OPEN, &CTXApp::OnFileOpen, nullptr},
};

}  // namespace

CTXApp::CTXApp() = default;

void CTXApp::NameApplication() {
    // The first field of the document template string, as the frame's title;
    // string 57344 ("TX") names the profile's section, not the program.
    const std::string_view name =
        tx::res::SubString(tx::res::LoadString(tx::res::IDS_MAINFRAME), 0);
    QApplication::setApplicationName(
        QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    // The installed desktop entry's name (packaging/), so a desktop can match
    // the window to its entry and icon.
    QApplication::setDesktopFileName(QStringLiteral("org.trawlex.trawlex"));
}

CTXApp::~CTXApp() {
    // The frame goes first: closing it runs the form's destroy step, and the
    // form still refers to the document while it does.
    m_pMainWnd.reset();
    m_pView = nullptr;
    tx::ui::AfxSetMainWnd(nullptr);
}

bool CTXApp::InitInstance() {
    m_pDocument = std::make_unique<CTXDoc>();
    m_pMainWnd = std::make_unique<CMainFrame>();
    tx::ui::AfxSetMainWnd(m_pMainWnd.get());
    m_pMainWnd->SetDocument(m_pDocument.get());
    m_pMainWnd->SetAppTarget(this);

    m_pView = new MainV(m_pMainWnd.get());
    m_pView->SetDocument(m_pDocument.get());
    MainV* view = m_pView;
    m_pMainWnd->SetView(view, view, [view] { view->OnDestroy(); });

    m_pDocument->OnNewDocument();
    m_pView->OnInitialUpdate();
    m_pMainWnd->show();
    return true;
}

bool CTXApp::OnCmdMsg(uint32_t id, CCmdUI* pCmdUI) {
    return Dispatch<CTXApp>(this, kAppCommands, id, pCmdUI);
}

bool CTXApp::HasCommand(uint32_t id) const {
    return HasEntry<CTXApp>(kAppCommands, id);
}

void CTXApp::OnAppAbout() {
    CAboutBox box(tx::ui::AfxGetMainWnd());
    box.DoModal();
}

void CTXApp::ReinitialiseDocument() {
    if (m_pDocument == nullptr || m_pView == nullptr) return;
    m_pDocument->OnNewDocument();
    m_pView->OnInitialUpdate();
}

void CTXApp::OnFileNew() {
    ReinitialiseDocument();
}

void CTXApp::OnFileOpen() {
    const QString file =
        QFileDialog::getOpenFileName(tx::ui::AfxGetMainWnd(), QStringLiteral("Open"));
    if (file.isEmpty()) return;
    // The document holds nothing, so nothing is read from the file; it is only
    // the occasion to start over from the profile.
    ReinitialiseDocument();
}
