// The whole window: start-up, New and Open, closing during a search.
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QRadioButton>
#include <QTimer>
#include <QToolBar>

#include "engine/SearchThread.h"
#include "window/MainV.h"
#include "window/ResultsModel.h"
#include "window/ResultsView.h"
#include "platform/NamedObjects.h"
#include "platform/profile/Profile.h"
#include "shell/app/CMainFrame.h"
#include "shell/app/CTXApp.h"
#include "shell/app/tests/TestEnv.h"

namespace {

// The test main points `XDG_CONFIG_HOME` at a temporary directory before anything runs, so this
// path lies there and not among the user's settings.
QString ProfilePath() {
    return QString::fromStdString(Profile::DefaultPath());
}

// Replaces the whole file. Call it before `InitInstance`, or before a command that reloads the
// form, for the text to have an effect.
void WriteProfile(const QByteArray& text) {
    QFile f(ProfilePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A file that cannot be opened reads as empty, so comparing with known content also catches a file
// that has disappeared.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Answers the next file dialog with `path` (or cancels it when empty).
void AnswerFileDialog(const QString& path) {
    // Must be called before the dialog is opened: opening it blocks the caller, and the timer then
    // fires inside the dialog's own event loop. If it fires too early, it queues itself again.
    QTimer::singleShot(0, [path] {
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dlg == nullptr) {
            AnswerFileDialog(path);  // not up yet
            return;
        }
        if (path.isEmpty()) {
            dlg->reject();
            return;
        }
        dlg->selectFile(path);
        // `accept` is protected in `QFileDialog`, so it is invoked by name through the
        // meta-object.
        QMetaObject::invokeMethod(dlg, "accept");
    });
}

}  // namespace

class CTXAppTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test runs this before each test function. All of them share one profile path, and a
    // closed window writes to it, so a leftover would change the next start.
    void init() { QFile::remove(ProfilePath()); }

