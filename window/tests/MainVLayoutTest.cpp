// A layout chosen after a search, through the real window: the rows held show
// in it at once when they can make it, and Save writes what is shown; any
// other layout waits for the next search, and the summary line says so.
#include <QRadioButton>
#include <QTreeView>

#include <memory>

#include "FormTestSupport.h"

namespace {

const QString kWaits = QStringLiteral("; the layout applies to the next search");

}  // namespace

class MainVLayoutTest : public QObject {
    Q_OBJECT
  public:
    explicit MainVLayoutTest(TestEnvironment& environment) : m_env(environment) {}

  private:
    TestEnvironment& m_env;
    QTemporaryDir m_tree;
    RecordedBoxes m_boxes;
    std::unique_ptr<MainV> m_form;

    QString Path(const QString& relative) const { return m_tree.filePath(relative); }
    // What Save Results writes now.
    QByteArray Saved() {
        const QString path = m_tree.filePath("saved.txt");
        if (!m_form->SaveResults(path)) return "(not saved)";
        return ReadFile(path);
    }
    // What a search in `layout` saves.
    QByteArray SavedBySearch(const QString& layout) {
        if (!RunSearch(*m_form, layout, Path("tree/*.txt"), "needle")) return "(no search)";
        (void)QTest::qWaitFor([&] { return m_form->m_wndSummary->isVisible(); });
        return Saved();
    }
    QString Summary() const { return m_form->m_wndSummary->accessibleName(); }
    void Choose(const QString& layout) { m_form->findChild<QRadioButton*>(layout)->click(); }

  private slots:
    void initTestCase() {
        m_boxes.Install();
        WriteFile(Path("tree/a.txt"), "needle 1\nx\nneedle 3\nneedle 4\n");
        WriteFile(Path("tree/b.txt"), "x\nneedle 2\n");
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

    void aLayoutChosenAfterASearchShowsTheRowsHeld_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("shows");
        // Lines make every layout; counted files make the list of files.
        QTest::newRow("N to C") << "N"
                                << "C" << true;
        QTest::newRow("N to L") << "N"
                                << "L" << true;
        QTest::newRow("N to H") << "N"
                                << "H" << true;
        QTest::newRow("H to N") << "H"
                                << "N" << true;
        QTest::newRow("H to C") << "H"
                                << "C" << true;
        QTest::newRow("C to L") << "C"
                                << "L" << true;
        // Files hold no lines, and a list of files no counts.
        QTest::newRow("C to N") << "C"
                                << "N" << false;
        QTest::newRow("C to H") << "C"
                                << "H" << false;
        QTest::newRow("L to C") << "L"
                                << "C" << false;
        QTest::newRow("L to N") << "L"
                                << "N" << false;
    }
    void aLayoutChosenAfterASearchShowsTheRowsHeld() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, shows);
        const QByteArray expected = SavedBySearch(shows ? to : from);
        const QByteArray before = SavedBySearch(from);
        QVERIFY(!Summary().contains(kWaits));
        Choose(to);
        QCOMPARE(Saved(), expected);
        QCOMPARE(Summary().endsWith(kWaits), !shows);
        // Back to the rows' own layout: as they came, nothing waits.
        Choose(from);
        QCOMPARE(Saved(), before);
        QVERIFY(!Summary().contains(kWaits));
        // A round trip through a file layout gives the lines back.
        if (shows && (from == "N" || from == "H")) {
            Choose("C");
            Choose(from);
            QCOMPARE(Saved(), before);
        }
    }

    // A file's row made from its lines counts them, as the C layout does,
    // and the tree of Group by File comes and goes with the N layout.
    void filesMadeFromLinesCountThem() {
        QVERIFY(m_form->OnCmdMsg(tx::ui::ID_GROUP_BY_FILE, nullptr));
        QVERIFY(RunSearch(*m_form, "N", Path("tree/*.txt"), "needle"));
        QVERIFY(m_form->m_wndGroupedView->isVisible());
        Choose("C");
        QVERIFY(!m_form->m_wndGroupedView->isVisible());
        ResultsModel* model = m_form->Results();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->data(model->index(0, ResultsModel::kCount), Qt::DisplayRole).toString(),
                 QStringLiteral("3"));
        QCOMPARE(model->Count(1), int64_t{1});
        QCOMPARE(model->FullPath(1), Path("tree/b.txt").toStdString());
        QVERIFY(!model->HasLine(0));
        QCOMPARE(Summary(), QStringLiteral("4 lines in 2 files (2 searched, 0 skipped)"));
        Choose("L");
        QCOMPARE(Summary(), QStringLiteral("2 files (2 searched, 0 skipped)"));
        Choose("N");
        QVERIFY(m_form->m_wndGroupedView->isVisible());
        QCOMPARE(model->rowCount(), 4);
    }
};

TX_FORM_TEST_MAIN(MainVLayoutTest)
#include "MainVLayoutTest.moc"
