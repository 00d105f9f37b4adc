// Edit > Replace through the real window: the field and the rows' check boxes,
// Space on the selected rows, the one question before the files change, the
// rewrite on its own thread with Cancel, the summary and Skipped Files, the
// preview of the line as it will be, and Undo Replace.
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FormTestSupport.h"
#include "rewrite/DiskPort.h"
#include "window/GroupedResults.h"

using tx::ui::ID_CANCEL_SEARCH;
using tx::ui::ID_GROUP_BY_FILE;
using tx::ui::ID_PREVIEW;
using tx::ui::ID_REPLACE;
using tx::ui::ID_REPLACE_CHECKED;
using tx::ui::ID_UNDO_REPLACE;

namespace {

// Every write takes a while: a replace of many files is still running when
// the test cancels it.
class SlowDisk : public tx::rewrite::FileSystem {
  public:
    int WriteAt(int fd, const char* data, size_t len, uint64_t at) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return FileSystem::WriteAt(fd, data, len, at);
    }
};

}  // namespace

class MainVReplaceTest : public QObject {
    Q_OBJECT
  public:
    explicit MainVReplaceTest(TestEnvironment& environment) : m_env(environment) {}

  private:
    TestEnvironment& m_env;
    std::unique_ptr<QTemporaryDir> m_tree;
    RecordedBoxes m_boxes;
    std::unique_ptr<MainV> m_form;
    QStringList m_asked;
    bool m_answer = true;

    QString Path(const QString& relative) const { return m_tree->filePath(relative); }

    bool WaitForReplaceEnd() {
        return QTest::qWaitFor(
            [&] { return !m_form->ReplaceRunning() && !m_form->m_wndSummary->isHidden(); }, 60000);
    }
    QString Summary() const { return m_form->m_wndSummary->accessibleName(); }

    void Replace(const QString& with) {
        Type(m_form->m_wndReplaceCombo, with);
        QVERIFY(Enabled(*m_form, ID_REPLACE_CHECKED));
        QVERIFY(m_form->OnCmdMsg(ID_REPLACE_CHECKED, nullptr));
        QVERIFY(WaitForReplaceEnd());
    }

  private slots:
    void initTestCase() {
        m_boxes.Install();
        MainV::ReplaceAsker() = [this](QWidget*, const QString& text, const QString&) {
            m_asked << text;
            return m_answer;
        };
    }

    void init() {
        m_tree = std::make_unique<QTemporaryDir>();
        m_asked.clear();
        m_answer = true;
        QFile::remove(m_env.ProfilePath());
        m_form = StartForm();
        QVERIFY(m_form);
        m_form->m_strReplaceStore = Path("store").toStdString();
    }

    void cleanup() {
        m_form.reset();
        QCOMPARE(m_boxes.Take().size(), size_t{0});
    }