    void startsFromTheProfileAndCtrlNReloadsIt() {
        WriteProfile(
            "[TX]\nOPT_N=1\nOPT_C=0\nDIR_0=/srv/data/*.log\nSEARCH_0=needle\nSEARCH_1=pin\n");
        CTXApp app;
        QVERIFY(app.InitInstance());
        CMainFrame* frame = app.MainFrame();
        MainV* view = app.View();
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        QCOMPARE(frame->centralWidget(), view);
        QCOMPARE(frame->windowTitle(), QStringLiteral("Trawlex - 1.2"));
        QCOMPARE(view->m_wndDirCombo->currentText(), QStringLiteral("/srv/data/*.log"));
        QVERIFY(view->m_radN->isChecked());

        // Changes of this run are dropped: the profile is only written at exit.
        view->m_wndDirCombo->setEditText("/elsewhere");
        view->m_radC->click();
        frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame));
        QTest::keyClick(view->m_wndSearchCombo, Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(view->m_wndDirCombo->currentText(), QStringLiteral("/srv/data/*.log"));
        // The profile names only two searches, yet the list has five entries. A reload that
        // appended to the old list instead of replacing it would give more.
        QCOMPARE(view->m_wndSearchCombo->count(), 5);
        QCOMPARE(view->m_wndSearchCombo->itemText(1), QStringLiteral("pin"));
        QVERIFY(view->m_radN->isChecked());
        QVERIFY(!view->m_radC->isChecked());
        QCOMPARE(frame->windowTitle(), QStringLiteral("Trawlex - 1.2"));
    }

    void aboutOpensModallyFromMenuAndToolbar() {
        CTXApp app;
        app.InitInstance();
        CMainFrame* frame = app.MainFrame();
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        QAction* about = frame->CommandAction(tx::ui::ID_APP_ABOUT);
        // Menu and toolbar share one action, so triggering it once covers both places.
        QVERIFY(about->associatedObjects().contains(frame->ToolBar()));
        QVERIFY(about->associatedObjects().contains(frame->PopupMenu(3)));
        QString caption;
        // Queued before `trigger`, which does not return while the box is open. The timer fires in
        // the box's event loop, notes the caption and closes it. With no box, `caption` stays
        // empty and the comparison fails.
        QTimer::singleShot(0, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                caption = box->windowTitle();
                box->close();
            }
        });
        about->trigger();
        QCOMPARE(caption, QStringLiteral("About Trawlex"));
    }

    void ctrlOReadsAndWritesNothingOfTheChosenFile() {
        QTemporaryDir dir;
        const QString chosen = dir.filePath("notes.txt");
        {
            // The inner block closes the file, so its content is written out before the
            // modification time is read.
            QFile f(chosen);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me\n");
        }
        const QDateTime mtime = QFileInfo(chosen).lastModified();
        // Gives the form a value to fall back to: "/srv" in the field means it was reloaded,
        // "/typed" means it was left alone.
        WriteProfile("[TX]\nDIR_0=/srv\n");

        CTXApp app;
        app.InitInstance();
        CMainFrame* frame = app.MainFrame();
        MainV* view = app.View();
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        const QString title = frame->windowTitle();
        view->m_wndDirCombo->setEditText("/typed");

        // Cancelling the question changes nothing.
        AnswerFileDialog(QString());
        frame->RouteCommand(tx::ui::ID_FILE_OPEN);
        QCOMPARE(view->m_wndDirCombo->currentText(), QStringLiteral("/typed"));

        // The answer is queued before the key press, since the press itself leads into the
        // blocking dialog.
        AnswerFileDialog(chosen);
        frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame));
        QTest::keyClick(view->m_wndDirCombo, Qt::Key_O, Qt::ControlModifier);
        // Choosing a file has the effect of File New: the form is loaded from the profile again.
        // The unchanged title below shows that the chosen name is not taken over.
        QCOMPARE(view->m_wndDirCombo->currentText(), QStringLiteral("/srv"));
        QCOMPARE(frame->windowTitle(), title);
        QCOMPARE(ReadFile(chosen), QByteArray("keep me\n"));
        QCOMPARE(QFileInfo(chosen).lastModified(), mtime);
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"notes.txt"});

        // Save Results has no rows to write and Print is bound to nothing: no
        // file is written.
        QTest::keyClick(view->m_wndDirCombo, Qt::Key_S, Qt::ControlModifier);
        QTest::keyClick(view->m_wndDirCombo, Qt::Key_P, Qt::ControlModifier);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(ReadFile(chosen), QByteArray("keep me\n"));
    }

    // Size and place come back from [Window]; the TX section keeps exactly its
    // keys, and a size below the start-up size is not taken.
    void sizeAndPlaceComeBackFromTheWindowSection() {
        {
            CTXApp app;
            app.InitInstance();
            CMainFrame* frame = app.MainFrame();
            QVERIFY(QTest::qWaitForWindowExposed(frame));
            frame->resize(700, 600);
            frame->move(40, 30);
            // A window system may carry out a move later, so the position is polled before
            // closing; otherwise an old place could be saved.
            QTRY_COMPARE(frame->pos(), QPoint(40, 30));
            // Closing is what writes the profile, so it must happen before the `Profile` below
            // reads it.
            frame->close();
        }
        Profile profile;
        QCOMPARE(profile.GetProfileInt("Window", "WIDTH", 0), 700);
        QCOMPARE(profile.GetProfileInt("Window", "HEIGHT", 0), 600);
        QCOMPARE(profile.GetProfileInt("Window", "LEFT", 0), 40);
        QCOMPARE(profile.GetProfileInt("Window", "TOP", 0), 30);
        // The default of -1 tells a stored 0 from a key that was never written.
        QCOMPARE(profile.GetProfileInt("Window", "MAXIMIZED", -1), 0);
        const QList<QByteArray> lines = ReadFile(ProfilePath()).split('\n');
        QCOMPARE(lines.value(0), QByteArray("[TX]"));
        // With the section header at index 0, index 19 means that exactly 19 lines follow it up to
        // the last search entry. A key added to the section would shift this.
        QCOMPARE(lines.value(19), QByteArray("SEARCH_4="));
        QVERIFY(lines.indexOf("[Window]") > 19);
        {
            CTXApp app;
            app.InitInstance();
            QVERIFY(QTest::qWaitForWindowExposed(app.MainFrame()));
            QCOMPARE(app.MainFrame()->size(), QSize(700, 600));
            QCOMPARE(app.MainFrame()->pos(), QPoint(40, 30));
            // The list has the room.
            QVERIFY(app.View()->m_wndResultsView->width() > 500);
            app.MainFrame()->close();
        }
        {
            // Maximized comes back maximized, and keeps the size to return to.
            WriteProfile("[Window]\nWIDTH=700\nHEIGHT=600\nMAXIMIZED=1\n");
            CTXApp app;
            app.InitInstance();
            QVERIFY(QTest::qWaitForWindowExposed(app.MainFrame()));
            QTRY_VERIFY(app.MainFrame()->isMaximized());
            app.MainFrame()->close();
            QCOMPARE(Profile().GetProfileInt("Window", "MAXIMIZED", 0), 1);
            // The width saved while maximized is still 700, the size to return to, and not the
            // width of the maximized window.
            QCOMPARE(Profile().GetProfileInt("Window", "WIDTH", 0), 700);
        }
        WriteProfile("[Window]\nWIDTH=100\nHEIGHT=100\n");
        CTXApp app;
        app.InitInstance();
        QVERIFY(QTest::qWaitForWindowExposed(app.MainFrame()));
        QCOMPARE(app.MainFrame()->frameGeometry().size(), QSize(390, 450));
    }

    // The window's own commands reach the form through the frame's route.
    void theNewMenuItemsAreOfferedWhenTheyCanRun() {
        CTXApp app;
        app.InitInstance();
        CMainFrame* frame = app.MainFrame();
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        frame->PopupMenu(0)->aboutToShow();
        frame->PopupMenu(2)->aboutToShow();
        QVERIFY(!frame->CommandAction(tx::ui::ID_SAVE_RESULTS)->isEnabled());  // no rows
        QVERIFY(frame->CommandAction(tx::ui::ID_FULL_PATHS)->isEnabled());
        QVERIFY(frame->CommandAction(tx::ui::ID_FULL_PATHS)->isCheckable());
        QVERIFY(frame->CommandAction(tx::ui::ID_EDITOR_COMMAND)->isEnabled());
        QVERIFY(frame->CommandAction(tx::ui::ID_SKIPPED_FILES)->isEnabled());  // also when empty
        QVERIFY(!frame->CommandAction(tx::ui::ID_SKIPPED_FILES)->isCheckable());
        QVERIFY(frame->RouteCommand(tx::ui::ID_FULL_PATHS));
        // Item states are refreshed when the menu is about to show, so the signal is sent once
        // more before the check mark is read.
        frame->PopupMenu(2)->aboutToShow();
        QVERIFY(frame->CommandAction(tx::ui::ID_FULL_PATHS)->isChecked());
    }

    void theApplicationIsNamedTrawlex() {
        CTXApp::NameApplication();
        QAccessibleInterface* root = QAccessible::queryAccessibleInterface(qApp);
        QCOMPARE(root->text(QAccessible::Name), QStringLiteral("Trawlex"));
    }

    void closingDuringASearchCancelsWaitsThenSaves() {
        // Enough matching lines that the search is still running when the
        // window closes.
        QTemporaryDir corpus;
        // The corpus is 40 files of 20000 matching lines, 800000 possible rows in all. The row
        // count at the end must stay below that.
        QByteArray lines;
        for (int i = 0; i < 20000; ++i)
            lines += "a line with the needle in it, number " + QByteArray::number(i) + "\n";
        for (int f = 0; f < 40; ++f) {
            QFile file(corpus.filePath(QStringLiteral("f%1.txt").arg(f)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(lines);
        }
        WriteProfile("[TX]\nOPT_N=1\nOPT_C=0\n");
        const QString spec = corpus.path() + "/*.txt";

        // Held by pointer so that the application can be destroyed in the middle of the test and
        // the global view pointer checked afterwards.
        auto app = std::make_unique<CTXApp>();
        app->InitInstance();
        CMainFrame* frame = app->MainFrame();
        MainV* view = app->View();
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        view->m_wndDirCombo->setEditText(spec);
        view->m_wndSearchCombo->setEditText("needle");
        QVERIFY(frame->RouteCommand(tx::ui::ID_SEARCH));
        // The search runs on its own thread, and the named mutex shows that it has begun. Closing
        // earlier could miss the case under test.
        QTRY_VERIFY(tx::os::NamedMutex::Exists(kSearchRunningName));
        QTest::qWait(50);

        frame->close();
        // Checked at once, without polling: `close` itself has to wait for the thread. Neither the
        // mutex nor a set cancel event may be left behind.
        QVERIFY(!SearchThread::IsRunning());
        QVERIFY(!tx::os::NamedMutex::Exists(kSearchRunningName));
        QVERIFY(!tx::os::PollNamedEvent(kCancelSearchName));
        // Cut short, not run to its end.
        QVERIFY(view->Results()->rowCount() < 40 * 20000);

        Profile profile;
        // The fields are saved although the search was cut short, and they hold what was typed,
        // not what the profile had at the start.
        QCOMPARE(QString::fromStdString(profile.GetProfileString("TX", "DIR_0")), spec);
        QCOMPARE(profile.GetProfileString("TX", "SEARCH_0"), std::string("needle"));
        QCOMPARE(profile.GetProfileInt("TX", "OPT_N", -1), 1);

        app.reset();
        QVERIFY(g_pMainV.load() == nullptr);
    }
};

TX_GUI_TEST_MAIN(CTXAppTest)
#include "CTXAppTest.moc"
