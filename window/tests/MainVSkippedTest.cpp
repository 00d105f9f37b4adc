// View > "Skipped Files...": what the last search could not read, through the
// real window and its dialog. As root no permission makes a read fail, so the
// end-to-end cases use what fails for root too (a link that points at itself,
// a directory that is not there); the rest drive the form's sink directly.
#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "FormTestSupport.h"
#include "window/SkippedFilesDialog.h"

using tx::ui::ID_SEARCH;
using tx::ui::ID_SKIPPED_FILES;

namespace {

// What the dialog showed, taken while it was open.
struct Shown {
    bool opened = false;
    QString count;
    QList<QStringList> rows;  // path, reason
    int rowCount = 0;
};

QString Reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

class MainVSkippedTest : public QObject {
    Q_OBJECT
  public:
    explicit MainVSkippedTest(TestEnvironment& environment) : m_env(environment) {}

  private:
    TestEnvironment& m_env;
    QTemporaryDir m_tree;
    RecordedBoxes m_boxes;
    std::unique_ptr<MainV> m_form;

    QString Path(const QString& relative) const { return m_tree.filePath(relative); }

    void Search(const QString& dirSpec, const QString& text) {
        Type(m_form->m_wndDirCombo, dirSpec);
        Type(m_form->m_wndSearchCombo, text);
        QVERIFY(Enabled(*m_form, ID_SEARCH));
        QVERIFY(m_form->OnCmdMsg(ID_SEARCH, nullptr));
        QVERIFY(WaitForSearchEnd(*m_form));
    }

