// The other ways through the rows, through the real window: View > "Group by
// File" and its keys, F4 and Shift+F4, and View > "Preview".
#include <QCheckBox>
#include <QClipboard>
#include <QImage>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextBlock>
#include <QTreeView>

#include <memory>

#include "FormTestSupport.h"
#include "window/GroupedResults.h"
#include "window/PreviewReader.h"

using tx::ui::ID_GROUP_BY_FILE;
using tx::ui::ID_PREVIEW;
using tx::ui::ID_SEARCH;

namespace {

// Appends "LINE PATH" to opened.log beside itself, one line per opening.
const QByteArray kLoggingEditor =
    "#!/bin/sh\n"
    "printf '%s %s\\n' \"$1\" \"$2\" >> \"$(dirname \"$0\")/opened.log\"\n";

}  // namespace

class MainVGroupedTest : public QObject {
    Q_OBJECT
  public:
    explicit MainVGroupedTest(TestEnvironment& environment) : m_env(environment) {}

  private:
    TestEnvironment& m_env;
    QTemporaryDir m_tree;
    RecordedBoxes m_boxes;
    std::unique_ptr<MainV> m_form;

    QString Path(const QString& relative) const { return m_tree.filePath(relative); }
    QString Log() const { return m_tree.filePath("bin/opened.log"); }
    QTreeView* Tree() const { return m_form->m_wndGroupedView; }

    void Search(const QString& layout, const QString& dirSpec, const QString& text) {
        QVERIFY(RunSearch(*m_form, layout, dirSpec, text));
    }
    // The lines of the log once it has `count` of them.
    QStringList Opened(int count) const {
        QStringList lines;
        (void)QTest::qWaitFor([&] {
            lines = QString::fromUtf8(ReadFile(Log())).split('\n', Qt::SkipEmptyParts);
            return lines.size() >= count;
        });
        return lines;
    }

