#include "shell/app/CMainFrame.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPixmap>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>
#include <QWindow>

#include "res/Resources.h"
#include "res/qt/ResourceImages.h"
#include "res/ui/Menus.h"
#include "shell/app/CHelpWindow.h"
#include "shell/app/KeyIndicators.h"

using tx::ui::CCmdUI;
using tx::ui::CommandEntry;

namespace {

const CommandEntry<CMainFrame> kFrameCommands[] = {
    {tx::ui::ID_HELP_CONTENTS, &CMainFrame::OnHelpContents, nullptr},
    {tx::ui::ID_APP_EXIT, &CMainFrame::OnAppExit, nullptr},
    {tx::ui::ID_VIEW_TOOLBAR, &CMainFrame::OnViewToolbar, &CMainFrame::OnUpdateViewToolbar},
    {tx::ui::ID_VIEW_STATUS_BAR, &CMainFrame::OnViewStatusBar, &CMainFrame::OnUpdateViewStatusBar},
};

// The idle-time update of the toolbar; fast enough that a button follows the
// form's fields as the user types, cheap enough to go unnoticed.
constexpr int kIdleUpdateMs = 100;
constexpr int kIndicatorUpdateMs = 200;

// Commands whose item carries a check mark.
bool IsCheckCommand(uint32_t id) {
    return id == tx::ui::ID_ALWAYS_ON_TOP || id == tx::ui::ID_VIEW_TOOLBAR ||
           id == tx::ui::ID_VIEW_STATUS_BAR || id == tx::ui::ID_FULL_PATHS ||
           id == tx::ui::ID_GROUP_BY_FILE || id == tx::ui::ID_PREVIEW;
}

QString ResString(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

int QtKey(uint16_t vk) {
    if (vk >= 'A' && vk <= 'Z') return Qt::Key_A + (vk - 'A');
    if (vk >= tx::res::VK_F1 && vk < tx::res::VK_F1 + 24) return Qt::Key_F1 + (vk - tx::res::VK_F1);
    switch (vk) {
        case tx::res::VK_BACK:
            return Qt::Key_Backspace;
        case tx::res::VK_INSERT:
            return Qt::Key_Insert;
        case tx::res::VK_DELETE:
            return Qt::Key_Delete;
        default:
            return 0;
    }
}

QKeySequence AccelKeys(const tx::res::Accel& a) {
    int mods = 0;
    if (a.modifiers & tx::res::FCONTROL) mods |= Qt::CTRL;
    if (a.modifiers & tx::res::FSHIFT) mods |= Qt::SHIFT;
    if (a.modifiers & tx::res::FALT) mods |= Qt::ALT;
    return QKeySequence(QtKey(a.key) | mods);
}

// The toolbar strip's images, one per button, with the button-face grey made
// transparent so the buttons take the toolbar's own background.
std::vector<QIcon> ToolbarIcons() {
    constexpr int kW = 16;
    constexpr int kH = 15;
    std::vector<QIcon> icons;
    const QImage strip = DibToImage(FindResource(128, ResourceType::Bitmap));
    if (strip.isNull()) return icons;
    const QImage argb = strip.convertToFormat(QImage::Format_ARGB32);
    for (int x = 0; x + kW <= argb.width(); x += kW) {
        QImage img = argb.copy(x, 0, kW, kH);
        for (int y = 0; y < img.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int i = 0; i < img.width(); ++i) {
                if (qRed(row[i]) == 192 && qGreen(row[i]) == 192 && qBlue(row[i]) == 192)
                    row[i] = qRgba(0, 0, 0, 0);
            }
        }
        icons.emplace_back(QPixmap::fromImage(img));
    }
    return icons;
}

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
    // Caption, system menu, minimize, maximize and close. The window opens at
    // its start-up size and can grow from there, never shrink below it.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(AppIcon());
    resize(kOuterWidth, kOuterHeight);
    m_provisionalSize = size();
    FitOuterSize();

    BuildMenus();
    BuildAccelerators();
    BuildToolBar();
    BuildStatusBar();
    UpdateFrameTitle();

    m_pHelp = new CHelpWindow(this);

    m_idleTimer.setInterval(kIdleUpdateMs);
    connect(&m_idleTimer, &QTimer::timeout, this, &CMainFrame::UpdateToolbarUI);
    m_idleTimer.start();
    m_indicatorTimer.setInterval(kIndicatorUpdateMs);
    connect(&m_indicatorTimer, &QTimer::timeout, this, &CMainFrame::UpdateIndicators);
    UpdateIndicators();
}

