// The search form driven through its real widgets and its command table, with
// real searches on small trees and on large generated files.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "FormTestSupport.h"
#include "platform/NamedObjects.h"
#include "window/WindowMessageBox.h"

using tx::ui::ID_ALWAYS_ON_TOP;
using tx::ui::ID_CANCEL_SEARCH;
using tx::ui::ID_SEARCH;

namespace {

// Lines long enough to take a while, every one of them a hit.
constexpr int kLongLines = 400000;

}  // namespace

class MainVTest : public QObject {
    Q_OBJECT
  public:
    explicit MainVTest(TestEnvironment& environment) : m_env(environment) {}

  private:
    TestEnvironment& m_env;
    QTemporaryDir m_tree;
    RecordedBoxes m_boxes;
    std::unique_ptr<MainV> m_form;

    QString Path(const QString& relative) const { return m_tree.filePath(relative); }

    QRadioButton* Layout(const QString& name) const {
        return m_form->findChild<QRadioButton*>(name);
    }

    // Types both fields and runs Search as the menu would: only when offered.
    void Search(const QString& dirSpec, const QString& text) {
        Type(m_form->m_wndDirCombo, dirSpec);
        Type(m_form->m_wndSearchCombo, text);
        QVERIFY(Enabled(*m_form, ID_SEARCH));
        QVERIFY(m_form->OnCmdMsg(ID_SEARCH, nullptr));
    }

    QStringList Rows() const {
        QStringList rows;
        const ResultsModel& model = *m_form->Results();
        for (int row = 0; row < model.StoredRows(); ++row) {
            QStringList cells;
            for (int sub = 0; sub < 4; ++sub) cells << QString::fromStdString(model.Cell(row, sub));
            rows << cells.join('|');
        }
        return rows;
    }

    QList<int> Widths() const {
        QList<int> widths;
        for (int c = 0; c < m_form->Results()->columnCount(); ++c) {
            widths << m_form->m_wndResultsView->columnWidth(c);
        }
        return widths;
    }

  private slots:
    void initTestCase() {
        m_boxes.Install();
        // a.txt has the string at lines 2, 5 and 9; b.txt at line 1; c.dat is
        // filtered out by the pattern.
        WriteFile(Path("small/a.txt"), "x\nfoo\nx\nx\nfoo\nx\nx\nx\nfoo\n");
        WriteFile(Path("small/b.txt"), "foo here\n");
        WriteFile(Path("small/c.dat"), "foo\n");
        WriteFile(Path("long/long.txt"), Lines("foo and then some more text", kLongLines));
        WriteFile(Path("case/case.txt"), Lines("ABC upper", 100000) + Lines("abc lower", 100000));
    }

    void init() {
        QFile::remove(m_env.ProfilePath());
        m_form = StartForm();
        QVERIFY(m_form);
    }

    void cleanup() {
        m_form.reset();
        QVERIFY(!SearchThread::IsRunning());
        QVERIFY(!tx::os::NamedMutex::Exists(kSearchRunningName));
        QVERIFY(!tx::os::PollNamedEvent(kCancelSearchName));
        QCOMPARE(m_boxes.Take().size(), size_t{0});
    }

