// The summary line through the real window: what a search found beside its
// elapsed time, a cancelled search said as such, a pattern that passed nothing
// named, and a tree with unreadable subdirectories searched without a box.
// As root no permission makes a listing fail, so the unreadable directories
// come from a file system that refuses them, at the engine's own port.
#include <QAccessible>
#include <QCheckBox>
#include <QDir>
#include <QProgressBar>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <cerrno>
#include <memory>

#include "engine/SearchThread.h"
#include "platform/WorkerThread.h"

#include "FormTestSupport.h"
#include "window/SkippedFilesDialog.h"

using tx::ui::ID_CANCEL_SEARCH;
using tx::ui::ID_SEARCH;
using tx::ui::ID_SKIPPED_FILES;

namespace {

// The real disk, but every directory named "locked..." cannot be entered, and
// opening "stop.txt" cancels the search as Cancel Search does.
class RefusingFileSystem final : public RealDisk {
  public:
    bool Enter(const tx::os::DirCursor& from, const std::string& dir, tx::os::FollowLinks follow,
               tx::os::DirCursor& out, int32_t& error) override {
        if (dir.rfind("locked", 0) == 0) {
            error = EACCES;
            return false;
        }
        return RealDisk::Enter(from, dir, follow, out, error);
    }
    tx::os::File Open(const tx::os::DirCursor& dir, const tx::os::FindData& entry,
                      int32_t& error) override {
        if (std::string(entry.cFileName) == "stop.txt") {
            if (auto cancel = tx::os::NamedEvent::Open(kCancelSearchName)) cancel->Set();
        }
        return RealDisk::Open(dir, entry, error);
    }
};

}  // namespace

class MainVSummaryTest : public QObject {
    Q_OBJECT
  public:
    explicit MainVSummaryTest(TestEnvironment& environment) : m_env(environment) {}

  private:
    TestEnvironment& m_env;
    QTemporaryDir m_tree;
    RecordedBoxes m_boxes;
    RefusingFileSystem m_fs;
    std::unique_ptr<MainV> m_form;

    QString Path(const QString& relative) const { return m_tree.filePath(relative); }

    void Search(const QString& dirSpec, const QString& text, bool subDir) {
        if (m_form->m_chkSubDir->isChecked() != subDir) m_form->m_chkSubDir->click();
        QVERIFY(RunSearch(*m_form, {}, dirSpec, text));
        QVERIFY(QTest::qWaitFor([&] { return m_form->m_wndSummary->isVisible(); }));
    }

    // As a screen reader hears it.
    QString Summary() const {
        return QAccessible::queryAccessibleInterface(m_form->m_wndSummary)->text(QAccessible::Name);
    }

  private slots:
    void initTestCase() {
        m_boxes.Install();
        WriteFile(Path("tree/a.txt"), "needle\nneedle again\n");
        WriteFile(Path("tree/b.txt"), "nothing\n");
        WriteFile(Path("tree/sub/c.txt"), "x\nneedle\n");
        for (int i = 0; i < 5; ++i) {
            WriteFile(Path(QStringLiteral("tree/locked%1/d.txt").arg(i)), "needle\n");
        }
        WriteFile(Path("halt/a.txt"), "needle\n");
        WriteFile(Path("halt/stop.txt"), "needle\n");
        WriteFile(Path("halt/z.txt"), "needle\n");
    }

    void init() {
        QFile::remove(m_env.ProfilePath());
        m_form = StartForm();
        QVERIFY(m_form);
        m_form->m_pFileSystem = &m_fs;
        m_form->findChild<QRadioButton*>("N")->click();
    }

    void cleanup() {
        m_form.reset();
        QCOMPARE(m_boxes.Take().size(), size_t{0});
    }