    // Opens the dialog through the View menu's command, reads it and closes it
    // with its Close button.
    Shown OpenSkipped(int keepRows = 50) {
        Shown shown;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<SkippedFilesDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            shown.opened = true;
            shown.count = dialog->windowTitle() + ": " + dialog->CountLabel()->text();
            QTreeWidget* list = dialog->List();
            shown.rowCount = list->topLevelItemCount();
            for (int i = 0; i < std::min(keepRows, shown.rowCount); ++i) {
                shown.rows << QStringList{list->topLevelItem(i)->text(0),
                                          list->topLevelItem(i)->text(1)};
            }
            QVERIFY(list->editTriggers() == QAbstractItemView::NoEditTriggers);
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            buttons->button(QDialogButtonBox::Close)->click();
        });
        if (!Enabled(*m_form, ID_SKIPPED_FILES)) return shown;
        m_form->OnCmdMsg(ID_SKIPPED_FILES, nullptr);
        return shown;
    }

  private slots:
    void initTestCase() {
        m_boxes.Install();
        WriteFile(Path("tree/a.txt"), "needle\n");
        WriteFile(Path("tree/sub/b.txt"), "needle\n");
        // Opening it fails with ELOOP, for root as well.
        QVERIFY(QFile::link("loop.txt", Path("tree/loop.txt")));
        // A special file is never opened for reading.
        QVERIFY(::mkfifo(Path("tree/fifo.txt").toLocal8Bit().constData(), 0644) == 0);
        // A link to a directory is not descended into by design: not skipped.
        QVERIFY(QFile::link("sub", Path("tree/sublink.txt")));
    }

    void init() {
        QFile::remove(m_env.ProfilePath());
        m_form = StartForm();
        QVERIFY(m_form);
    }

    void cleanup() {
        m_form.reset();
        QCOMPARE(m_boxes.Take().size(), size_t{0});
    }

    // Before any search, and after one that read everything, the list is
    // empty and says so.
    void nothingSkippedSaysSo() {
        Shown shown = OpenSkipped();
        QVERIFY(shown.opened);
        QCOMPARE(shown.count, QStringLiteral("Skipped Files: No file was skipped."));
        QCOMPARE(shown.rowCount, 0);

        Search(Path("tree/sub/*.txt"), "needle");
        QCOMPARE(m_form->Results()->rowCount(), 1);
        QCOMPARE(OpenSkipped().count, QStringLiteral("Skipped Files: No file was skipped."));
    }

    // A real search over files that cannot be read: the window stays silent
    // (no box, no row, the status line ends with its seconds), the dialog
    // names each file by its walked path with the reason, and the next
    // search starts the list afresh.
    void aFileThatCannotBeOpenedIsListedAndTheNextSearchClearsIt() {
        Search(Path("tree/*.txt"), "needle");
        QCOMPARE(m_form->Results()->rowCount(), 1);
        QVERIFY(StatusShowsSeconds(*m_form));

        Shown shown = OpenSkipped();
        QVERIFY(shown.opened);
        QCOMPARE(shown.count,
                 QStringLiteral("Skipped Files: 2 files or directories could not be read in the "
                                "last search."));
        QCOMPARE(shown.rows, (QList<QStringList>{{Path("tree/fifo.txt"), "not a regular file"},
                                                 {Path("tree/loop.txt"), Reason(ELOOP)}}));

        Search(Path("tree/a.txt"), "needle");
        QCOMPARE(OpenSkipped().rowCount, 0);
    }

    // A read that fails (this process's memory file: EIO) and a pseudo file
    // that reads on without end are listed with their reasons, without a box.
    void aReadThatFailsIsListed() {
        if (!QFile::exists("/proc/self/mem")) QSKIP("no /proc/self here");
        Search("/proc/self/mem", "needle");
        QCOMPARE(OpenSkipped().rows, (QList<QStringList>{{"/proc/self/mem", Reason(EIO)}}));
        Search("/proc/self/pagemap", "needle-nowhere");
        QCOMPARE(OpenSkipped().rows,
                 (QList<QStringList>{{"/proc/self/pagemap", "too long to read"}}));
    }

    // A directory the walk cannot enter gives its "FindFirstFile" box as
    // before, and is listed too.
    void aDirectoryThatCannotBeEnteredIsListed() {
        Search(Path("tree/missing/*.txt"), "needle");
        const auto boxes = m_boxes.Take();
        QCOMPARE(boxes.size(), size_t{1});
        QCOMPARE(boxes[0].caption, std::string("FindFirstFile"));
        QVERIFY(boxes[0].purpose == tx::os::BoxPurpose::DirectoryNotListed);
        Shown shown = OpenSkipped();
        QCOMPARE(shown.count,
                 QStringLiteral("Skipped Files: 1 file or directory could not be read in the last "
                                "search."));
        QCOMPARE(shown.rows, (QList<QStringList>{{Path("tree/missing/"), Reason(ENOENT)}}));
    }

    // Reported straight to the sink: files and directories in the order they
    // came, the current directory by its spec, bytes that are not UTF-8 shown
    // as replacement characters.
    void entriesKeepTheirOrderAndTheirNames() {
        m_form->BeginSearch();
        m_form->RefusedFile({"x.txt", "dir/x.txt"}, EACCES);
        m_form->RefusedDirectory({"deep/*.txt", "dir/deep/"}, EACCES);
        m_form->RefusedDirectory({"*.txt", ""}, EIO);
        m_form->RefusedFile({"\xff.txt", "dir/\xff.txt"}, EIO);
        m_form->RefusedFile({"link", "dir/link"}, EISDIR);
        QCOMPARE(OpenSkipped().rows,
                 (QList<QStringList>{{"dir/x.txt", Reason(EACCES)},
                                     {"dir/deep/", Reason(EACCES)},
                                     {"*.txt", Reason(EIO)},
                                     {QStringLiteral("dir/\uFFFD.txt"), Reason(EIO)}}));
    }

    // A tree of countless unreadable files keeps only the first ones, counts
    // all of them, and the UI thread may look while a worker adds.
    void aHugeNumberIsBoundedButCounted() {
        const size_t total = SkippedFiles::kKept + 7;
        m_form->BeginSearch();
        std::thread worker([&] {
            for (size_t i = 0; i < total; ++i) {
                m_form->RefusedFile({"f", "d/f" + std::to_string(i)}, EACCES);
            }
        });
        for (int i = 0; i < 20; ++i) {
            const SkippedFiles::Snapshot seen = m_form->Skipped().Take();
            QVERIFY(seen.entries.size() == std::min<uint64_t>(seen.total, SkippedFiles::kKept));
        }
        worker.join();

        Shown shown = OpenSkipped(1);
        QCOMPARE(shown.rowCount, int(SkippedFiles::kKept));
        QCOMPARE(shown.rows.front().front(), QStringLiteral("d/f0"));
        // Grouped as the summary line groups them.
        QCOMPARE(shown.count, QStringLiteral("Skipped Files: 10,007 files or directories could not "
                                             "be read in the last search. The first 10,000 are "
                                             "listed."));
        QCOMPARE(total, size_t{10007});

        // Paths have no length limit, so their bytes are bounded too, and the
        // list stays the first ones: nothing after the first left out is kept.
        m_form->BeginSearch();
        const std::string deep(SkippedFiles::kKeptBytes / 2, 'd');
        for (int i = 0; i < 3; ++i) m_form->RefusedFile({"f", deep}, EACCES);
        m_form->RefusedFile({"f", "short"}, EACCES);
        const SkippedFiles::Snapshot kept = m_form->Skipped().Take();
        QCOMPARE(kept.entries.size(), size_t{2});
        QCOMPARE(kept.total, uint64_t{4});
    }
};

TX_FORM_TEST_MAIN(MainVSkippedTest)
#include "MainVSkippedTest.moc"