  private slots:
    void initTestCase() {
        m_boxes.Install();
        WriteFile(Path("tree/a.txt"), "needle 1\nx\nneedle 3\nneedle 4\n");
        WriteFile(Path("tree/b.txt"), "x\nneedle 2\n");
        QByteArray around;
        for (int i = 1; i <= 12; ++i) {
            around += (i == 6 ? QByteArray("the needle here") : "line " + QByteArray::number(i));
            around += '\n';
        }
        WriteFile(Path("near/c.txt"), around);
        WriteFile(m_tree.filePath("bin/editor"), kLoggingEditor);
        QFile::setPermissions(m_tree.filePath("bin/editor"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void init() {
        QFile::remove(m_env.ProfilePath());
        QFile::remove(Log());
        m_form = StartForm();
        QVERIFY(m_form);
        m_form->m_strOpenCommand = m_tree.filePath("bin/editor").toStdString() + " %l %f";
    }

    void cleanup() {
        m_form.reset();
        QCOMPARE(m_boxes.Take().size(), size_t{0});
    }

    // Numbered lines under their files, each file with its count; Left and
    // Right fold and unfold, '*' unfolds; Enter opens a line. Other layouts
    // keep the flat list; the choice is kept in [Window].
    void groupByFileShowsATreeOfTheNumberedLines() {
        QVERIFY(m_form->OnCmdMsg(ID_GROUP_BY_FILE, nullptr));
        QCOMPARE(Checked(*m_form, ID_GROUP_BY_FILE), 1);
        Search("N", Path("tree/*.txt"), "needle");
        QVERIFY(Tree()->isVisible());
        QVERIFY(!m_form->m_wndResultsView->isVisible());
        GroupedResults* model = m_form->Grouped();
        QCOMPARE(model->rowCount(), 2);
        const QModelIndex a = model->index(0, 0);
        QCOMPARE(a.data().toString(), QStringLiteral("a.txt (3)"));
        QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("b.txt (1)"));
        QCOMPARE(model->rowCount(a), 3);
        QCOMPARE(model->index(1, 0, a).data().toString(), QStringLiteral("3"));
        QCOMPARE(model->index(1, GroupedResults::kText, a).data().toString(),
                 QStringLiteral("needle 3"));
        QVERIFY(Tree()->isExpanded(a));

        Tree()->setFocus();
        Tree()->setCurrentIndex(a);
        QTest::keyClick(Tree(), Qt::Key_Left);
        QVERIFY(!Tree()->isExpanded(a));
        QTest::keyClick(Tree(), Qt::Key_Right);
        QVERIFY(Tree()->isExpanded(a));
        QTest::keyClick(Tree(), Qt::Key_Left);
        QTest::keyClick(Tree(), Qt::Key_Asterisk);
        QVERIFY(Tree()->isExpanded(a));

        Tree()->setCurrentIndex(model->index(2, 0, a));
        QTest::keyClick(Tree(), Qt::Key_Return);
        QCOMPARE(Opened(1), QStringList{"4 " + Path("tree/a.txt")});

        Search("C", Path("tree/*.txt"), "needle");
        QVERIFY(!Tree()->isVisible());
        QVERIFY(m_form->m_wndResultsView->isVisible());

        m_form.reset();
        QVERIFY(ReadFile(m_env.ProfilePath()).contains("\nGROUP_BY_FILE=1\n"));
        m_form = StartForm();
        QCOMPARE(Checked(*m_form, ID_GROUP_BY_FILE), 1);
    }

    // F4 opens the next row, Shift+F4 the previous one, round the list, in
    // the flat list and in the tree alike; the row opened is the one row
    // selected after each, whatever modifier the key was held with.
    void f4OpensTheNextAndThePreviousRow() {
        Search("N", Path("tree/*.txt"), "needle");
        const QString a = Path("tree/a.txt");
        const QString b = Path("tree/b.txt");
        m_form->m_wndResultsView->setFocus();
        // With no current row, F4 starts at the first.
        m_form->m_wndResultsView->setCurrentIndex({});
        QWidget* keys = m_form->m_wndResultsView;
        // One key at a time: each opening is a process of its own, and two
        // started together may write in either order.
        const struct {
            Qt::KeyboardModifiers modifiers;
            QString opened;
        } steps[] = {{Qt::NoModifier, "1 " + a},
                     {Qt::NoModifier, "3 " + a},
                     {Qt::ShiftModifier, "1 " + a},
                     {Qt::ShiftModifier, "2 " + b}};
        int count = 0;
        const QList<int> selected[] = {{0}, {1}, {0}, {3}};
        for (const auto& step : steps) {
            QTest::keyClick(keys, Qt::Key_F4, step.modifiers);
            QCOMPARE(m_form->m_wndResultsView->SelectedRows(), selected[count]);
            ++count;
            QCOMPARE(Opened(count).value(count - 1), step.opened);
        }
        QCOMPARE(m_form->m_wndResultsView->currentIndex().row(), 3);
        // Copy takes the one row, not the range Shift would have spanned.
        QTest::keyClick(keys, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), b + ":2:needle 2\n");

        QVERIFY(m_form->OnCmdMsg(ID_GROUP_BY_FILE, nullptr));
        QVERIFY(Tree()->isVisible());
        // The current row stays current in the tree.
        QCOMPARE(m_form->Grouped()->SourceRow(Tree()->currentIndex()), 3);
        Tree()->setFocus();
        auto treeSelection = [this] {
            QList<int> rows;
            for (const QModelIndex& index : Tree()->selectionModel()->selectedRows()) {
                rows << m_form->Grouped()->SourceRow(index);
            }
            return rows;
        };
        QTest::keyClick(Tree(), Qt::Key_F4);
        QCOMPARE(Opened(5).back(), "1 " + a);
        QCOMPARE(treeSelection(), QList<int>{0});
        QTest::keyClick(Tree(), Qt::Key_F4, Qt::ShiftModifier);
        QCOMPARE(Opened(6).back(), "2 " + b);
        QCOMPARE(treeSelection(), QList<int>{3});
        QTest::keyClick(Tree(), Qt::Key_F4, Qt::ShiftModifier);
        QCOMPARE(Opened(7).back(), "4 " + a);
        QCOMPARE(treeSelection(), QList<int>{2});
    }

    // The preview shows the lines around the selected row's line, numbered,
    // the line marked and the hit in it; it is read only while shown.
    void thePreviewShowsTheLinesAroundTheHit() {
        QVERIFY(m_form->OnCmdMsg(ID_PREVIEW, nullptr));
        QVERIFY(m_form->m_wndPreview->isVisible());
        QVERIFY(m_form->m_wndPreview->geometry().top() >
                m_form->m_wndResultsView->geometry().bottom());
        Search("N", Path("near/*.txt"), "needle");
        m_form->m_wndResultsView->setCurrentIndex(m_form->Results()->index(0, 0));
        QTRY_VERIFY(!m_form->m_wndPreview->toPlainText().isEmpty());
        QCOMPARE(m_form->m_wndPreview->toPlainText(),
                 QStringLiteral("3  line 3\n4  line 4\n5  line 5\n6  the needle here\n"
                                "7  line 7\n8  line 8\n9  line 9"));
        const auto marks = m_form->m_wndPreview->extraSelections();
        QCOMPARE(marks.size(), 2);
        QCOMPARE(marks[0].cursor.block().text(), QStringLiteral("6  the needle here"));
        QCOMPARE(marks[1].cursor.selectedText(), QStringLiteral("needle"));

        QVERIFY(m_form->OnCmdMsg(ID_PREVIEW, nullptr));
        QVERIFY(!m_form->m_wndPreview->isVisible());
        QVERIFY(m_form->m_wndPreview->toPlainText().isEmpty());
    }

    // The preview never shows rows that are gone: a search without rows
    // clears it, and so does one with rows and none current yet.
    void thePreviewClearsWhenTheRowsChange() {
        QVERIFY(m_form->OnCmdMsg(ID_PREVIEW, nullptr));
        QPlainTextEdit* pane = m_form->m_wndPreview;
        Search("N", Path("near/*.txt"), "needle");
        m_form->m_wndResultsView->setCurrentIndex(m_form->Results()->index(0, 0));
        QTRY_VERIFY(!pane->toPlainText().isEmpty());
        QCOMPARE(m_form->m_wndPreviewName->text(), Path("near/c.txt") + ", line 6");
        QVERIFY(m_form->m_wndPreviewName->isVisible());
        QVERIFY(m_form->m_wndPreviewName->geometry().bottom() < pane->geometry().top());

        Search("N", Path("near/*.txt"), "absent");
        QCOMPARE(pane->toPlainText(), QString());
        QVERIFY(pane->extraSelections().isEmpty());
        QCOMPARE(m_form->m_wndPreviewName->text(), QString());
        Search("N", Path("tree/*.txt"), "needle");
        QTest::qWait(200);
        QCOMPARE(pane->toPlainText(), QString());
        QCOMPARE(m_form->m_wndPreviewName->text(), QString());
    }

    // A row of the C or L layout stands for its file: the preview shows the
    // lines around the first line the search counted there (with V, the
    // first without the string).
    void thePreviewOfAFileRowShowsItsFirstHit_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("invert");
        QTest::addColumn<int>("line");
        QTest::newRow("C") << "C" << false << 6;
        QTest::newRow("L") << "L" << false << 6;
        QTest::newRow("C, V") << "C" << true << 1;
    }
    void thePreviewOfAFileRowShowsItsFirstHit() {
        QFETCH(QString, layout);
        QFETCH(bool, invert);
        QFETCH(int, line);
        QVERIFY(m_form->OnCmdMsg(ID_PREVIEW, nullptr));
        if (invert) m_form->findChild<QCheckBox*>("V")->click();
        Search(layout, Path("near/*.txt"), "needle");
        QCOMPARE(m_form->Results()->rowCount(), 1);
        m_form->m_wndResultsView->setCurrentIndex(m_form->Results()->index(0, 0));
        QTRY_COMPARE(m_form->m_wndPreviewName->text(),
                     Path("near/c.txt") + ", line " + QString::number(line));
        const auto marks = m_form->m_wndPreview->extraSelections();
        QVERIFY(!marks.isEmpty());
        QVERIFY(marks[0].cursor.block().text().startsWith(QString::number(line) + "  "));
        QCOMPARE(marks.size(), invert ? 1 : 2);
    }

