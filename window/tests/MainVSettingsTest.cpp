// The form's settings in the profile: what a first start shows, what a run
// leaves behind, and how stored values come back.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QRadioButton>
#include <QTableView>

#include <memory>

#include "FormTestSupport.h"

using tx::ui::ID_ALWAYS_ON_TOP;
using tx::ui::ID_CANCEL_SEARCH;
using tx::ui::ID_SEARCH;

class MainVSettingsTest : public QObject {
    Q_OBJECT
  public:
    explicit MainVSettingsTest(TestEnvironment& environment) : m_env(environment) {}

  private:
    TestEnvironment& m_env;
    QTemporaryDir m_tree;
    RecordedBoxes m_boxes;
    tx::ui::CDocument m_document;
    std::unique_ptr<MainV> m_form;

    void Start() {
        m_form = std::make_unique<MainV>();
        m_form->SetDocument(&m_document);
        m_form->OnInitialUpdate();
    }
    void Exit() { m_form.reset(); }

    QList<bool> Buttons() const {
        return {m_form->m_chkI->isChecked(), m_form->m_chkS->isChecked(),
                m_form->m_chkV->isChecked(), m_form->m_radC->isChecked(),
                m_form->m_radL->isChecked(), m_form->m_radH->isChecked(),
                m_form->m_radN->isChecked(), m_form->m_chkSubDir->isChecked()};
    }
    static QStringList Entries(QComboBox* combo) {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
        return out;
    }
    QStringList ProfileLines() const {
        QStringList lines = QString::fromUtf8(ReadFile(m_env.ProfilePath())).split('\n');
        lines.removeAll(QString());
        return lines;
    }

  private slots:
    void initTestCase() {
        m_boxes.Install();
        WriteFile(m_tree.filePath("a.txt"), "foo\n");
    }
    void init() { QFile::remove(m_env.ProfilePath()); }
    void cleanup() {
        m_form.reset();
        QCOMPARE(m_boxes.Take().size(), size_t{0});
    }

    void firstStartShowsTheDefaults() {
        Start();
        QCOMPARE(Buttons(), (QList<bool>{true, true, false, true, false, false, false, false}));
        QCOMPARE(Entries(m_form->m_wndDirCombo), QStringList(5, QString()));
        QCOMPARE(Entries(m_form->m_wndSearchCombo), QStringList(5, QString()));
        QCOMPARE(m_form->m_wndDirCombo->currentText(), QString());
        QCOMPARE(m_form->ONTOP, 0);
        QVERIFY(!Enabled(*m_form, ID_SEARCH));
        QVERIFY(!Enabled(*m_form, ID_CANCEL_SEARCH));
        QCOMPARE(Checked(*m_form, ID_ALWAYS_ON_TOP), 0);
        // This test program carries no version record.
        QCOMPARE(m_document.GetTitle(), QStringLiteral("?"));
        const ResultsModel& model = *m_form->Results();
        QStringList titles;
        QList<int> widths;
        for (int c = 0; c < model.columnCount(); ++c) {
            titles << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            widths << m_form->m_wndResultsView->columnWidth(c);
        }
        QCOMPARE(titles, (QStringList{"File", "Pos", "Count", "Line", ""}));
        QCOMPARE(widths, (QList<int>{100, 50, 50, 200, 0}));
    }

