// The frame around a stand-in view: size, menus, toolbar, status bar, keys,
// command routing, help and closing.
#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

#include "shell/app/CHelpWindow.h"
#include "shell/app/CMainFrame.h"
#include "shell/app/tests/TestEnv.h"

using tx::ui::CCmdUI;

namespace {

// A view with an edit field that binds Search (enabled while the field holds
// text) and, to show the order of the route, File New as well.
class StubView : public QWidget, public tx::ui::CCmdTarget {
  public:
    // The field is created as a child of the view, so it is deleted with the view and not
    // separately.
    StubView() {
        edit = new QLineEdit(this);
        auto* l = new QVBoxLayout(this);
        l->addWidget(edit);
    }
    // A null `pCmdUI` means "run this command", a non-null one asks for its state. Each call is
    // logged before any decision, so even an id the view turns down leaves a trace. Returning true
    // ends the route; returning false passes the id on to the next target.
    bool OnCmdMsg(uint32_t id, CCmdUI* pCmdUI) override {
        log.push_back(pCmdUI ? "query " + std::to_string(id) : "run " + std::to_string(id));
        if (id == tx::ui::ID_SEARCH) {
            if (pCmdUI) {
                // The answer is worked out afresh at every query: an empty field disables Search,
                // and "x" in the field enables it. `m_bHandled` marks the state as answered.
                pCmdUI->Enable(!edit->text().isEmpty());
                pCmdUI->m_bHandled = true;
            } else {
                ++searches;
            }
            return true;
        }
        // Only the run is claimed. A query for File New falls through to false, so this view has
        // no say in how the item looks.
        if (id == tx::ui::ID_FILE_NEW && pCmdUI == nullptr) {
            ++news;
            return true;
        }
        return false;
    }
    QLineEdit* edit;
    // One entry per call in order of arrival, "query " or "run " followed by the decimal id. The
    // closing test empties it and then expects it to stay empty.
    std::vector<std::string> log;
    // Counts runs only. State queries arrive at idle time as well and must not be mistaken for a
    // search.
    int searches = 0;
    int news = 0;
};

// Stands at the end of the command route, behind the view and the frame. What lands in `ran` is
// therefore what neither of those two claimed.
class StubApp : public CRoutedTarget {
  public:
    // Takes runs of the ids in `HasCommand` and declines everything else. A state query is
    // declined even for a listed id; the list itself says which commands exist here.
    bool OnCmdMsg(uint32_t id, CCmdUI* pCmdUI) override {
        if (HasCommand(id) && pCmdUI == nullptr) {
            ran.push_back(id);
            return true;
        }
        return false;
    }
    bool HasCommand(uint32_t id) const override {
        return id == tx::ui::ID_FILE_NEW || id == tx::ui::ID_FILE_OPEN ||
               id == tx::ui::ID_APP_ABOUT;
    }
    // Ids in the order they ran, with repeats kept, so a comparison with a one-element vector also
    // proves that nothing ran twice.
    std::vector<uint32_t> ran;
};

// `app` is declared before `frame` and so is destroyed after it: the pointer given to
// `SetAppTarget` stays valid for as long as the frame lives. Keep that order when adding members.
struct Fixture {
    Fixture() {
        // The same object goes in twice, once as the widget to show and once as the command
        // target. The fixture never deletes it, because the frame takes it over. The third
        // argument is the callback run when the window closes.
        view = new StubView;
        frame.SetView(view, view, [this] {
            // The view's controls must still be there.
            destroyedWithEdit = view->edit->isVisible() || view->edit != nullptr;
            ++destroys;
        });
        frame.SetAppTarget(&app);
        frame.show();
        // Waits until the window is really on display, since the tests read geometry and
        // visibility straight after construction.
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
    }
    StubApp app;
    CMainFrame frame;
    StubView* view = nullptr;
    int destroys = 0;
    bool destroyedWithEdit = false;
};

// Separators become "-", so a comparison checks the grouping as well as the items. The texts keep
// their "&", which pins the mnemonics too.
QStringList ItemTexts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

}  // namespace