    // Five subdirectories that cannot be entered: no box, five skipped, the
    // rest searched; the skipped count opens the list of them. The summary
    // stands after the elapsed time, on the same line, and goes when the next
    // search starts.
    void unreadableSubdirectoriesAreCountedWithoutABox() {
        Search(Path("tree/*.txt"), "needle", true);
        QCOMPARE(m_form->Results()->rowCount(), 3);
        QCOMPARE(Summary(), QStringLiteral("3 lines in 2 files (3 searched, 5 skipped)"));
        QVERIFY(m_form->m_wndSummary->text().contains("<a href=\"skipped\">5 skipped</a>"));
        const QRect status = m_form->m_wndStatusText->geometry();
        const int textEnd =
            status.left() + m_form->m_wndStatusText->fontMetrics().horizontalAdvance(
                                m_form->m_wndStatusText->text());
        // The elapsed time may be shown after the summary: it moves along.
        QVERIFY(QTest::qWaitFor([&] { return m_form->m_wndSummary->geometry().left() > textEnd; }));
        const QRect summary = m_form->m_wndSummary->geometry();
        QCOMPARE(summary.top(), status.top());
        QVERIFY(summary.right() < m_form->m_wndProgressBar->geometry().left());

        int listed = -1;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<SkippedFilesDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            listed = dialog->List()->topLevelItemCount();
            dialog->reject();
        });
        emit m_form->m_wndSummary->linkActivated(QStringLiteral("skipped"));
        QCOMPARE(listed, 5);

        Type(m_form->m_wndDirCombo, Path("tree/b.txt"));
        QVERIFY(m_form->OnCmdMsg(ID_SEARCH, nullptr));
        QVERIFY(m_form->m_wndSummary->isHidden());
        QVERIFY(WaitForSearchEnd(*m_form));
    }

    // The system gives the search one thread of those it asks for: the search
    // is whole all the same, and the summary says what it ran on.
    void fewerThreadsAreSaid() {
        const int asked = SearchThread::DefaultThreads();
        if (asked < 2) QSKIP("one CPU: a search asks for one thread");
        std::atomic<int> started{0};
        // The search's own thread starts; every worker beside it is refused.
        tx::os::SetThreadStartHook([&started] { return started++ == 0 ? 0 : EAGAIN; });
        Search(Path("tree/*.txt"), "needle", true);
        tx::os::SetThreadStartHook(nullptr);
        QCOMPARE(m_form->Results()->rowCount(), 3);
        QCOMPARE(Summary(), QStringLiteral("3 lines in 2 files (3 searched, 5 skipped, on 1 of %1 "
                                           "threads)")
                                .arg(asked));
    }

    // Counts are grouped by thousands, and a single one is said as one.
    void numbersReadAsNumbers() {
        QCOMPARE(GroupedNumber(0), std::string("0"));
        QCOMPARE(GroupedNumber(999), std::string("999"));
        QCOMPARE(GroupedNumber(17870), std::string("17,870"));
        QCOMPARE(GroupedNumber(1234567), std::string("1,234,567"));
        SummaryInput one;
        one.counts = {1, 1, 1, 0, false};
        QCOMPARE(SummaryText(one), std::string("1 line in 1 file (1 searched, 0 skipped)"));
        one.filesOnly = true;
        QCOMPARE(SummaryText(one), std::string("1 file (1 searched, 0 skipped)"));
        one.counts.ignored = 1204;
        QCOMPARE(SummaryText(one), std::string("1 file (1 searched, 0 skipped, 1,204 ignored)"));
        SummaryInput none;
        none.pattern = "*.c";
        none.directory = "/src/";
        none.counts.ignored = 3;
        QCOMPARE(SummaryText(none), std::string("no file matched *.c in /src (3 ignored)"));
        none.counts.skipped = 2;
        QCOMPARE(SummaryText(none),
                 std::string("no file matched *.c in /src (2 skipped, 3 ignored)"));
    }

    // A search cancelled on its way says so, with what it had found.
    void aCancelledSearchSaysSo() {
        Search(Path("halt/*.txt"), "needle", false);
        QVERIFY(Summary().startsWith(QStringLiteral("Cancelled: ")));
        // The next one runs to its end and says so plainly.
        m_form->m_pFileSystem = nullptr;
        Search(Path("halt/*.txt"), "needle", false);
        QCOMPARE(Summary(), QStringLiteral("3 lines in 3 files (3 searched, 0 skipped)"));
    }

    // A pattern that passed no file is named, with where it was looked for:
    // the wrong extension, and a directory typed wrong without its '/'.
    void aPatternThatPassedNothingIsNamed() {
        Search(Path("tree/*.cpp"), "needle", false);
        QCOMPARE(Summary(), "no file matched *.cpp in " + Path("tree"));
        Search(Path("tre"), "needle", false);
        QCOMPARE(Summary(), "no file matched tre in " + m_tree.path());
        // Unreadable directories on the way do not hide it; their count stays
        // a link to the list.
        Search(Path("tree/*.cpp"), "needle", true);
        QCOMPARE(Summary(), "no file matched *.cpp in " + Path("tree") + " (5 skipped)");
        QVERIFY(m_form->m_wndSummary->text().contains("<a href=\"skipped\">5 skipped</a>"));
    }

    // With "Use ignore files", what the rules left out is counted, a
    // directory once; a pattern whose files they all left out is still named.
    // The Exclude field leaves out by its patterns.
    void ignoredEntriesAreCounted() {
        QDir().mkpath(Path("repo/.git"));
        WriteFile(Path("repo/.gitignore"), "*.log\nbuild/\n");
        WriteFile(Path("repo/a.txt"), "needle\n");
        WriteFile(Path("repo/x.log"), "needle\n");
        WriteFile(Path("repo/build/y.txt"), "needle\n");
        WriteFile(Path("repo/sub/z.txt"), "needle\n");
        m_form->m_chkIgnoreFiles->click();
        Search(Path("repo/"), "needle", true);
        QCOMPARE(Summary(),
                 QStringLiteral("2 lines in 2 files (3 searched, 0 skipped, 2 ignored)"));
        Search(Path("repo/*.log"), "needle", false);
        QCOMPARE(Summary(), "no file matched *.log in " + Path("repo") + " (1 ignored)");
        m_form->m_wndExcludeCombo->setEditText(QStringLiteral("sub; .gitignore"));
        Search(Path("repo/"), "needle", true);
        QCOMPARE(Summary(), QStringLiteral("1 line in 1 file (1 searched, 0 skipped, 2 ignored)"));
        m_form->m_wndExcludeCombo->setEditText(QString());
        m_form->m_chkIgnoreFiles->click();
        Search(Path("repo/"), "needle", true);
        QCOMPARE(Summary(), QStringLiteral("4 lines in 4 files (5 searched, 0 skipped)"));
    }
};

TX_FORM_TEST_MAIN(MainVSummaryTest)
#include "MainVSummaryTest.moc"