    // Spaces around the search string are kept; text typed into the other
    // field but never searched for is not.
    void theProfileAfterOneSearchHoldsTheKeysInOrder() {
        Start();
        const QString spec = m_tree.filePath("*.txt");
        Type(m_form->m_wndDirCombo, spec);
        Type(m_form->m_wndSearchCombo, QStringLiteral("  foo  "));
        QTest::mouseClick(m_form->m_radN, Qt::LeftButton);
        QTest::mouseClick(m_form->m_chkSubDir, Qt::LeftButton);
        QTest::mouseClick(m_form->m_chkIgnoreFiles, Qt::LeftButton);
        Type(m_form->m_wndExcludeCombo, QStringLiteral("build;*.o"));
        QVERIFY(Enabled(*m_form, ID_SEARCH));
        QVERIFY(m_form->OnCmdMsg(ID_SEARCH, nullptr));
        QVERIFY(WaitForSearchEnd(*m_form));
        Type(m_form->m_wndDirCombo, QStringLiteral("/typed/but/not/searched"));
        Exit();
        // The TX section first, exactly; the window's own sections after it.
        const QStringList lines = ProfileLines();
        QCOMPARE(lines.mid(0, 20),
                 (QStringList{"[TX]",      "OPT_I=1",   "OPT_S=1",       "OPT_V=0",
                              "OPT_C=0",   "OPT_L=0",   "OPT_H=0",       "OPT_N=1",
                              "SUBDIR=1",  "ONTOP=0",   "DIR_0=" + spec, "DIR_1=",
                              "DIR_2=",    "DIR_3=",    "DIR_4=",        "SEARCH_0=  foo  ",
                              "SEARCH_1=", "SEARCH_2=", "SEARCH_3=",     "SEARCH_4="}));
        QCOMPARE(lines.mid(20, 14),
                 (QStringList{"OPT_W=0", "OPT_R=0", "IGNORE_FILES=1", "EXCLUDE_0=build;*.o",
                              "EXCLUDE_1=", "EXCLUDE_2=", "EXCLUDE_3=", "EXCLUDE_4=",
                              "REPLACE_0=", "REPLACE_1=", "REPLACE_2=", "REPLACE_3=", "REPLACE_4=",
                              "[Window]"}));
        QVERIFY(lines.contains("[Open]"));
        const auto mode = QFileInfo(m_env.ProfilePath()).permissions();
        QCOMPARE(
            mode & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());

        Start();
        QCOMPARE(m_form->m_wndDirCombo->currentText(), spec);
        QCOMPARE(m_form->m_wndSearchCombo->currentText(), QStringLiteral("  foo  "));
    }

    // Each stored flag reaches its own button: several layouts, or none, can
    // show checked until one is clicked.
    void storedFlagsAreShownOneByOne_data() {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QList<bool>>("buttons");
        QTest::newRow("three layouts")
            << QByteArray("[TX]\nOPT_I=0\nOPT_S=0\nOPT_C=1\nOPT_H=1\nOPT_N=1\n")
            << QList<bool>{false, false, false, true, false, true, true, false};
        QTest::newRow("no layout")
            << QByteArray("[TX]\nOPT_C=0\nOPT_L=0\nOPT_H=0\nOPT_N=0\nOPT_V=1\nSUBDIR=1\n")
            << QList<bool>{true, true, true, false, false, false, false, true};
        QTest::newRow("not numbers")
            << QByteArray("[TX]\nOPT_I=yes\nOPT_C=\nOPT_V=x1\n")
            << QList<bool>{true, true, false, true, false, false, false, false};
        QTest::newRow("unparsable file")
            << QByteArray("\x00\xff[[[\n=\n\x01TX]]\n", 14)
            << QList<bool>{true, true, false, true, false, false, false, false};
    }
    void storedFlagsAreShownOneByOne() {
        QFETCH(QByteArray, profile);
        QFETCH(QList<bool>, buttons);
        WriteFile(m_env.ProfilePath(), profile);
        Start();
        QCOMPARE(Buttons(), buttons);
        QCOMPARE(m_form->m_wndDirCombo->count(), 5);
        QTest::mouseClick(m_form->m_radL, Qt::LeftButton);
        QCOMPARE(Buttons().mid(3, 4), (QList<bool>{false, true, false, false}));
    }