CMainFrame::~CMainFrame() {
    // The children (the view among them) are deleted after this body, so the
    // view's destroy step still finds its controls.
    DestroyView();
    SetDocument(nullptr);
}

void CMainFrame::SetView(QWidget* view, tx::ui::CCmdTarget* target,
                         std::function<void()> onDestroy) {
    m_pView = view;
    m_pViewTarget = target;
    m_onViewDestroy = std::move(onDestroy);
    m_bViewDestroyed = false;
    setCentralWidget(view);
}

void CMainFrame::SetDocument(tx::ui::CDocument* doc) {
    if (m_pDocument != nullptr) m_pDocument->onTitleChanged = nullptr;
    m_pDocument = doc;
    if (m_pDocument != nullptr)
        m_pDocument->onTitleChanged = [this](const QString&) { UpdateFrameTitle(); };
    UpdateFrameTitle();
}

void CMainFrame::UpdateFrameTitle() {
    QString caption = ResString(tx::res::SubString(tx::res::LoadString(tx::res::IDS_MAINFRAME), 0));
    if (m_pDocument != nullptr && !m_pDocument->GetTitle().isEmpty())
        caption += QStringLiteral(" - ") + m_pDocument->GetTitle();
    setWindowTitle(caption);
}

QAction* CMainFrame::MakeAction(uint32_t id, const char* text) {
    if (QAction* existing = CommandAction(id)) return existing;
    auto* action = new QAction(QString::fromUtf8(text), this);
    const std::string_view prompt = tx::res::LoadString(id);
    action->setStatusTip(ResString(tx::res::SubString(prompt, 0)));
    const std::string_view tip = tx::res::SubString(prompt, 1);
    if (!tip.empty()) action->setToolTip(ResString(tip));
    action->setCheckable(IsCheckCommand(id));
    action->setIconVisibleInMenu(false);
    action->setData(id);
    connect(action, &QAction::triggered, this, [this, id] { RouteCommand(id); });
    m_actions.emplace(id, action);
    return action;
}