    // Hits are marked in the Line cells of the flat list and of the tree
    // alike, and a search string longer than a row's room is marked from
    // its start up to the "…" that cuts it.
    void hitsAreMarkedInEveryView_data() {
        QTest::addColumn<bool>("grouped");
        QTest::addColumn<bool>("longString");
        QTest::newRow("list") << false << false;
        QTest::newRow("tree") << true << false;
        QTest::newRow("list, long string") << false << true;
        QTest::newRow("tree, long string") << true << true;
    }
    void hitsAreMarkedInEveryView() {
        QFETCH(bool, grouped);
        QFETCH(bool, longString);
        if (grouped) QVERIFY(m_form->OnCmdMsg(ID_GROUP_BY_FILE, nullptr));
        QByteArray needle = "needle";
        if (longString) {
            needle.clear();
            for (int i = 0; needle.size() < 5000; ++i)
                needle += "word" + QByteArray::number(i) + ' ';
            WriteFile(Path("long/l.txt"), "x\nab " + needle + "tail\n");
        }
        m_form->findChild<QRadioButton*>("N")->click();
        Type(m_form->m_wndDirCombo, longString ? Path("long/*.txt") : Path("tree/a.txt"));
        m_form->m_wndSearchCombo->setEditText(QString::fromLatin1(needle));
        QVERIFY(m_form->OnCmdMsg(ID_SEARCH, nullptr));
        QVERIFY(WaitForSearchEnd(*m_form));
        QCOMPARE(m_form->Results()->rowCount(), longString ? 1 : 3);
        if (longString) {
            const QString shown =
                m_form->Results()->index(0, ResultsModel::kLine).data().toString();
            QVERIFY(shown.startsWith(QStringLiteral("\u2026word0 word1 ")));
            QVERIFY(shown.endsWith(QStringLiteral("\u2026")));
        }
        QAbstractItemView* view = grouped
                                      ? static_cast<QAbstractItemView*>(Tree())
                                      : static_cast<QAbstractItemView*>(m_form->m_wndResultsView);
        QVERIFY(view->isVisible());
        view->clearSelection();
        const QModelIndex cell = grouped ? m_form->Grouped()->index(0, GroupedResults::kText,
                                                                    m_form->Grouped()->index(0, 0))
                                         : m_form->Results()->index(0, ResultsModel::kLine);
        // The marks are painted in the selection colour.
        const QImage shot = view->viewport()->grab().toImage();
        const QRect rect = view->visualRect(cell) & shot.rect();
        QVERIFY(!rect.isEmpty());
        const QColor highlight[] = {view->palette().color(QPalette::Active, QPalette::Highlight),
                                    view->palette().color(QPalette::Inactive, QPalette::Highlight)};
        int marked = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor pixel = shot.pixelColor(x, y);
                if (pixel == highlight[0] || pixel == highlight[1]) ++marked;
            }
        }
        QVERIFY2(marked > rect.height() * 5, qPrintable(QString::number(marked)));
    }

    // The reader: near the start, at the end, past the end, a file that is not.
    void thePreviewReaderKeepsToItsLines() {
        const std::string c = Path("near/c.txt").toStdString();
        PreviewLines first = ReadPreview(c, 1, 3);
        QCOMPARE(first.firstLine, int64_t{1});
        QCOMPARE(first.lines.size(), size_t{4});
        QVERIFY(first.reached);
        PreviewLines last = ReadPreview(c, 12, 3);
        QCOMPARE(last.lines.size(), size_t{4});
        QCOMPARE(last.lines.back(), std::string("line 12"));
        QVERIFY(!ReadPreview(c, 40, 3).reached);
        QVERIFY(!ReadPreview(Path("near/none.txt").toStdString(), 1, 3).error.empty());
    }
};

TX_FORM_TEST_MAIN(MainVGroupedTest)
#include "MainVGroupedTest.moc"