    void searchFillsTheListAsTheLayoutSays_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("N") << "N"
                           << QStringList{"a.txt|2|1|foo", "a.txt|5|2|foo", "a.txt|9|3|foo",
                                          "b.txt|1|1|foo here"}
                           << QList<int>{150, 30, 0, 200, 0};
        QTest::newRow("H") << "H"
                           << QStringList{"a.txt|2|1|foo", "a.txt|5|2|foo", "a.txt|9|3|foo",
                                          "b.txt|1|1|foo here"}
                           << QList<int>{0, 0, 0, 200, 0};
        QTest::newRow("C") << "C" << QStringList{"a.txt||3|", "b.txt||1|"}
                           << QList<int>{150, 0, 50, 0, 0};
        QTest::newRow("L") << "L" << QStringList{"a.txt||3|", "b.txt||1|"}
                           << QList<int>{150, 0, 0, 0, 0};
    }
    void searchFillsTheListAsTheLayoutSays() {
        QFETCH(QString, layout);
        QFETCH(QStringList, rows);
        QFETCH(QList<int>, widths);
        QCOMPARE(Widths(), (QList<int>{100, 50, 50, 200, 0}));
        QTest::mouseClick(Layout(layout), Qt::LeftButton);
        Search(Path("small/*.txt"), QStringLiteral("foo"));
        QVERIFY(WaitForSearchEnd(*m_form));
        QStringList got = Rows();
        got.sort();  // files come in the file system's order
        QCOMPARE(got, rows);
        // Pos is at least its layout's width: it also fits its header and
        // its widest number.
        QList<int> shown = Widths();
        QVERIFY(shown[1] >= widths[1]);
        if (widths[1] > 0) shown[1] = widths[1];
        QCOMPARE(shown, widths);
    }

    void searchNeedsBothFields_data() {
        QTest::addColumn<QString>("dirSpec");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("offered");
        QTest::newRow("both empty") << ""
                                    << "" << false;
        QTest::newRow("no string") << "/tmp"
                                   << "" << false;
        QTest::newRow("no spec") << ""
                                 << "foo" << false;
        QTest::newRow("spaces count") << "   "
                                      << " " << true;
        QTest::newRow("both filled") << "/tmp/*.c"
                                     << "foo" << true;
    }
    void searchNeedsBothFields() {
        QFETCH(QString, dirSpec);
        QFETCH(QString, text);
        QFETCH(bool, offered);
        Type(m_form->m_wndDirCombo, dirSpec);
        Type(m_form->m_wndSearchCombo, text);
        QCOMPARE(Enabled(*m_form, ID_SEARCH), offered);
        QVERIFY(!Enabled(*m_form, ID_CANCEL_SEARCH));
    }

    // The search is held up by the window's own queue while the test does not
    // run the event loop, so the cancel lands long before its end however
    // fast the machine reads; and only once a row is on its way, however
    // slowly a loaded machine starts the search.
    void cancelStopsALongSearchKeepsItsRowsAndTheNextSearchRuns() {
        QTest::mouseClick(Layout("N"), Qt::LeftButton);
        const uint64_t before = m_form->RowsSent();
        Search(Path("long/*.txt"), QStringLiteral("foo"));
        QVERIFY(WaitForMutex(true));
        QVERIFY(WaitForRowSent(*m_form, before));
        QVERIFY(!Enabled(*m_form, ID_SEARCH));
        QVERIFY(Enabled(*m_form, ID_CANCEL_SEARCH));
        QVERIFY(m_form->OnCmdMsg(ID_CANCEL_SEARCH, nullptr));
        QVERIFY(WaitForSearchEnd(*m_form));
        const int kept = m_form->Results()->rowCount();
        QVERIFY2(kept > 0 && kept < kLongLines, qPrintable(QString::number(kept)));
        QVERIFY(Enabled(*m_form, ID_SEARCH));
        QVERIFY(!Enabled(*m_form, ID_CANCEL_SEARCH));

        Search(Path("small/*.txt"), QStringLiteral("foo"));
        QVERIFY(WaitForSearchEnd(*m_form));
        QCOMPARE(m_form->Results()->rowCount(), 4);
    }

    // New during a search: the columns are rebuilt at once, whatever rows are
    // still on their way, and the search goes on under the reloaded layout.
    void aReloadDuringASearchRebuildsTheColumns() {
        QTest::mouseClick(Layout("N"), Qt::LeftButton);
        Search(Path("long/*.txt"), QStringLiteral("foo"));
        QVERIFY(WaitForMutex(true));
        m_form->OnInitialUpdate();
        QCOMPARE(Widths(), (QList<int>{100, 50, 50, 200, 0}));
        QVERIFY(m_form->m_radC->isChecked());
        QVERIFY(WaitForSearchEnd(*m_form));
        QCOMPARE(Widths(), (QList<int>{150, 0, 50, 0, 0}));
        QCOMPARE(m_form->Results()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QStringLiteral("Line"));
    }

    // Typed text reaches the engine as UTF-8, and what it finds is shown so.
    void typedTextIsSearchedAndShownAsUtf8() {
        WriteFile(Path(QString::fromUtf8("utf8/\xc3\xa9t\xc3\xa9.txt")),
                  "un caf\xc3\xa9 noir\nx\n");
        QTest::mouseClick(Layout("N"), Qt::LeftButton);
        Search(Path("utf8/*.txt"), QString::fromUtf8("caf\xc3\xa9"));
        QVERIFY(WaitForSearchEnd(*m_form));
        const ResultsModel& model = *m_form->Results();
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(),
                 QString::fromUtf8("\xc3\xa9t\xc3\xa9.txt"));
        QCOMPARE(model.data(model.index(0, 3), Qt::DisplayRole).toString(),
                 QString::fromUtf8("un caf\xc3\xa9 noir"));
    }

    void tabVisitsTheControlsInTemplateOrder() {
        QApplication::setActiveWindow(m_form.get());
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        m_form->m_wndDirCombo->setFocus();
        // The layout buttons are one stop: the checked one (C at a first start).
        const QList<QWidget*> expected{m_form->m_wndSearchCombo,
                                       m_form->m_wndBrowse,
                                       m_form->m_chkSubDir,
                                       m_form->m_chkIgnoreFiles,
                                       m_form->m_radC,
                                       m_form->m_chkI,
                                       m_form->m_chkS,
                                       m_form->m_chkV,
                                       m_form->m_chkW,
                                       m_form->m_chkR,
                                       m_form->m_wndExcludeCombo,
                                       m_form->m_wndResultsView,
                                       m_form->m_wndDirCombo};
        QList<QWidget*> visited;
        for (int i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            // A combo's field has the focus on behalf of the combo.
            if (focus != nullptr && qobject_cast<QComboBox*>(focus->parentWidget())) {
                focus = focus->parentWidget();
            }
            visited << focus;
        }
        QCOMPARE(visited, expected);
    }

    void historiesKeepFiveDistinctEntriesNewestFirst() {
        for (int i = 1; i <= 6; ++i) {
            Search(Path("small/*.t%1").arg(i), QStringLiteral("s%1").arg(i));
            QVERIFY(WaitForSearchEnd(*m_form));
        }
        // A known entry in another spelling moves to the top in that spelling.
        Search(Path("small/*.T3"), QStringLiteral("S3"));
        QVERIFY(WaitForSearchEnd(*m_form));
        auto entries = [](QComboBox* combo) {
            QStringList out;
            for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
            return out;
        };
        QCOMPARE(entries(m_form->m_wndDirCombo),
                 (QStringList{Path("small/*.T3"), Path("small/*.t6"), Path("small/*.t5"),
                              Path("small/*.t4"), Path("small/*.t2")}));
        QCOMPARE(entries(m_form->m_wndSearchCombo), (QStringList{"S3", "s6", "s5", "s4", "s2"}));
        QCOMPARE(m_form->m_wndDirCombo->currentText(), Path("small/*.T3"));
    }

    void layoutButtonsExcludeEachOtherAndLeaveCheckBoxesAlone() {
        // First start: I and S checked, V and SubDir not.
        QTest::mouseClick(m_form->m_chkV, Qt::LeftButton);
        QTest::mouseClick(m_form->m_chkI, Qt::LeftButton);
        const QList<QAbstractButton*> boxes{m_form->m_chkI, m_form->m_chkS, m_form->m_chkV,
                                            m_form->m_chkSubDir};
        const QList<bool> boxStates{false, true, true, false};
        for (const char* name : {"N", "L", "H", "C", "C"}) {
            QTest::mouseClick(Layout(name), Qt::LeftButton);
            for (const char* other : {"C", "N", "H", "L"}) {
                QCOMPARE(Layout(other)->isChecked(), qstrcmp(name, other) == 0);
            }
            for (int i = 0; i < boxes.size(); ++i) QCOMPARE(boxes[i]->isChecked(), boxStates[i]);
        }
        m_form->UpdateData(Exchange::Save);
        QCOMPARE(Flag(m_form->OPT_C), 1);
        QCOMPARE(Flag(m_form->OPT_N) + Flag(m_form->OPT_H) + Flag(m_form->OPT_L), 0);
        QCOMPARE(Flag(m_form->OPT_I), 0);
        QCOMPARE(Flag(m_form->OPT_V), 1);
    }

    // The first half of the file matches as typed, the second only without
    // regard to case; "I" is ticked while the worker is still in the first
    // half (held there by the queue), so every line of the second half counts.
    void tickingIDuringASearchChangesTheLinesReadAfterIt() {
        QTest::mouseClick(Layout("N"), Qt::LeftButton);
        QTest::mouseClick(m_form->m_chkI, Qt::LeftButton);
        QVERIFY(!m_form->m_chkI->isChecked());
        Search(Path("case/*.txt"), QStringLiteral("ABC"));
        QVERIFY(WaitForMutex(true));
        m_form->m_chkI->click();
        QVERIFY(!Enabled(*m_form, ID_SEARCH));  // the idle-time pull of the controls
        QCOMPARE(Flag(m_form->OPT_I), 1);
        QVERIFY(WaitForSearchEnd(*m_form));
        QCOMPARE(m_form->Results()->rowCount(), 200000);
    }

    void anotherCopysSearchDisablesSearchAndIsCancelledFromHere() {
        QProcess peer;
        peer.start(QStringLiteral(TX_FORM_PEER), {QStringLiteral("hold")});
        QVERIFY(peer.waitForReadyRead(30000));
        QCOMPARE(peer.readLine().trimmed(), QByteArray("running"));
        Type(m_form->m_wndDirCombo, Path("small/*.txt"));
        Type(m_form->m_wndSearchCombo, QStringLiteral("foo"));
        QVERIFY(!Enabled(*m_form, ID_SEARCH));
        QVERIFY(Enabled(*m_form, ID_CANCEL_SEARCH));
        // A Search that comes anyway records its history and starts nothing.
        QVERIFY(m_form->OnCmdMsg(ID_SEARCH, nullptr));
        QVERIFY(!SearchThread::IsRunning());
        QCOMPARE(m_form->m_wndDirCombo->itemText(0), Path("small/*.txt"));
        QVERIFY(m_form->OnCmdMsg(ID_CANCEL_SEARCH, nullptr));
        QVERIFY(peer.waitForFinished(60000));
        QCOMPARE(peer.exitCode(), 0);
        QVERIFY(peer.readAll().contains("cancelled"));
        QVERIFY(Enabled(*m_form, ID_SEARCH));
        QVERIFY(!Enabled(*m_form, ID_CANCEL_SEARCH));
    }

    void ourSearchIsSeenAndCancelledByAnotherCopy() {
        QProcess peer;
        peer.start(QStringLiteral(TX_FORM_PEER), {QStringLiteral("cancel")});
        QVERIFY(peer.waitForReadyRead(30000));
        QCOMPARE(peer.readLine().trimmed(), QByteArray("waiting"));
        QTest::mouseClick(Layout("N"), Qt::LeftButton);
        Search(Path("long/*.txt"), QStringLiteral("foo"));
        QVERIFY(peer.waitForReadyRead(60000));
        QCOMPARE(peer.readLine().trimmed(), QByteArray("seen"));
        QVERIFY(WaitForSearchEnd(*m_form));
        QVERIFY(m_form->Results()->rowCount() < kLongLines);
        // It may have been seen to finish while the event loop ran.
        QVERIFY(peer.state() == QProcess::NotRunning || peer.waitForFinished(60000));
        QCOMPARE(peer.exitCode(), 0);
    }

    // The window closing during a search must neither hang nor leave the
    // worker using a form that is gone; the settings are still saved.
    void closingDuringASearchCancelsWaitsAndSaves() {
        QTest::mouseClick(Layout("N"), Qt::LeftButton);
        Search(Path("long/*.txt"), QStringLiteral("foo"));
        QVERIFY(WaitForMutex(true));
        m_form.reset();
        QVERIFY(!SearchThread::IsRunning());
        QVERIFY(ReadFile(m_env.ProfilePath()).contains("DIR_0=" + Path("long/*.txt").toUtf8()));
    }

    // A big file first in its directory, then files with a row on every line:
    // the shape that once left every worker waiting for room nobody could
    // make. Cancel ends the search, and closing the window ends it too, with
    // the settings saved.
    void cancelAndCloseEndManyRowsBehindABigFile() {
        QVERIFY(QDir(m_tree.path()).mkpath("behind"));
        {
            QFile big(Path("behind/a.big"));
            QVERIFY(big.open(QIODevice::WriteOnly));
            const QByteArray x = QByteArray("x\n").repeated(1 << 20);
            for (int i = 0; i < 8; ++i) QVERIFY(big.write(x) == x.size());
        }
        const QByteArray rows = QByteArray("int\n").repeated(128 << 10);
        for (int i = 0; i < 32; ++i) {
            QFile f(Path(QStringLiteral("behind/b%1.txt").arg(i, 2, 10, QLatin1Char('0'))));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.write(rows) == rows.size());
        }
        QTest::mouseClick(Layout("N"), Qt::LeftButton);
        Search(Path("behind/"), QStringLiteral("int"));
        QVERIFY(WaitForMutex(true));
        QVERIFY(m_form->OnCmdMsg(ID_CANCEL_SEARCH, nullptr));
        QVERIFY(WaitForSearchEnd(*m_form));

        Search(Path("behind/"), QStringLiteral("int"));
        QVERIFY(WaitForMutex(true));
        m_form.reset();
        QVERIFY(!SearchThread::IsRunning());
        QVERIFY(ReadFile(m_env.ProfilePath()).contains("DIR_0=" + Path("behind/").toUtf8()));
    }

    // Inside a line without end (a sparse file of zero bytes, mapped), Cancel
    // ends the search, and so does closing the window.
    void cancelAndCloseStopASearchInsideALineWithoutEnd() {
        QVERIFY(QDir(m_tree.path()).mkpath("endless"));
        QFile zeros(Path("endless/zeros.bin"));
        QVERIFY(zeros.open(QIODevice::WriteOnly));
        if (!zeros.resize(qint64{3} << 30)) QSKIP("no sparse file of 3 GiB here");
        zeros.close();
        QTest::mouseClick(Layout("N"), Qt::LeftButton);
        Search(Path("endless/*.bin"), QStringLiteral("needle"));
        QVERIFY(WaitForMutex(true));
        QVERIFY(m_form->OnCmdMsg(ID_CANCEL_SEARCH, nullptr));
        QVERIFY(WaitForSearchEnd(*m_form));

        Search(Path("endless/*.bin"), QStringLiteral("needle"));
        QVERIFY(WaitForMutex(true));
        m_form.reset();
        QVERIFY(!SearchThread::IsRunning());
    }

    // A box the worker waits on is answered when the window closes, whether
    // the box is on screen (the close comes from inside its modal loop) or
    // its request has not even reached the UI thread.
    void closingAnswersABoxTheWorkerWaitsOn_data() {
        QTest::addColumn<bool>("shown");
        QTest::newRow("box on screen") << true;
        QTest::newRow("box not yet shown") << false;
    }
    void closingAnswersABoxTheWorkerWaitsOn() {
        QFETCH(bool, shown);
        tx::ui::InstallWindowMessageBoxHook();
        // The worker's claim of the mutex fails, as a link stands where its
        // file goes, and it says so in a box.
        const std::string mutexFile = tx::os::ObjectDirectory() + "/SEARCH_RUNNING.mutex";
        ::unlink(mutexFile.c_str());
        QCOMPARE(::symlink("elsewhere", mutexFile.c_str()), 0);
        Type(m_form->m_wndDirCombo, Path("small/*.txt"));
        Type(m_form->m_wndSearchCombo, QStringLiteral("foo"));
        QVERIFY(m_form->OnCmdMsg(ID_SEARCH, nullptr));
        if (shown) {
            QString text, title;
            QMessageBox::Icon icon = QMessageBox::Information;
            QTimer poll;
            poll.setInterval(10);
            connect(&poll, &QTimer::timeout, this, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr || !m_form) return;
                text = box->text();
                title = box->windowTitle();
                icon = box->icon();
                m_form.reset();
            });
            poll.start();
            QVERIFY(QTest::qWaitFor([&] { return !m_form; }, 30000));
            QCOMPARE(text, QString::fromStdString("Cannot Create Mutex.\n" + mutexFile +
                                                  ": a symbolic link"));
            QCOMPARE(title, QStringLiteral("SearchThread Error"));
            QCOMPARE(icon, QMessageBox::NoIcon);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            m_form.reset();
        }
        QVERIFY(!SearchThread::IsRunning());
        QVERIFY(
            QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 30000));
        QCOMPARE(::unlink(mutexFile.c_str()), 0);
        m_boxes.Install();
    }

    void alwaysOnTopTogglesTheFrameKeepingItsPlace() {
        QWidget frame;
        frame.setGeometry(100, 120, 390, 450);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        tx::ui::AfxSetMainWnd(&frame);
        const QRect before = frame.geometry();
        for (int on : {1, 0}) {
            QVERIFY(m_form->OnCmdMsg(ID_ALWAYS_ON_TOP, nullptr));
            QCOMPARE(m_form->ONTOP, on);
            QCOMPARE(Checked(*m_form, ID_ALWAYS_ON_TOP), on);
            QVERIFY(Enabled(*m_form, ID_ALWAYS_ON_TOP));
            QCOMPARE(frame.windowFlags().testFlag(Qt::WindowStaysOnTopHint), on == 1);
            QVERIFY(frame.isVisible());
            QCOMPARE(frame.geometry(), before);
        }
        tx::ui::AfxSetMainWnd(nullptr);
    }

    // The event cannot be made: the form says so, registers itself all the
    // same, and says so again at Cancel Search.
    void withoutTheEventTheFormReportsAndGoesOn() {
        m_form.reset();
        const std::string objects = tx::os::ObjectDirectory();
        QCOMPARE(::chmod(objects.c_str(), 0755), 0);
        m_form = std::make_unique<MainV>();
        QCOMPARE(::chmod(objects.c_str(), 0700), 0);
        QCOMPARE(g_pMainV.load(), static_cast<FormState*>(m_form.get()));
        QVERIFY(m_form->OnCmdMsg(ID_CANCEL_SEARCH, nullptr));
        const auto boxes = m_boxes.Take();
        QCOMPARE(boxes.size(), size_t{2});
        QCOMPARE(boxes[0].text,
                 "Cannot Create CANCEL_SEARCH Event!\n" + objects + ": mode 0755, not 0700");
        QCOMPARE(boxes[0].caption, std::string("Error"));
        QCOMPARE(boxes[0].type, tx::os::MB_OK);
        QCOMPARE(boxes[1].text, std::string("Cannot Signal Cancel Event"));
        QCOMPARE(boxes[1].caption, std::string("Error"));
        QCOMPARE(boxes[1].type, tx::os::MB_ICONSTOP);
        // One caption, boxes of several purposes: the purpose says which.
        QVERIFY(boxes[0].purpose == tx::os::BoxPurpose::SearchObjects);
        QVERIFY(boxes[1].purpose == tx::os::BoxPurpose::SearchObjects);
        m_form.reset();
        QCOMPARE(g_pMainV.load(), nullptr);
    }
};

TX_FORM_TEST_MAIN(MainVTest)
#include "MainVTest.moc"
