#pragma once
// The application: creates the one document, the main frame and the form at
// start-up and answers the application's commands (About, File New, File
// Open). The command line is not looked at. UI thread only; one object per
// process, made in main() once the QApplication exists.
#include <QString>

#include <functional>
#include <memory>

#include "shell/app/CRoutedTarget.h"

class CMainFrame;
class CTXDoc;
class MainV;

class CTXApp : public CRoutedTarget {
  public:
    CTXApp();
    ~CTXApp() override;

    // Gives the program the name desktops and screen readers show, the
    // window's title "Trawlex". Once the QApplication exists.
    static void NameApplication();
    CTXApp(const CTXApp&) = delete;
    CTXApp& operator=(const CTXApp&) = delete;

    // Builds the document, the frame and the form, runs the form's initial
    // update and shows the window. Always true.
    bool InitInstance();

    bool OnCmdMsg(uint32_t id, tx::ui::CCmdUI* pCmdUI) override;
    bool HasCommand(uint32_t id) const override;

    void OnAppAbout();
    // Both re-initialise the one document and send the form its initial update
    // again, so the form returns to what the profile holds. Open first asks for
    // a file and reads nothing from it; cancelling the question changes nothing.
    void OnFileNew();
    void OnFileOpen();

    CMainFrame* MainFrame() const { return m_pMainWnd.get(); }
    CTXDoc* Document() const { return m_pDocument.get(); }
    MainV* View() const { return m_pView; }

  private:
    void ReinitialiseDocument();

    // Declared first so that it goes last: the frame and its form refer to it.
    std::unique_ptr<CTXDoc> m_pDocument;
    std::unique_ptr<CMainFrame> m_pMainWnd;
    MainV* m_pView = nullptr;  // owned by the frame
};