void CMainFrame::BuildMenus() {
    // One bar for every menu, the right-justified one last: a second bar in the
    // corner would keep it out of the arrow keys' round and out of the bar a
    // screen reader presents.
    QMenuBar* bar = menuBar();
    for (const tx::res::Popup& popup : tx::res::kMenu128) {
        QMenu* menu = bar->addMenu(QString::fromUtf8(popup.title));
        for (const tx::res::MenuItem& item : popup.items) {
            if (item.id == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* action = MakeAction(item.id, item.text);
            if (item.keys != nullptr) {
                // Shown beside the item and told to screen readers; the key
                // itself is bound where the command lives (the accelerators,
                // the form's fields), so this one never fires on its own.
                action->setShortcut(QKeySequence(QString::fromLatin1(item.keys)));
                action->setShortcutContext(Qt::WidgetShortcut);
            }
            menu->addAction(action);
        }
        menu->installEventFilter(this);
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            for (QAction* a : menu->actions()) {
                if (!a->isSeparator()) ApplyState(a);
            }
        });
        m_popups.push_back(menu);
    }
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    // A disabled item still tells what it does while the pointer rests on it;
    // the menu itself shows the prompts of enabled items only.
    if (event->type() == QEvent::MouseMove) {
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
            const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
            QAction* action = menu->actionAt(pos);
            if (action != nullptr && !action->isEnabled() && !action->statusTip().isEmpty()) {
                // After the menu's own handling, which clears the prompt first.
                QMetaObject::invokeMethod(
                    this, [this, tip = action->statusTip()] { statusBar()->showMessage(tip); },
                    Qt::QueuedConnection);
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

QMenu* CMainFrame::PopupMenu(int index) const {
    if (index < 0 || index >= static_cast<int>(m_popups.size())) return nullptr;
    return m_popups[static_cast<size_t>(index)];
}

void CMainFrame::SetAppTarget(CRoutedTarget* app) {
    m_pApp = app;
    BuildAccelerators();
}

void CMainFrame::BuildAccelerators() {
    qDeleteAll(m_shortcuts);
    m_shortcuts.clear();
    // Only keys whose command the frame or the application runs are bound. The
    // rest of the table (Save, Print, the editing keys, the pane keys) stays
    // with the focused control, so Ctrl+C and Ctrl+V keep working in the edit
    // fields and no key can reach a command that would write a file.
    for (const tx::res::Accel& a : tx::res::kAccel128) {
        if (!HasCommand(a.id) && !(m_pApp != nullptr && m_pApp->HasCommand(a.id))) continue;
        auto* sc = new QShortcut(AccelKeys(a), this);
        m_shortcuts.push_back(sc);
        sc->setContext(Qt::WindowShortcut);
        const uint32_t id = a.id;
        connect(sc, &QShortcut::activated, this, [this, id] { RouteCommand(id); });
    }
    // Keys beyond the table run their commands wherever those live; the
    // command's state decides, as for a click on its item.
    for (const tx::res::Accel& a : tx::res::kAccelAdded) {
        auto* sc = new QShortcut(AccelKeys(a), this);
        m_shortcuts.push_back(sc);
        sc->setContext(Qt::WindowShortcut);
        const uint32_t id = a.id;
        connect(sc, &QShortcut::activated, this, [this, id] { RouteCommand(id); });
    }
}

void CMainFrame::BuildToolBar() {
    m_pToolBar = new QToolBar(QStringLiteral("Toolbar"), this);
    m_pToolBar->setObjectName(QStringLiteral("ToolBar"));
    m_pToolBar->setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
    m_pToolBar->setFloatable(true);
    m_pToolBar->setMovable(true);
    m_pToolBar->setIconSize(QSize(16, 15));
    const std::vector<QIcon> icons = ToolbarIcons();
    size_t image = 0;
    for (uint32_t id : tx::res::kToolbar128) {
        if (id == 0) {
            m_pToolBar->addSeparator();
            continue;
        }
        QAction* action = CommandAction(id);
        if (action == nullptr) action = MakeAction(id, "");
        if (image < icons.size()) action->setIcon(icons[image]);
        ++image;
        m_pToolBar->addAction(action);
    }
    addToolBar(Qt::TopToolBarArea, m_pToolBar);
    // The button that shows the tools a narrow window cannot.
    if (auto* more = m_pToolBar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"))) {
        more->setAccessibleName(QStringLiteral("More Tools"));
    }
    // The idle-time update runs only while the toolbar is shown.
    connect(m_pToolBar, &QToolBar::visibilityChanged, this, [this](bool visible) {
        if (m_bViewDestroyed) return;
        if (visible)
            m_idleTimer.start();
        else
            m_idleTimer.stop();
    });
}

void CMainFrame::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setSizeGripEnabled(false);
    for (uint32_t id : tx::res::kIndicators) {
        if (id == tx::res::ID_SEPARATOR) {
            // A normal widget: a command's prompt covers it while shown, and the
            // idle text comes back when the prompt goes.
            m_pMessagePane =
                new QLabel(ResString(tx::res::LoadString(tx::res::AFX_IDS_IDLEMESSAGE)), bar);
            m_pMessagePane->setObjectName(QStringLiteral("MessagePane"));
            bar->addWidget(m_pMessagePane, 1);
            continue;
        }
        auto* pane = new QLabel(ResString(tx::res::LoadString(id)), bar);
        pane->setAlignment(Qt::AlignCenter);
        pane->setFrameShape(QFrame::Panel);
        pane->setFrameShadow(QFrame::Sunken);
        pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(pane->text()) + 8);
        pane->setEnabled(false);
        bar->addPermanentWidget(pane);
        m_indicators.emplace(id, pane);
    }
}

QLabel* CMainFrame::Indicator(uint32_t id) const {
    auto it = m_indicators.find(id);
    return it == m_indicators.end() ? nullptr : it->second;
}

void CMainFrame::UpdateIndicators() {
    const std::optional<KeyIndicatorState> state = ReadKeyIndicators();
    if (!state) {
        // The display cannot tell: the indicators stay dim and nobody polls.
        m_indicatorTimer.stop();
        return;
    }
    if (!m_indicatorTimer.isActive() && !m_bViewDestroyed) m_indicatorTimer.start();
    if (QLabel* l = Indicator(tx::res::ID_INDICATOR_CAPS)) l->setEnabled(state->caps);
    if (QLabel* l = Indicator(tx::res::ID_INDICATOR_NUM)) l->setEnabled(state->num);
    if (QLabel* l = Indicator(tx::res::ID_INDICATOR_SCRL)) l->setEnabled(state->scroll);
}

