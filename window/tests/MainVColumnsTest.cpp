// The list's columns through the real window: a search shows its layout's
// columns from its start, Pos fits the widest line number, File fits its paths
// in Full Paths up to half the list, and a width the user dragged stays, also
// in the next run.
#include <QCheckBox>
#include <QHeaderView>
#include <QRadioButton>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "FormTestSupport.h"

using tx::ui::ID_FULL_PATHS;
using tx::ui::ID_SEARCH;

namespace {

// The real disk, where opening "gate.txt" holds the search until the test
// opens the gate.
class GateFileSystem final : public RealDisk {
  public:
    std::atomic<bool> open{true};

    tx::os::File Open(const tx::os::DirCursor& dir, const tx::os::FindData& entry,
                      int32_t& error) override {
        if (std::string(entry.cFileName) == "gate.txt") {
            // Woken by the test setting `open` (its cleanup does, whatever
            // failed), or given up after 30 s so no test can hang here.
            for (int i = 0; i < 3000 && !open.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return RealDisk::Open(dir, entry, error);
    }
};

}  // namespace

class MainVColumnsTest : public QObject {
    Q_OBJECT
  public:
    explicit MainVColumnsTest(TestEnvironment& environment) : m_env(environment) {}

  private:
    TestEnvironment& m_env;
    QTemporaryDir m_tree;
    RecordedBoxes m_boxes;
    GateFileSystem m_fs;
    std::unique_ptr<MainV> m_form;

    QString Path(const QString& relative) const { return m_tree.filePath(relative); }
    ResultsView* View() const { return m_form->m_wndResultsView; }

    void Start(const QString& layout, const QString& dirSpec, const QString& text) {
        QVERIFY(StartSearch(*m_form, layout, dirSpec, text));
    }
    void Search(const QString& layout, const QString& dirSpec, const QString& text) {
        QVERIFY(RunSearch(*m_form, layout, dirSpec, text));
    }
    QList<int> Widths() const {
        QList<int> widths;
        for (int c = 0; c < 4; ++c) widths << View()->columnWidth(c);
        return widths;
    }
    int TextWidth(const QString& text) const {
        return View()->fontMetrics().horizontalAdvance(text);
    }

  private slots:
    void initTestCase() {
        m_boxes.Install();
        QByteArray many = Lines("x", 123455);
        many += "needle\n";
        WriteFile(Path("deep/many.txt"), many);
        WriteFile(Path("deep/gate.txt"), "needle\n");
        WriteFile(Path("deep/a/rather/deep/folder/of/files/for/paths/shown.txt"), "needle\n");
    }

    void init() {
        QFile::remove(m_env.ProfilePath());
        m_form = StartForm();
        QVERIFY(m_form);
        m_form->m_pFileSystem = &m_fs;
        m_form->m_chkSubDir->setChecked(true);
    }

    void cleanup() {
        m_fs.open = true;
        if (m_form) QVERIFY(WaitForSearchEnd(*m_form));
        m_form.reset();
        QCOMPARE(m_boxes.Take().size(), size_t{0});
    }

    // While a search runs, its own layout's columns show: N after L shows
    // Pos and Line at once, C after N its counts.
    void aSearchShowsItsLayoutsColumnsFromItsStart() {
        Search("L", Path("deep/*.txt"), "needle");
        QCOMPARE(Widths(), (QList<int>{150, 0, 0, 0}));
        m_fs.open = false;
        Start("N", Path("deep/*.txt"), "needle");
        QVERIFY(WaitForMutex(true));
        QList<int> running = Widths();
        QVERIFY(running[1] >= 30);
        QCOMPARE(running[2], 0);
        QCOMPARE(running[3], 200);
        m_fs.open = true;
        QVERIFY(WaitForSearchEnd(*m_form));

        m_fs.open = false;
        Start("C", Path("deep/*.txt"), "needle");
        QVERIFY(WaitForMutex(true));
        QCOMPARE(Widths(), (QList<int>{150, 0, 50, 0}));
        m_fs.open = true;
    }

    // Pos shows every digit of its widest number; File in Full Paths fits its
    // longest path, but takes no more than half the list.
    void columnsFitWhatTheyHold() {
        Search("N", Path("deep/*.txt"), "needle");
        QVERIFY(View()->columnWidth(1) > TextWidth("123456"));
        QCOMPARE(View()->columnWidth(0), 150);

        m_form->OnCmdMsg(ID_FULL_PATHS, nullptr);
        const QString shown = "a/rather/deep/folder/of/files/for/paths/shown.txt";
        const int half = View()->viewport()->width() / 2;
        QVERIFY(View()->columnWidth(0) > TextWidth(shown) || View()->columnWidth(0) == half);
        QVERIFY(View()->columnWidth(0) <= half);
        // A wider window gives the paths their room.
        m_form->resize(m_form->sizeHint() + QSize(600, 0));
        QVERIFY(View()->columnWidth(0) > TextWidth(shown));
        m_form->OnCmdMsg(ID_FULL_PATHS, nullptr);
        QCOMPARE(View()->columnWidth(0), 150);
    }

    // A drag on the header sets the width, the next search keeps it, and so
    // does the next run.
    void aDraggedWidthIsKept() {
        Search("N", Path("deep/*.txt"), "needle");
        QHeaderView* header = View()->horizontalHeader();
        const int edge = header->sectionViewportPosition(0) + header->sectionSize(0) - 1;
        const QPoint from(edge, header->height() / 2);
        QTest::mousePress(header->viewport(), Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(60, 0)),
                         header->viewport()->mapToGlobal(QPointF(from + QPoint(60, 0))),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &move);
        QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, from + QPoint(60, 0));
        const int dragged = View()->columnWidth(0);
        QVERIFY(dragged > 150);

        Search("C", Path("deep/*.txt"), "needle");
        QCOMPARE(View()->columnWidth(0), dragged);
        m_form.reset();
        QVERIFY(
            ReadFile(m_env.ProfilePath()).contains("FILE_WIDTH=" + QByteArray::number(dragged)));
        m_form = StartForm();
        m_form->m_pFileSystem = &m_fs;
        Search("N", Path("deep/*.txt"), "needle");
        QCOMPARE(View()->columnWidth(0), dragged);
    }
};

TX_FORM_TEST_MAIN(MainVColumnsTest)
#include "MainVColumnsTest.moc"