    void aStoredTopmostStateIsAppliedAndWrittenBackAsOne() {
        QWidget frame;
        frame.show();
        tx::ui::AfxSetMainWnd(&frame);
        WriteFile(m_env.ProfilePath(), "[TX]\nONTOP=7\n");
        Start();
        QCOMPARE(m_form->ONTOP, 1);
        QVERIFY(frame.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(Checked(*m_form, ID_ALWAYS_ON_TOP), 1);
        Exit();
        tx::ui::AfxSetMainWnd(nullptr);
        QVERIFY(ProfileLines().contains("ONTOP=1"));
    }

    // A profile that cannot be read or written is said once a run, with its
    // path and the reason, at start or at exit; the window starts all the same.
    void aProfileThatCannotBeUsedIsSaidOnce() {
        const QString path = m_env.ProfilePath();
        const qint64 tooBig = (16 << 20) + 1;
        WriteFile(path, "[TX]\nOPT_V=1\nDIR_0=/kept\n");
        QVERIFY(QFile::resize(path, tooBig));
        Start();
        auto boxes = m_boxes.Take();
        QCOMPARE(boxes.size(), size_t{1});
        QCOMPARE(boxes[0].text,
                 "Cannot Load Settings.\n" + path.toStdString() + ": larger than 16 MiB");
        QCOMPARE(boxes[0].caption, std::string("Error"));
        QCOMPARE(boxes[0].type, tx::os::MB_OK);
        QVERIFY(boxes[0].purpose == tx::os::BoxPurpose::Settings);
        QCOMPARE(Buttons(), (QList<bool>{true, true, false, true, false, false, false, false}));
        QCOMPARE(Entries(m_form->m_wndDirCombo), (QStringList{"", "", "", "", ""}));
        m_form->OnInitialUpdate();
        Exit();
        QCOMPARE(m_boxes.Take().size(), size_t{0});
        QCOMPARE(QFileInfo(path).size(), tooBig);

        // Readable at start, a directory by the time of the exit.
        QVERIFY(QFile::remove(path));
        Start();
        QVERIFY(QDir().mkdir(path));
        Exit();
        boxes = m_boxes.Take();
        QCOMPARE(boxes.size(), size_t{1});
        QCOMPARE(boxes[0].text,
                 "Cannot Save Settings.\n" + path.toStdString() + ": a directory, not a file");
        QVERIFY(QDir(path).removeRecursively());
    }

    void missingHistoryKeysLeaveEmptyEntriesInPlace() {
        WriteFile(m_env.ProfilePath(), "[TX]\nDIR_1=/one\nDIR_3=/three\nSEARCH_4=four\n");
        Start();
        QCOMPARE(Entries(m_form->m_wndDirCombo), (QStringList{"", "/one", "", "/three", ""}));
        QCOMPARE(Entries(m_form->m_wndSearchCombo), (QStringList{"", "", "", "", "four"}));
    }

    // New and Open run the initial update again: the form returns to what the
    // profile holds, whatever was changed since.
    void aReloadReturnsToTheSavedState() {
        WriteFile(m_env.ProfilePath(), "[TX]\nOPT_V=1\nDIR_0=/saved\nSEARCH_0=word\n");
        Start();
        QTest::mouseClick(m_form->m_chkV, Qt::LeftButton);
        QTest::mouseClick(m_form->m_radH, Qt::LeftButton);
        Type(m_form->m_wndDirCombo, QStringLiteral("/changed"));
        m_document.SetTitle(QStringLiteral("stale"));
        m_form->OnInitialUpdate();
        QCOMPARE(Buttons(), (QList<bool>{true, true, true, true, false, false, false, false}));
        QCOMPARE(m_form->m_wndDirCombo->currentText(), QStringLiteral("/saved"));
        QCOMPARE(m_form->m_wndSearchCombo->currentText(), QStringLiteral("word"));
        QCOMPARE(m_document.GetTitle(), QStringLiteral("?"));
    }
};

TX_FORM_TEST_MAIN(MainVSettingsTest)
#include "MainVSettingsTest.moc"