void CMainFrame::FitOuterSize() {
    QMargins frame;
    if (QWindow* w = windowHandle(); w != nullptr && isVisible()) frame = w->frameMargins();
    const QSize inner(kOuterWidth - frame.left() - frame.right(),
                      kOuterHeight - frame.top() - frame.bottom());
    if (minimumSize() != inner) setMinimumSize(inner);
    // Until someone gives the window a size of its own (the saved one, the
    // user), it keeps the start-up outer size as the frame becomes known.
    if (size() == m_provisionalSize && size() != inner && !isMaximized() && !isFullScreen()) {
        resize(inner);
        m_provisionalSize = inner;
    }
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    FitOuterSize();
}

void CMainFrame::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // A window manager tells the frame's size once it has framed the window,
    // which it usually does with a move.
    FitOuterSize();
}

QAction* CMainFrame::CommandAction(uint32_t id) const {
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

CCmdUI CMainFrame::QueryCommandState(uint32_t id) {
    CCmdUI ui(id);
    if (m_pViewTarget != nullptr && m_pViewTarget->OnCmdMsg(id, &ui) && ui.m_bHandled) return ui;
    ui = CCmdUI(id);
    if (OnCmdMsg(id, &ui) && ui.m_bHandled) return ui;
    ui = CCmdUI(id);
    if (m_pApp != nullptr && m_pApp->OnCmdMsg(id, &ui) && ui.m_bHandled) return ui;
    ui = CCmdUI(id);
    ui.Enable(HasCommand(id) || (m_pApp != nullptr && m_pApp->HasCommand(id)));
    return ui;
}

void CMainFrame::ApplyState(QAction* action) {
    const uint32_t id = action->data().toUInt();
    const CCmdUI ui = QueryCommandState(id);
    action->setEnabled(ui.m_bEnabled);
    if (action->isCheckable()) action->setChecked(ui.m_nCheck != 0);
}

void CMainFrame::UpdateToolbarUI() {
    if (m_pToolBar == nullptr) return;
    for (QAction* a : m_pToolBar->actions()) {
        if (!a->isSeparator()) ApplyState(a);
    }
}

bool CMainFrame::RouteCommand(uint32_t id) {
    // A command is carried out only if it is still available now: the item's
    // state may be older than the last change of the form or of the search.
    if (!QueryCommandState(id).m_bEnabled) {
        if (QAction* a = CommandAction(id)) ApplyState(a);
        return false;
    }
    bool done = false;
    if (m_pViewTarget != nullptr && m_pViewTarget->OnCmdMsg(id, nullptr))
        done = true;
    else if (OnCmdMsg(id, nullptr))
        done = true;
    else if (m_pApp != nullptr && m_pApp->OnCmdMsg(id, nullptr))
        done = true;
    // The command may have closed the window; the states are then no longer asked.
    if (!m_bViewDestroyed) {
        if (QAction* a = CommandAction(id)) ApplyState(a);
        UpdateToolbarUI();
    }
    return done;
}

bool CMainFrame::OnCmdMsg(uint32_t id, CCmdUI* pCmdUI) {
    return Dispatch<CMainFrame>(this, kFrameCommands, id, pCmdUI);
}

bool CMainFrame::HasCommand(uint32_t id) const {
    return HasEntry<CMainFrame>(kFrameCommands, id);
}

void CMainFrame::OnHelpContents() {
    m_pHelp->ShowContents();
}

void CMainFrame::OnAppExit() {
    close();
}

void CMainFrame::OnViewToolbar() {
    m_pToolBar->setVisible(m_pToolBar->isHidden());
}

void CMainFrame::OnUpdateViewToolbar(CCmdUI* pCmdUI) {
    pCmdUI->SetCheck(m_pToolBar->isHidden() ? 0 : 1);
}

void CMainFrame::OnViewStatusBar() {
    statusBar()->setVisible(statusBar()->isHidden());
}

void CMainFrame::OnUpdateViewStatusBar(CCmdUI* pCmdUI) {
    pCmdUI->SetCheck(statusBar()->isHidden() ? 0 : 1);
}

void CMainFrame::DestroyView() {
    if (m_bViewDestroyed) return;
    m_bViewDestroyed = true;
    m_idleTimer.stop();
    m_indicatorTimer.stop();
    if (m_onViewDestroy) m_onViewDestroy();
    // From here on nothing reaches the view.
    m_pViewTarget = nullptr;
    m_onViewDestroy = nullptr;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    DestroyView();
    if (m_pHelp != nullptr) m_pHelp->close();
    event->accept();
}