class CMainFrameTest : public QObject {
    Q_OBJECT
  private slots:
    // Opens at its start-up outer size, can grow and be maximized, never
    // shrinks below it.
    void opensAtItsStartUpSizeGrowsAndNeverShrinks() {
        Fixture f;
        // 390 by 450 is the outer size, decorations included, hence `frameGeometry()`. The resize
        // further down goes through `size()`, which leaves the decorations out.
        QCOMPARE(f.frame.frameGeometry().size(), QSize(390, 450));
        QVERIFY(f.frame.windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(f.frame.windowFlags() & Qt::WindowMinimizeButtonHint);
        f.frame.resize(600, 700);
        QCOMPARE(f.frame.size(), QSize(600, 700));
        f.frame.resize(200, 200);
        // Polled, because the correction to the minimum may arrive only after `resize` has
        // returned.
        QTRY_COMPARE(f.frame.frameGeometry().size(), QSize(390, 450));
        f.frame.showMaximized();
        QTRY_VERIFY(f.frame.isMaximized());
    }

    void menusHoldEveryItemInOrderWithHelpLast() {
        Fixture f;
        QMenuBar* bar = f.frame.menuBar();
        QStringList titles;
        for (QAction* a : bar->actions()) titles << a->text();
        QCOMPARE(titles, QStringList({"&File", "&Edit", "&View", "&Help"}));
        QVERIFY(bar->cornerWidget(Qt::TopRightCorner) == nullptr);

        QCOMPARE(ItemTexts(f.frame.PopupMenu(0)),
                 QStringList({"&Search", "&Cancel Search", "-", "Save &Results...", "-", "E&xit"}));
        QCOMPARE(ItemTexts(f.frame.PopupMenu(1)),
                 QStringList({"&Replace...", "Replace &Checked", "&Undo Replace"}));
        QCOMPARE(
            ItemTexts(f.frame.PopupMenu(2)),
            QStringList({"&Toolbar", "&Status Bar", "-", "Always On Top", "-", "&Full Paths",
                         "&Group by File", "&Preview", "&Editor Command...", "S&kipped Files..."}));
        QCOMPARE(ItemTexts(f.frame.PopupMenu(3)), QStringList({"&Contents", "&About Trawlex..."}));
        // Ties the two ways of counting together: popup index 3 is the same menu as the fourth
        // title in the bar.
        QCOMPARE(f.frame.PopupMenu(3)->menuAction(), bar->actions().at(3));

        // Each item that has a key shows it.
        auto keys = [](QMenu* menu) {
            // Separators are skipped here, so File's six entries give four keys. An item without a
            // shortcut gives an empty string, as Replace Checked does in the middle of the Edit
            // list.
            QStringList out;
            for (QAction* a : menu->actions()) {
                if (!a->isSeparator()) out << a->shortcut().toString();
            }
            return out;
        };
        QCOMPARE(keys(f.frame.PopupMenu(0)), QStringList({"Return", "Esc", "Ctrl+S", "Ctrl+Q"}));
        QCOMPARE(keys(f.frame.PopupMenu(1)), QStringList({"Ctrl+H", "", "Ctrl+Alt+Z"}));
        QCOMPARE(keys(f.frame.PopupMenu(3)), QStringList({"F1", ""}));
    }

    // A screen reader finds Help in the menu bar with its two items, and the
    // arrow keys reach it from File.
    void helpIsInTheAccessibleMenuBarAndReachedByArrows() {
        Fixture f;
        QMenuBar* bar = f.frame.menuBar();
        // Goes through the accessibility interface instead of the actions, so it sees what a
        // screen reader gets: "File" without the mnemonic's "&".
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bar);
        QStringList menus;
        for (int i = 0; i < iface->childCount(); ++i)
            menus << iface->child(i)->text(QAccessible::Name);
        QCOMPARE(menus, (QStringList{"File", "Edit", "View", "Help"}));
        QAccessibleInterface* help = iface->child(3);
        QCOMPARE(help->role(), QAccessible::MenuItem);

        f.frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.frame));
        QMenu* file = f.frame.PopupMenu(0);
        bar->setActiveAction(file->menuAction());
        QVERIFY(QTest::qWaitForWindowExposed(file));
        // File is the first menu, so Left has to wrap round to the last one. If Help sat outside
        // the bar's own actions, the wrap would end at View.
        QTest::keyClick(file, Qt::Key_Left);
        QTRY_COMPARE(bar->activeAction(), f.frame.PopupMenu(3)->menuAction());
        QStringList items;
        QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(f.frame.PopupMenu(3));
        for (int i = 0; i < menu->childCount(); ++i)
            items << menu->child(i)->text(QAccessible::Name);
        QCOMPARE(items, (QStringList{"Contents", "About Trawlex..."}));
        // The arrow key left this popup open; it is closed before the fixture and its frame go
        // away.
        f.frame.PopupMenu(3)->close();
    }

    void ctrlQExits() {
        Fixture f;
        f.frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.frame));
        // The key goes to the edit field, not to the frame, which shows that the shortcut also
        // works while a child has the focus.
        QTest::keyClick(f.view->edit, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(f.destroys, 1);
        QVERIFY(!f.frame.isVisible());
    }

    void toolbarDocksTopOrBottomOnlyAndFloats() {
        Fixture f;
        QToolBar* tb = f.frame.ToolBar();
        QCOMPARE(tb->allowedAreas(), Qt::TopToolBarArea | Qt::BottomToolBarArea);
        QVERIFY(!tb->isAreaAllowed(Qt::LeftToolBarArea));
        QVERIFY(!tb->isAreaAllowed(Qt::RightToolBarArea));
        QVERIFY(tb->isFloatable());
        QVERIFY(tb->isMovable());
        QCOMPARE(f.frame.toolBarArea(tb), Qt::TopToolBarArea);

        // Seven positions: five buttons and two gaps, tips after the line feed.
        const QList<QAction*> acts = tb->actions();
        QCOMPARE(acts.size(), 7);
        // The expected bar from left to right. Id 0 stands for a gap, and for the other rows the
        // id must equal the number stored in the action's `data()`.
        const struct {
            uint32_t id;
            const char* tip;
        } buttons[] = {{tx::ui::ID_SEARCH, "Search"},
                       {tx::ui::ID_CANCEL_SEARCH, "Cancel"},
                       {0, nullptr},
                       {tx::ui::ID_ALWAYS_ON_TOP, "Topmost"},
                       {0, nullptr},
                       {tx::ui::ID_APP_ABOUT, "About"},
                       {tx::ui::ID_HELP_CONTENTS, "Help"}};
        for (int i = 0; i < 7; ++i) {
            if (buttons[i].id == 0) {
                QVERIFY(acts[i]->isSeparator());
                continue;
            }
            QCOMPARE(acts[i]->data().toUInt(), buttons[i].id);
            QCOMPARE(acts[i]->toolTip(), QString::fromLatin1(buttons[i].tip));
            const QImage img = acts[i]->icon().pixmap(16, 15).toImage();
            QVERIFY2(!img.isNull(), buttons[i].tip);
        }
        // Each button has an image of its own.
        QVERIFY(acts[0]->icon().pixmap(16, 15).toImage() !=
                acts[1]->icon().pixmap(16, 15).toImage());

        // A screen reader hears a name for every child of the bar, the button
        // for what does not fit included.
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(tb);
        for (int i = 0; i < bar->childCount(); ++i) {
            QAccessibleInterface* child = bar->child(i);
            // Gaps carry no meaning to read out and are the only children allowed to have no name.
            if (child->object()->inherits("QToolBarSeparator")) continue;
            QVERIFY2(!child->text(QAccessible::Name).isEmpty(), qPrintable(QString::number(i)));
        }

        // Adding a bar the window already holds moves it, so this is a re-dock and not a second
        // toolbar.
        f.frame.addToolBar(Qt::BottomToolBarArea, tb);
        QCOMPARE(f.frame.toolBarArea(tb), Qt::BottomToolBarArea);
    }

    void statusBarShowsPromptWhileItemHighlightedElseReady() {
        Fixture f;
        QLabel* pane = f.frame.MessagePane();
        QCOMPARE(pane->text(), QStringLiteral("Ready"));
        QVERIFY(pane->isVisible());
        // The indicators are looked up by number, and all three must exist before their texts are
        // read through the pointer.
        for (uint32_t id : {59137u, 59138u, 59139u}) QVERIFY(f.frame.Indicator(id));
        QCOMPARE(f.frame.Indicator(59137)->text(), QStringLiteral("CAP"));
        QCOMPARE(f.frame.Indicator(59139)->text(), QStringLiteral("SCRL"));

        QMenu* file = f.frame.PopupMenu(0);
        f.frame.menuBar()->setActiveAction(file->menuAction());
        QVERIFY(QTest::qWaitForWindowExposed(file));
        // Separators count in `actions()`: Search 0, Cancel Search 1, gap 2, Save Results 3, gap
        // 4, so index 5 is Exit.
        file->setActiveAction(file->actions().at(5));
        QCOMPARE(f.frame.statusBar()->currentMessage(),
                 QStringLiteral("Quit the application; prompts to save documents"));
        // A temporary message hides the status bar's normal widgets. The pane keeps its "Ready"
        // text and comes back once the message is cleared.
        QVERIFY(!pane->isVisible());
        // Cancel Search is disabled here, and still has its prompt.
        QAction* cancel = file->actions().at(1);
        QVERIFY(!cancel->isEnabled());
        // Uses the pointer, as a user would, because a disabled item cannot be chosen but can
        // still be rested on.
        QTest::mouseMove(file, file->actionGeometry(cancel).center());
        QTRY_COMPARE(f.frame.statusBar()->currentMessage(),
                     QStringLiteral("Cancel current seach thread."));
        file->close();
        QTRY_VERIFY(f.frame.statusBar()->currentMessage().isEmpty());
        QTRY_VERIFY(pane->isVisible());

        // Resting on a toolbar button shows the same prompt.
        QWidget* button =
            f.frame.ToolBar()->widgetForAction(f.frame.CommandAction(tx::ui::ID_ALWAYS_ON_TOP));
        // Enter and Leave are sent straight to the button, so the result does not depend on where
        // the pointer happens to be.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(button, &enter);
        QCOMPARE(f.frame.statusBar()->currentMessage(),
                 QStringLiteral("Always keep this window topmost."));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        QVERIFY(f.frame.statusBar()->currentMessage().isEmpty());
    }

    void commandsRouteViewThenFrameThenAppAndOnlyWhenEnabled() {
        Fixture f;
        // The view binds File New, so the application never sees it.
        QVERIFY(f.frame.RouteCommand(tx::ui::ID_FILE_NEW));
        QCOMPARE(f.view->news, 1);
        QVERIFY(f.app.ran.empty());
        QVERIFY(f.frame.RouteCommand(tx::ui::ID_FILE_OPEN));
        QCOMPARE(f.app.ran, std::vector<uint32_t>{tx::ui::ID_FILE_OPEN});

        // Search is disabled while the view says so: neither item nor key runs it.
        f.frame.PopupMenu(0)->aboutToShow();
        QAction* search = f.frame.CommandAction(tx::ui::ID_SEARCH);
        QVERIFY(!search->isEnabled());
        // The view would accept a run of Search, so false here shows that the state is asked
        // first. Had the run reached the view, `searches` would be 1.
        QVERIFY(!f.frame.RouteCommand(tx::ui::ID_SEARCH));
        QCOMPARE(f.view->searches, 0);
        f.view->edit->setText("x");
        QTRY_VERIFY(search->isEnabled());  // the idle-time update
        // `trigger` does nothing on a disabled action, so the wait for the enabled state has to
        // come first.
        search->trigger();
        QCOMPARE(f.view->searches, 1);

        // Nobody binds Cancel Search here: disabled. The toolbar toggle is
        // the frame's, with a check mark that follows the bar.
        QVERIFY(!f.frame.QueryCommandState(tx::ui::ID_CANCEL_SEARCH).m_bEnabled);
        QAction* toggle = f.frame.CommandAction(tx::ui::ID_VIEW_TOOLBAR);
        f.frame.PopupMenu(2)->aboutToShow();
        QVERIFY(toggle->isChecked());
        toggle->trigger();
        // `isHidden` tells whether the bar itself was hidden, whatever the state of the window
        // around it.
        QVERIFY(f.frame.ToolBar()->isHidden());
        QVERIFY(!toggle->isChecked());
        // This time the command is routed directly and the menu item is not touched, yet its check
        // mark must change too.
        f.frame.RouteCommand(tx::ui::ID_VIEW_STATUS_BAR);
        QVERIFY(f.frame.statusBar()->isHidden());
        QVERIFY(!f.frame.CommandAction(tx::ui::ID_VIEW_STATUS_BAR)->isChecked());
    }

    void keysOfTheTable() {
        Fixture f;
        f.frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.frame));

        QTest::keyClick(&f.frame, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(f.app.ran, std::vector<uint32_t>{tx::ui::ID_FILE_OPEN});
        QTest::keyClick(&f.frame, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(f.view->news, 1);

        // Editing keys stay with the focused field; Save and Print do nothing.
        f.view->edit->setFocus();
        f.view->edit->setText("copied text");
        f.view->edit->selectAll();
        // Emptied first, so that text left by something else cannot make the copy check pass.
        QApplication::clipboard()->clear();
        QTest::keyClick(f.view->edit, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("copied text"));
        f.view->edit->clear();
        QTest::keyClick(f.view->edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.view->edit->text(), QStringLiteral("copied text"));
        for (auto key : {Qt::Key_S, Qt::Key_P})
            QTest::keyClick(f.view->edit, key, Qt::ControlModifier);
        QTest::keyClick(f.view->edit, Qt::Key_F6);
        // The one entry is the earlier Ctrl+O: none of the keys pressed since has reached the
        // application.
        QCOMPARE(f.app.ran.size(), size_t{1});
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        // F1 opens the help contents.
        QTest::keyClick(f.view->edit, Qt::Key_F1);
        QVERIFY(f.frame.HelpWindow()->isVisible());
    }

    void helpShowsTheHelpFileOrSaysItIsMissing() {
        Fixture f;
        f.frame.CommandAction(tx::ui::ID_HELP_CONTENTS)->trigger();
        CHelpWindow* help = f.frame.HelpWindow();
        QVERIFY(help->isVisible());
        QVERIFY(help->HelpFile().endsWith("TX.HLP"));
        const QString text = help->Browser()->toPlainText();
        for (const char* word : {"SubDir", "OPT_I", "trawlex.ini", "Always On Top", "F1"})
            QVERIFY2(text.contains(QLatin1String(word)), word);
        // Closed first, so the visibility check after `ShowContents` proves that the call brings
        // the window back.
        help->close();

        // The argument is the list of places to look in. With its single path absent, the window
        // still opens, reports no help file and shows a message in place of the text.
        help->ShowContents({QStringLiteral("/nonexistent/TX.HLP")});
        QVERIFY(help->isVisible());
        QVERIFY(help->HelpFile().isEmpty());
        QVERIFY(help->Browser()->toPlainText().contains("was not found"));
    }

    void closingRunsTheViewsDestroyOnceAndNothingAfter() {
        Fixture f;
        // A `QPointer` turns null when its object is deleted, so it can tell whether the view
        // outlived the close; a raw pointer could not.
        QPointer<StubView> view = f.view;
        f.frame.close();
        QCOMPARE(f.destroys, 1);
        QVERIFY(f.destroyedWithEdit);
        QVERIFY(view);  // the view itself goes with the frame
        // From here on, an entry in the log can only come from a call made after the close.
        f.view->log.clear();
        QTest::qWait(300);  // longer than the idle-time update
        // The view logs before it decides, so an empty log means that even an explicit command no
        // longer gets as far as the view.
        f.frame.RouteCommand(tx::ui::ID_SEARCH);
        QVERIFY(f.view->log.empty());
        f.frame.close();
        QCOMPARE(f.destroys, 1);
    }

    void captionFollowsTheDocumentTitle() {
        Fixture f;
        QCOMPARE(f.frame.windowTitle(), QStringLiteral("Trawlex"));
        tx::ui::CDocument doc;
        f.frame.SetDocument(&doc);
        // The document is attached before its title is set, so the caption has to follow the
        // change: "Trawlex" becomes "Trawlex - 1.2".
        doc.SetTitle("1.2");
        QCOMPARE(f.frame.windowTitle(), QStringLiteral("Trawlex - 1.2"));
        // `doc` is declared after the fixture and is destroyed before it. Detaching it keeps the
        // frame from holding a pointer to a dead document.
        f.frame.SetDocument(nullptr);
        QVERIFY(!f.frame.windowIcon().isNull());
    }
};

TX_GUI_TEST_MAIN(CMainFrameTest)
#include "CMainFrameTest.moc"
