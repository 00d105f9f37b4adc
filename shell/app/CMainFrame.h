#pragma once
// The program's only top-level window: a frame with the menu bar of
// menu 128, the accelerator keys of table 128, a toolbar that docks at the top
// or bottom edge (or floats), and a status bar with the prompt pane and the
// CAP, NUM and SCRL indicators. The view fills the client area.
//
// Commands from the menu, the toolbar and the keys go to the view first, then to
// the frame's own table, then to the application. Command states are asked the
// same way whenever a menu opens and, while the toolbar is shown, every 100 ms.
// Closing the window runs the view's destroy step once, while its controls
// still exist; after that no command or state query reaches the view.
//
// UI thread only.
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "window/Framework.h"
#include "shell/app/CRoutedTarget.h"

class CHelpWindow;
class QAction;
class QLabel;
class QMenu;
class QShortcut;
class QToolBar;

class CMainFrame : public QMainWindow, public CRoutedTarget {
    Q_OBJECT
  public:
    // Outer size the window opens at and cannot go below, frame included where
    // the platform tells it.
    static constexpr int kOuterWidth = 390;
    static constexpr int kOuterHeight = 450;

    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // The view becomes the central widget and the first stop of every command.
    // `onDestroy` runs once, when the window closes (or the frame is deleted).
    void SetView(QWidget* view, tx::ui::CCmdTarget* target, std::function<void()> onDestroy);
    // The last stop of every command; not owned.
    void SetAppTarget(CRoutedTarget* app);
    // The caption follows the document's title; not owned, and it must outlive
    // the frame or be replaced by null first.
    void SetDocument(tx::ui::CDocument* doc);

    // Runs command `id` as a click on its item would: nothing when its state
    // says disabled. True when some table ran it.
    bool RouteCommand(uint32_t id);
    // Asks the state of `id` along the route. Unanswered commands are enabled
    // exactly when some table of the route runs them.
    tx::ui::CCmdUI QueryCommandState(uint32_t id);

    // The action of command `id` (menu item and toolbar button share it), or null.
    QAction* CommandAction(uint32_t id) const;
    QToolBar* ToolBar() const { return m_pToolBar; }
    QLabel* MessagePane() const { return m_pMessagePane; }
    QLabel* Indicator(uint32_t id) const;
    CHelpWindow* HelpWindow() const { return m_pHelp; }
    // The popups of menu 128 in order; the last stands at the right end.
    QMenu* PopupMenu(int index) const;

    // The frame's table.
    bool OnCmdMsg(uint32_t id, tx::ui::CCmdUI* pCmdUI) override;
    bool HasCommand(uint32_t id) const override;

    void OnHelpContents();
    void OnAppExit();
    void OnViewToolbar();
    void OnUpdateViewToolbar(tx::ui::CCmdUI* pCmdUI);
    void OnViewStatusBar();
    void OnUpdateViewStatusBar(tx::ui::CCmdUI* pCmdUI);

    // Applies the state of every toolbar button (the idle-time update).
    void UpdateToolbarUI();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildMenus();
    void BuildAccelerators();
    void BuildToolBar();
    void BuildStatusBar();
    void FitOuterSize();
    void UpdateIndicators();
    void UpdateFrameTitle();
    void ApplyState(QAction* action);
    void DestroyView();
    QAction* MakeAction(uint32_t id, const char* text);

    QPointer<QWidget> m_pView;
    tx::ui::CCmdTarget* m_pViewTarget = nullptr;
    std::function<void()> m_onViewDestroy;
    bool m_bViewDestroyed = false;
    CRoutedTarget* m_pApp = nullptr;
    tx::ui::CDocument* m_pDocument = nullptr;

    std::map<uint32_t, QAction*> m_actions;
    std::vector<QMenu*> m_popups;
    std::vector<QShortcut*> m_shortcuts;
    QToolBar* m_pToolBar = nullptr;
    QLabel* m_pMessagePane = nullptr;
    std::map<uint32_t, QLabel*> m_indicators;
    CHelpWindow* m_pHelp = nullptr;
    QTimer m_idleTimer;
    QTimer m_indicatorTimer;
    // The size the frame gave itself, kept until the window is sized otherwise.
    QSize m_provisionalSize;
};