    // Replace shows the field and a check box on every row, checked; Space
    // clears and sets the selected rows, and a file's box in Group by File
    // stands for its lines.
    void checkBoxesAndSpace() {
        WriteFile(Path("t/a.txt"), "foo 1\nfoo 2\nfoo 3\n");
        QVERIFY(RunSearch(*m_form, "N", Path("t/*.txt"), "foo"));
        QVERIFY(m_form->m_wndReplaceCombo->isHidden());
        QVERIFY(m_form->OnCmdMsg(ID_REPLACE, nullptr));
        QVERIFY(m_form->m_wndReplaceCombo->isVisible());
        QCOMPARE(Checked(*m_form, ID_REPLACE), 1);
        ResultsModel* model = m_form->Results();
        auto state = [&](int row) {
            return model->data(model->index(row, ResultsModel::kFile), Qt::CheckStateRole).toInt();
        };
        for (int row = 0; row < 3; ++row) QCOMPARE(state(row), int(Qt::Checked));

        ResultsView* view = m_form->m_wndResultsView;
        view->setFocus();
        view->selectionModel()->select(
            QItemSelection(model->index(0, 0), model->index(1, ResultsModel::kLine)),
            QItemSelectionModel::ClearAndSelect);
        QTest::keyClick(view, Qt::Key_Space);
        QCOMPARE(state(0), int(Qt::Unchecked));
        QCOMPARE(state(1), int(Qt::Unchecked));
        QCOMPARE(state(2), int(Qt::Checked));
        QTest::keyClick(view, Qt::Key_Space);
        QCOMPARE(state(0), int(Qt::Checked));

        QVERIFY(m_form->OnCmdMsg(ID_GROUP_BY_FILE, nullptr));
        GroupedResults* grouped = m_form->Grouped();
        const QModelIndex file = grouped->index(0, 0);
        QCOMPARE(grouped->data(file, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QVERIFY(grouped->setData(grouped->index(1, 0, file), Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(grouped->data(file, Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
        QVERIFY(grouped->setData(file, Qt::Unchecked, Qt::CheckStateRole));
        for (int row = 0; row < 3; ++row) QCOMPARE(state(row), int(Qt::Unchecked));
    }

    // The H layout hides the File column: the box stands in the Line column.
    void checkBoxesOfTheHLayoutStandInTheLineColumn() {
        WriteFile(Path("t/a.txt"), "foo\n");
        QVERIFY(RunSearch(*m_form, "H", Path("t/*.txt"), "foo"));
        QVERIFY(m_form->OnCmdMsg(ID_REPLACE, nullptr));
        ResultsModel* model = m_form->Results();
        QTRY_COMPARE(model->data(model->index(0, ResultsModel::kLine), Qt::CheckStateRole).toInt(),
                     int(Qt::Checked));
        QVERIFY(!model->data(model->index(0, ResultsModel::kFile), Qt::CheckStateRole).isValid());
        QVERIFY(Enabled(*m_form, ID_REPLACE_CHECKED));
    }

    // One question, then only the checked lines change; a file changed since
    // the search is left alone and listed; Undo puts every file back.
    void replaceCheckedThenUndo() {
        WriteFile(Path("t/a.txt"), "foo 1\nfoo 2\n");
        WriteFile(Path("t/b.txt"), "x foo foo\r\nend foo");
        WriteFile(Path("t/c.txt"), "foo\n");
        QVERIFY(RunSearch(*m_form, "N", Path("t/*.txt"), "foo"));
        QCOMPARE(m_form->Results()->rowCount(), 5);
        QVERIFY(m_form->OnCmdMsg(ID_REPLACE, nullptr));
        m_form->Results()->SetChecked(1, false);  // a.txt line 2
        WriteFile(Path("t/c.txt"), "foo, changed\n");

        // Said no to: nothing changes.
        m_answer = false;
        Type(m_form->m_wndReplaceCombo, "bar");
        QVERIFY(m_form->OnCmdMsg(ID_REPLACE_CHECKED, nullptr));
        QCOMPARE(m_asked, QStringList{"Replace 5 occurrences in 3 files?"});
        QCOMPARE(ReadFile(Path("t/a.txt")), QByteArray("foo 1\nfoo 2\n"));

        m_answer = true;
        m_asked.clear();
        Replace("bar");
        QCOMPARE(m_asked.size(), 1);
        QCOMPARE(ReadFile(Path("t/a.txt")), QByteArray("bar 1\nfoo 2\n"));
        QCOMPARE(ReadFile(Path("t/b.txt")), QByteArray("x bar bar\r\nend bar"));
        QCOMPARE(ReadFile(Path("t/c.txt")), QByteArray("foo, changed\n"));
        QCOMPARE(Summary(),
                 QStringLiteral(
                     "Replaced 4 in 2 files; 1 file changed since the search was left alone"));
        const SkippedFiles::Snapshot skipped = m_form->Skipped().Take();
        QCOMPARE(skipped.entries.size(), size_t{1});
        QCOMPARE(QString::fromStdString(skipped.entries[0].path), Path("t/c.txt"));
        QCOMPARE(QString::fromStdString(skipped.entries[0].reason),
                 QStringLiteral("changed since the search"));

        QVERIFY(Enabled(*m_form, ID_UNDO_REPLACE));
        QVERIFY(m_form->OnCmdMsg(ID_UNDO_REPLACE, nullptr));
        QVERIFY(WaitForReplaceEnd());
        QCOMPARE(Summary(), QStringLiteral("Put back 2 files"));
        QCOMPARE(ReadFile(Path("t/a.txt")), QByteArray("foo 1\nfoo 2\n"));
        QCOMPARE(ReadFile(Path("t/b.txt")), QByteArray("x foo foo\r\nend foo"));

        // The history keeps the replacement, in the profile after the other keys.
        m_form->OnDestroy();
        const QByteArray profile = ReadFile(m_env.ProfilePath());
        QVERIFY(profile.contains("REPLACE_0=bar\n"));
        QVERIFY(profile.indexOf("REPLACE_0") > profile.indexOf("SEARCH_4"));
    }

    // A plan of many rows is made a slice a turn: the event loop runs between
    // slices, the boxes hold still, and Cancel or a new search drops the plan
    // with no question and no file written.
    void planIsMadeAcrossTurnsAndDroppedByCancelOrSearch() {
        const QByteArray text = "foo 1\nfoo 2\nfoo 3\nfoo 4\n";
        for (const char* name : {"t/a.txt", "t/b.txt", "t/c.txt"}) WriteFile(Path(name), text);
        QVERIFY(RunSearch(*m_form, "N", Path("t/*.txt"), "foo"));
        QCOMPARE(m_form->Results()->rowCount(), 12);
        QVERIFY(m_form->OnCmdMsg(ID_REPLACE, nullptr));
        Type(m_form->m_wndReplaceCombo, "bar");
        m_form->m_nPlanSlice = 2;
        const auto unchanged = [&] {
            for (const char* name : {"t/a.txt", "t/b.txt", "t/c.txt"}) {
                if (ReadFile(Path(name)) != text) return false;
            }
            return true;
        };

        QVERIFY(m_form->OnCmdMsg(ID_REPLACE_CHECKED, nullptr));
        QVERIFY(m_form->ReplacePlanning());
        QVERIFY(Enabled(*m_form, ID_CANCEL_SEARCH));
        QVERIFY(m_form->OnCmdMsg(ID_CANCEL_SEARCH, nullptr));
        QVERIFY(!m_form->ReplacePlanning());
        QTest::qWait(50);
        QVERIFY(m_asked.isEmpty());

        QVERIFY(m_form->OnCmdMsg(ID_REPLACE_CHECKED, nullptr));
        QVERIFY(m_form->ReplacePlanning());
        QVERIFY(RunSearch(*m_form, "N", Path("t/*.txt"), "foo"));
        QVERIFY(!m_form->ReplacePlanning());
        QTest::qWait(50);
        QVERIFY(m_asked.isEmpty());
        QVERIFY(unchanged());
        QVERIFY(Enabled(*m_form, ID_REPLACE_CHECKED));

        bool firedWhilePlanning = false;
        QTimer::singleShot(0, m_form.get(), [&] {
            firedWhilePlanning = m_form->ReplacePlanning() && m_asked.isEmpty();
        });
        QVERIFY(m_form->OnCmdMsg(ID_REPLACE_CHECKED, nullptr));
        QVERIFY(!Enabled(*m_form, ID_REPLACE_CHECKED));
        QVERIFY(!Enabled(*m_form, ID_UNDO_REPLACE));
        m_form->Results()->SetChecked(11, false);  // held: the plan reads every box
        QVERIFY(WaitForReplaceEnd());
        QVERIFY(firedWhilePlanning);
        QCOMPARE(m_asked, QStringList{"Replace 12 occurrences in 3 files?"});
        const QByteArray replaced = "bar 1\nbar 2\nbar 3\nbar 4\n";
        for (const char* name : {"t/a.txt", "t/b.txt", "t/c.txt"}) {
            QCOMPARE(ReadFile(Path(name)), replaced);
        }
        QVERIFY(m_form->Results()->IsChecked(11));
    }

    // The preview shows the line as it will be under the line as it is.
    void previewShowsTheLineAsItWillBe() {
        WriteFile(Path("t/a.txt"), "one\nfoo two foo\nthree\n");
        QVERIFY(RunSearch(*m_form, "N", Path("t/*.txt"), "foo"));
        QVERIFY(m_form->OnCmdMsg(ID_REPLACE, nullptr));
        Type(m_form->m_wndReplaceCombo, "X");
        QVERIFY(m_form->OnCmdMsg(ID_PREVIEW, nullptr));
        m_form->m_wndResultsView->setCurrentIndex(m_form->Results()->index(0, 0));
        QTRY_VERIFY(m_form->m_wndPreview->toPlainText().contains("2  foo two foo\n > X two X\n"));
    }

    // V lists the lines without the string: nothing to replace, and the
    // button says why.
    void invertedSearchGreysReplaceAndSaysWhy() {
        WriteFile(Path("t/a.txt"), "foo\nbar\n");
        m_form->m_chkV->setChecked(true);
        QVERIFY(RunSearch(*m_form, "N", Path("t/*.txt"), "foo"));
        QVERIFY(m_form->OnCmdMsg(ID_REPLACE, nullptr));
        QVERIFY(!Enabled(*m_form, ID_REPLACE_CHECKED));
        QTRY_VERIFY(!m_form->m_wndReplaceButton->isEnabled());
        QVERIFY(m_form->m_wndReplaceButton->toolTip().contains("V"));
        m_form->m_chkV->setChecked(false);
    }

    // Cancel stops a replace between files: each file is old or new, the
    // summary says it was cancelled, and the window answered meanwhile.
    void cancelMidWay() {
        SlowDisk disk;
        m_form->m_pRewriteFs = &disk;
        for (int i = 0; i < 300; ++i) {
            WriteFile(Path(QStringLiteral("t/f%1.txt").arg(i, 3, 10, QLatin1Char('0'))), "foo\n");
        }
        QVERIFY(RunSearch(*m_form, "N", Path("t/*.txt"), "foo"));
        QVERIFY(m_form->OnCmdMsg(ID_REPLACE, nullptr));
        Type(m_form->m_wndReplaceCombo, "bar");
        QVERIFY(m_form->OnCmdMsg(ID_REPLACE_CHECKED, nullptr));
        QVERIFY(m_form->ReplaceRunning());
        QVERIFY(!Enabled(*m_form, tx::ui::ID_SEARCH));
        QTRY_VERIFY(m_form->m_wndProgressBar->value() > 0);
        QVERIFY(Enabled(*m_form, ID_CANCEL_SEARCH));
        QVERIFY(m_form->OnCmdMsg(ID_CANCEL_SEARCH, nullptr));
        QVERIFY(WaitForReplaceEnd());
        QVERIFY2(Summary().startsWith("Cancelled: Replaced "), qPrintable(Summary()));
        int replaced = 0;
        for (int i = 0; i < 300; ++i) {
            const QByteArray now =
                ReadFile(Path(QStringLiteral("t/f%1.txt").arg(i, 3, 10, QLatin1Char('0'))));
            QVERIFY(now == "foo\n" || now == "bar\n");
            replaced += now == "bar\n" ? 1 : 0;
        }
        QVERIFY(replaced > 0 && replaced < 300);
        QVERIFY(QDir(Path("t")).entryList(QDir::Hidden | QDir::Files).filter("trawlex").isEmpty());
        m_form->m_pRewriteFs = nullptr;
    }
};

TX_FORM_TEST_MAIN(MainVReplaceTest)
#include "MainVReplaceTest.moc"
