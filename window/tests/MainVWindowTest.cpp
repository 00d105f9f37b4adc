// The window as a daily tool, through its real widgets: rows that keep their
// file and line, opening a row in an editor (a fake that records what it was
// given) or with the desktop, copying and saving rows, Full Paths, the list
// growing with the window, the keys, the marked hits and what a screen reader
// is told.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QCheckBox>
#include <QClipboard>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

#include "FormTestSupport.h"
#include "engine/SearchThread.h"
#include "platform/MessageBox.h"
#include "window/EditorCommand.h"
#include "window/EditorCommandDialog.h"
#include "window/HitDelegate.h"
#include "window/ResultOpener.h"

using tx::ui::ID_CANCEL_SEARCH;
using tx::ui::ID_FULL_PATHS;
using tx::ui::ID_SAVE_RESULTS;
using tx::ui::ID_SEARCH;

namespace {

// Names that a shell would take apart; each must reach the editor whole.
const QStringList kAwkwardNames{"a b.txt", "q'u\"o.txt", "semi;colon.txt", "$(touch x).txt",
                                "-dash.txt"};

// Records its arguments, each ended by a NUL byte, in args.out beside itself.
const QByteArray kFakeEditor =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/args.out\"\n"
    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";

}  // namespace

// Builds a real MainV form before each test, drives it through widgets and commands, and tears it
// down afterwards. The files to be searched are written once into m_tree and stay there between
// tests, so a file that one test adds is still present for the next. Most tests go through
// Search(), which returns only when the search has ended, and then read the results model or the
// view. What leaves the form is checked outside it: message boxes in m_boxes, URLs in
// m_desktopUrls, the fake editor's args.out and the profile file.
class MainVWindowTest : public QObject {
    Q_OBJECT
  public:
    explicit MainVWindowTest(TestEnvironment& environment) : m_env(environment) {}

  private:
    // Supplies the profile path that init() deletes and the tests read back. It is held by
    // reference, so it must outlive this object.
    TestEnvironment& m_env;
    QTemporaryDir m_tree;
    // Holds the fake editor and its args.out. The script works out its output path from its own
    // location, so EditorOut() has to name this same directory.
    QTemporaryDir m_bin;
    // A test that expects a box must take it out itself, since cleanup() fails on one that is
    // still recorded.
    RecordedBoxes m_boxes;
    // Owned here and renewed for each test. Some tests also reset it midway, to show that a new
    // form reads its settings back from the profile.
    std::unique_ptr<MainV> m_form;
    QList<QUrl> m_desktopUrls;

    QString Path(const QString& relative) const { return m_tree.filePath(relative); }
    QString EditorOut() const { return m_bin.filePath("args.out"); }

    // Runs one search to its end through the widgets. Layout is the object name of a radio button
    // ("N", "C", "H" or "L"). Only the layout, SubDir and the two text fields are set here, so
    // options such as I, V, W and R stay as the calling test left them.
    void Search(const QString& layout, const QString& dirSpec, const QString& text,
                bool subDir = false) {
        m_form->findChild<QRadioButton*>(layout)->click();
        // A click toggles the box, so it is sent only when the state differs: wanting false with
        // the box checked takes one click, wanting false with it clear takes none.
        if (m_form->m_chkSubDir->isChecked() != subDir) m_form->m_chkSubDir->click();
        Type(m_form->m_wndDirCombo, dirSpec);
        Type(m_form->m_wndSearchCombo, text);
        QVERIFY(Enabled(*m_form, ID_SEARCH));
        QVERIFY(m_form->OnCmdMsg(ID_SEARCH, nullptr));
        QVERIFY(WaitForSearchEnd(*m_form));
    }

    // Compares the text of column 0 from the top and returns the first row that matches, or -1. It
    // suits searches whose file names are unique; of two rows named "top.h" it would find only the
    // upper one.
    int RowOf(const QString& name) const {
        const ResultsModel& model = *m_form->Results();
        for (int row = 0; row < model.rowCount(); ++row) {
            if (QString::fromStdString(model.Cell(row, 0)) == name) return row;
        }
        return -1;
    }

    // The script ends each argument with a NUL byte, so splitting leaves one empty piece after the
    // last: "a", NUL, "b", NUL gives "a", "b" and "". Just that piece is dropped, so an empty last
    // argument would still be seen. An empty file gives an empty list.
    QStringList EditorArgs() const {
        QStringList args = QString::fromUtf8(ReadFile(EditorOut())).split(QChar(0));
        if (!args.isEmpty() && args.back().isEmpty()) args.pop_back();
        return args;
    }

    void DoubleClickRow(int row) {
        ResultsView* view = m_form->m_wndResultsView;
        // The row must be scrolled into view before its rectangle is read, because visualRect()
        // answers in viewport coordinates for the current scroll position and the click is sent to
        // the viewport.
        view->scrollTo(m_form->Results()->index(row, 0));
        const QPoint at = view->visualRect(m_form->Results()->index(row, 0)).center();
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    }

  private slots:
    void initTestCase() {
        m_boxes.Install();
        WriteFile(Path("tree/top.h"), "x\nneedle one\n");
        WriteFile(Path("tree/sub/top.h"), "needle\nx\nx\nx\nNEEDLE and needle\n");
        for (const QString& name : kAwkwardNames) {
            WriteFile(Path("awkward/" + name), "x\nx\nx\nx\nneedle\n");
        }
        WriteFile(m_bin.filePath("fake-editor"), kFakeEditor);
        // The script is started as a program in its own right, which needs the execute bit for its
        // owner.
        QFile::setPermissions(m_bin.filePath("fake-editor"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Keeps the tests from starting real desktop programs. The handler stays installed from
        // one test to the next and writes into this object, so a test that swaps it has to put an
        // equivalent one back.
        ResultOpener::DesktopOpener() = [this](const QUrl& url) {
            m_desktopUrls << url;
            return true;
        };
    }

    // The old profile has to be gone before StartForm(), or the form would come up with the
    // settings and history of the previous test. Removing args.out likewise keeps an earlier
    // editor run from being taken for a new one.
    void init() {
        QFile::remove(m_env.ProfilePath());
        QFile::remove(EditorOut());
        m_desktopUrls.clear();
        m_form = StartForm();
        QVERIFY(m_form);
    }

    // The form goes first, so a box raised while it is being destroyed is counted too.
    void cleanup() {
        m_form.reset();
        QCOMPARE(m_boxes.Take().size(), size_t{0});
    }

    // Two files of one name in a subtree: each row knows its own file, the
    // tooltip says which, and Full Paths shows where below the searched
    // directory it lies.
    void rowsKeepTheirFileAndFullPathsShowsWhere() {
        Search("N", Path("tree/*.h"), "needle", true);
        const ResultsModel& model = *m_form->Results();
        QCOMPARE(model.rowCount(), 3);
        QStringList shown, tips, lines;
        for (int row = 0; row < 3; ++row) {
            shown << model.data(model.index(row, 0), Qt::DisplayRole).toString();
            tips << model.data(model.index(row, 0), Qt::ToolTipRole).toString();
            lines << QString::number(
                model.data(model.index(row, 0), ResultsModel::LineRole).toLongLong());
        }
        QCOMPARE(shown, (QStringList{"top.h", "top.h", "top.h"}));
        QCOMPARE(tips,
                 (QStringList{Path("tree/sub/top.h"), Path("tree/sub/top.h"), Path("tree/top.h")}));
        QCOMPARE(lines, (QStringList{"1", "5", "2"}));

        QCOMPARE(Checked(*m_form, ID_FULL_PATHS), 0);
        // The command toggles, which is why the check mark is read both before and after it.
        QVERIFY(m_form->OnCmdMsg(ID_FULL_PATHS, nullptr));
        QCOMPARE(Checked(*m_form, ID_FULL_PATHS), 1);
        QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(),
                 QStringLiteral("sub/top.h"));
        QCOMPARE(model.data(model.index(2, 0), Qt::DisplayRole).toString(),
                 QStringLiteral("top.h"));

        // Kept in [Window], and back at the next start.
        m_form.reset();
        QVERIFY(ReadFile(m_env.ProfilePath()).contains("[Window]"));
        QVERIFY(ReadFile(m_env.ProfilePath()).contains("FULL_PATHS=1"));
        m_form = std::make_unique<MainV>();
        m_form->OnInitialUpdate();
        QCOMPARE(Checked(*m_form, ID_FULL_PATHS), 1);
    }

    // Past 2^31 the numbers are still the true ones, as text and as numbers a
    // sorting proxy orders.
    void lineNumbersAndCountsAre64Bit() {
        // Uses a model on its own, without a form or a search, since a file with this many lines
        // could not be written for a test.
        ResultsModel model;
        model.InsertColumn(0, "File");
        model.InsertColumn(1, "Pos");
        model.InsertColumn(2, "Count");
        // Each value catches a different mistake. 2200000001 is above 2^31 - 1 and would turn
        // negative in a signed 32-bit number, 4294967296 is 2^32 and would be cut to 0, and
        // 9223372036854775807 is the largest signed 64-bit value. 999 tells numeric order from
        // text order.
        const std::vector<std::string> lines{"2200000001", "999", "9223372036854775807",
                                             "4294967296"};
        const uint32_t file = model.AddFile("nl.txt", "/d/nl.txt");
        for (const std::string& line : lines) {
            // The same number goes in as line and as count, so one list of expected values serves
            // both columns. The rows are read only after Publish().
            model.StageRow(file, std::stoll(line), std::stoll(line), "");
        }
        model.Publish();
        QCOMPARE(model.Cell(0, 1), std::string("2200000001"));
        QCOMPARE(model.Cell(2, 2), std::string("9223372036854775807"));
        QCOMPARE(model.LineNumber(0), int64_t{2200000001});
        QCOMPARE(model.data(model.index(3, 1), Qt::DisplayRole).toString(),
                 QStringLiteral("4294967296"));

        QSortFilterProxyModel sorted;
        sorted.setSourceModel(&model);
        // The proxy compares what this role returns, so it has to be a number. Compared as text,
        // "999" would come last, after "9223372036854775807", instead of first.
        sorted.setSortRole(ResultsModel::SortRole);
        for (int column : {1, 2}) {
            sorted.sort(column);
            QStringList order;
            for (int row = 0; row < 4; ++row) {
                order << sorted.data(sorted.index(row, column)).toString();
            }
            QCOMPARE(order,
                     (QStringList{"999", "2200000001", "4294967296", "9223372036854775807"}));
        }
    }

    // The editor gets the name as one argument whatever it holds, and the
    // line the row is on (1 in a layout without lines).
    void openRunsTheEditorWithTheFileAsOneArgument_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("line");
        QTest::newRow("N") << "N"
                           << "5";
        QTest::newRow("C") << "C"
                           << "1";
    }
    void openRunsTheEditorWithTheFileAsOneArgument() {
        QFETCH(QString, layout);
        QFETCH(QString, line);
        // The program path is quoted because the temporary directory's name is not under the
        // test's control. For the N layout the three words after it arrive as --line=5, the full
        // file path and 100%, the doubled percent sign having become a single one.
        m_form->m_strOpenCommand =
            "'" + m_bin.filePath("fake-editor").toStdString() + "' --line=%l \"%f\" 100%%";
        Search(layout, Path("awkward/*.txt"), "needle");
        QCOMPARE(m_form->Results()->rowCount(), kAwkwardNames.size());
        for (int i = 0; i < kAwkwardNames.size(); ++i) {
            const QString& name = kAwkwardNames[i];
            // Without this the wait below would be satisfied at once by the file the previous name
            // left behind.
            QFile::remove(EditorOut());
            const int row = RowOf(name);
            QVERIFY2(row >= 0, qPrintable(name));
            // Double click for the first, Enter on the current row for the rest.
            if (i == 0) {
                DoubleClickRow(row);
            } else {
                m_form->m_wndResultsView->setCurrentIndex(m_form->Results()->index(row, 0));
                QTest::keyClick(m_form->m_wndResultsView, Qt::Key_Return);
            }
            // The editor is a separate process, so its output has to be waited for. The script
            // writes to a temporary name and then renames it, so once args.out exists it is
            // complete and can be read straight away.
            QTRY_VERIFY2(QFile::exists(EditorOut()), qPrintable(name));
            QCOMPARE(EditorArgs(),
                     (QStringList{"--line=" + line, Path("awkward/" + name), "100%"}));
        }
        // Had the name "$(touch x).txt" gone through a shell, a file called x would have appeared,
        // either beside the searched files or in the current directory.
        QVERIFY(!QFile::exists(Path("awkward/x")) && !QFile::exists("x"));
    }

    // Each row stops at a different point: looking the program up on PATH, splitting the command
    // into words, starting a file that has no execute permission, and a command whose program word
    // is the file itself.
    void anEditorCommandThatCannotRunSaysWhy_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not on PATH") << "no-such-editor-here +%l %f"
                                     << "There is no program \"no-such-editor-here\" on PATH.";
        QTest::newRow("open quote") << "gedit '%f"
                                    << "The command is not valid: a single quote is not closed.";
        QTest::newRow("not executable") << m_tree.filePath("tree/top.h") << "Permission denied";
        QTest::newRow("the file as the program") << "%f"
                                                 << "The program must be named in the command";
    }
    void anEditorCommandThatCannotRunSaysWhy() {
        QFETCH(QString, command);
        QFETCH(QString, reason);
        m_form->m_strOpenCommand = command.toStdString();
        Search("N", Path("tree/*.h"), "needle");
        m_form->OpenRow(0);
        const auto boxes = m_boxes.Take();
        // The failure is reported before OpenRow() returns, so no waiting is needed. The size
        // check also guards the index below, since a failed QCOMPARE leaves the test.
        QCOMPARE(boxes.size(), size_t{1});
        QCOMPARE(boxes[0].caption, std::string("Open"));
        QCOMPARE(boxes[0].type, tx::os::MB_ICONSTOP);
        QVERIFY2(QString::fromStdString(boxes[0].text).contains(reason), boxes[0].text.c_str());
        // A command that fails does not fall back to the desktop; the box is the whole outcome.
        QVERIFY(m_desktopUrls.isEmpty());
    }

    // The dialog offers the known editors found on PATH; the one chosen is
    // the command from then on, and kept in [Open].
    void theEditorCommandDialogOffersTheEditorsOnPath() {
        // This directory becomes the entire PATH, not an addition to it, so editors installed on
        // the machine cannot show up in the list. Two of the programs are executable and one is
        // not, which shows that a name alone is not enough to be offered.
        QTemporaryDir bin;
        for (const char* name : {"gedit", "code"}) {
            WriteFile(bin.filePath(name), "#!/bin/sh\n");
            QFile::setPermissions(bin.filePath(name), QFile::ReadOwner | QFile::ExeOwner);
        }
        WriteFile(bin.filePath("kate"), "not executable\n");
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit());
        QStringList offered;
        // The command below blocks in the dialog's own event loop, so the timer must be queued
        // first and fires inside that loop. If no such dialog is active the callback just returns,
        // offered stays empty and the comparison further down fails.
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<EditorCommandDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            for (int i = 0; i < dialog->Editors()->count(); ++i) {
                offered << dialog->Editors()->item(i)->text();
            }
            // Row 1 is the second editor offered, "code --goto %f:%l". Taking one other than the
            // first shows that the choice itself is used.
            dialog->Editors()->setCurrentRow(1);
            dialog->accept();
        });
        QVERIFY(m_form->OnCmdMsg(tx::ui::ID_EDITOR_COMMAND, nullptr));
        qputenv("PATH", path);
        QCOMPARE(offered, (QStringList{"gedit +%l %f", "code --goto %f:%l"}));
        QCOMPARE(m_form->m_strOpenCommand, std::string("code --goto %f:%l"));
        m_form.reset();
        QVERIFY(ReadFile(m_env.ProfilePath()).contains("[Open]\nCOMMAND=code --goto %f:%l"));
    }

    void withoutACommandTheDesktopOpensTheFileOrItsFolder() {
        Search("N", Path("tree/*.h"), "needle");
        DoubleClickRow(0);
        m_form->OpenRowFolder(0);
        // Without subdirectories the search gives the single row for tree/top.h. The double click
        // passes on the file itself, and OpenRowFolder() its directory, with the trailing slash.
        QCOMPARE(m_desktopUrls, (QList<QUrl>{QUrl::fromLocalFile(Path("tree/top.h")),
                                             QUrl::fromLocalFile(Path("tree/"))}));
        // The desktop having nothing for it is said, not swallowed.
        ResultOpener::DesktopOpener() = [](const QUrl&) { return false; };
        m_form->OpenRow(0);
        // The recording handler is put back before anything is checked, because a failed check
        // returns from the test and would leave the refusing handler in place for the tests that
        // follow.
        ResultOpener::DesktopOpener() = [this](const QUrl& url) {
            m_desktopUrls << url;
            return true;
        };
        const auto boxes = m_boxes.Take();
        QCOMPARE(boxes.size(), size_t{1});
        QVERIFY(boxes[0].text.find(Path("tree/top.h").toStdString()) != std::string::npos);
    }

    void shellWordsSplitAndExpand_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("argv");
        QTest::newRow("plain") << "ed +%l %f" << QStringList{"ed", "+7", "/p a"};
        QTest::newRow("no %f appends it") << "ed" << QStringList{"ed", "/p a"};
        // Outer quotes are removed, an escaped quote or space stays in its word, and $x is left
        // alone because no shell expands it. "%%l" becomes the two characters "%l", not the line
        // number 7. Nothing here names the file, so it is added as a last argument.
        QTest::newRow("quotes and escapes")
            << "'a b' \"c \\\"d\\\" $x\" e\\ f %%l"
            << QStringList{"a b", "c \"d\" $x", "e f", "%l", "/p a"};
        // The file name has a space in it and still lands inside one argument, followed by the
        // line: "%f:%l" becomes "/p a:7".
        QTest::newRow("inside a word")
            << "code --goto %f:%l" << QStringList{"code", "--goto", "/p a:7"};
        QTest::newRow("unknown escape kept") << "ed %x %f" << QStringList{"ed", "%x", "/p a"};
    }
    void shellWordsSplitAndExpand() {
        QFETCH(QString, command);
        QFETCH(QStringList, argv);
        std::vector<std::string> words;
        std::string error;
        // The command is split into words first and the placeholders are filled in afterwards.
        // That order is what keeps a space or quote in a file name from breaking an argument
        // apart.
        QVERIFY(SplitCommandWords(command.toStdString(), words, error));
        QStringList got;
        for (const std::string& a : ExpandOpenCommand(words, "/p a", 7)) {
            got << QString::fromStdString(a);
        }
        QCOMPARE(got, argv);
    }

    // Ctrl+A, Ctrl+C and Save Results give the rows as the command line
    // prints them with full paths: the visible cells joined by ':'.
    void copyAndSaveGiveTheRowsAsTheCommandLinePrintsThem_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("text");
        const QString sub = Path("tree/sub/top.h");
        const QString top = Path("tree/top.h");
        QTest::newRow("N") << "N"
                           << sub + ":1:needle\n" + sub + ":5:NEEDLE and needle\n" + top +
                                  ":2:needle one\n";
        QTest::newRow("C") << "C" << sub + ":2\n" + top + ":1\n";
        QTest::newRow("L") << "L" << sub + "\n" + top + "\n";
        QTest::newRow("H") << "H"
                           << "needle\nNEEDLE and needle\nneedle one\n";
    }
    void copyAndSaveGiveTheRowsAsTheCommandLinePrintsThem() {
        QFETCH(QString, layout);
        QFETCH(QString, text);
        Search(layout, Path("tree/*.h"), "needle", true);
        m_form->m_wndResultsView->setFocus();
        QTest::keyClick(m_form->m_wndResultsView, Qt::Key_A, Qt::ControlModifier);
        // Cleared between selecting and copying, so text from an earlier copy cannot pass for the
        // result of this one.
        QApplication::clipboard()->clear();
        QTest::keyClick(m_form->m_wndResultsView, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), text);

        const QString saved = m_tree.filePath("saved.txt");
        // Answers the question for a file name at once, so the command saves without opening a
        // dialog that would wait for a user.
        MainV::SaveFileAsker() = [&](QWidget*) { return saved; };
        QVERIFY(Enabled(*m_form, ID_SAVE_RESULTS));
        QVERIFY(m_form->OnCmdMsg(ID_SAVE_RESULTS, nullptr));
        QCOMPARE(QString::fromUtf8(ReadFile(saved)), text);

        // A place that cannot be written is said, with the reason.
        QVERIFY(!m_form->SaveResults(m_tree.filePath("no/such/dir/out.txt")));
        const auto boxes = m_boxes.Take();
        QCOMPARE(boxes.size(), size_t{1});
        QCOMPARE(boxes[0].caption, std::string("Save Results"));
    }

    void theContextMenuActsOnTheRow() {
        Search("N", Path("tree/*.h"), "needle", true);
        ResultsView* view = m_form->m_wndResultsView;
        // Row 2 is the hit in tree/top.h, the last of the three, and column 3 is its Line cell.
        // Copy Full Path must therefore give that file and not the first row's.
        const QRect cell = view->visualRect(m_form->Results()->index(2, 3));
        QStringList items;
        // The menu runs its own event loop while it is open, so the callback is queued before the
        // event is sent. It notes the entries, makes Copy Full Path the active one and presses
        // Return, which closes the menu and lets sendEvent() come back.
        QTimer::singleShot(0, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) return;
            for (QAction* a : menu->actions()) items << a->text();
            for (QAction* a : menu->actions()) {
                if (a->text() == "Copy Full Path") menu->setActiveAction(a);
            }
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(),
                                view->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(view->viewport(), &event);
        QCOMPARE(items, (QStringList{"Open", "Open Containing Folder", "Copy", "Copy Full Path"}));
        QCOMPARE(QApplication::clipboard()->text(), Path("tree/top.h"));
        // Nothing was selected by the test itself, so it is the right click that selected the row
        // it landed on.
        QVERIFY(view->selectionModel()->isRowSelected(2, {}));

        // From the keyboard: Shift+F10 opens it for the current row.
        view->setFocus();
        view->setCurrentIndex(m_form->Results()->index(0, 0));
        bool opened = false;
        QTimer::singleShot(0, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) return;
            opened = true;
            // Closing the menu ends its event loop; until then the key press below would not
            // return.
            menu->close();
        });
        QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
        QVERIFY(opened);
    }

    // Above the list everything stays where the template puts it; the list
    // takes the extra room, its Line column the extra width.
    void theListTakesTheRoomTheWindowGains() {
        Search("N", Path("tree/*.h"), "needle");
        // The geometries are taken while the form has this size, and the end of the test resizes
        // back to it and expects the very same rectangles.
        const QSize base = m_form->sizeHint();
        const QRect combo = m_form->m_wndDirCombo->geometry();
        const QRect list = m_form->m_wndResultsView->geometry();
        const QRect bar = m_form->m_wndProgressBar->geometry();
        QCOMPARE(m_form->m_wndResultsView->columnWidth(3), 200);
        const QRect field = m_form->m_wndSearchCombo->geometry();
        const QRect browse = m_form->m_wndBrowse->geometry();
        const QRect options = m_form->m_chkI->geometry();
        // With 300 more in width and 200 more in height, the fields get 300 wider, the list grows
        // both ways, and the Browse button and progress bar only move. In the checks below
        // adjusted() stands for growing at the right and bottom edges, translated() for moving at
        // an unchanged size.
        m_form->resize(base + QSize(300, 200));
        // The fields grow; what stands right of them moves along.
        QCOMPARE(m_form->m_wndDirCombo->geometry(), combo.adjusted(0, 0, 300, 0));
        QCOMPARE(m_form->m_wndSearchCombo->geometry(), field.adjusted(0, 0, 300, 0));
        QCOMPARE(m_form->m_wndBrowse->geometry(), browse.translated(300, 0));
        QCOMPARE(m_form->m_chkI->geometry(), options);
        QCOMPARE(m_form->m_wndResultsView->geometry(), list.adjusted(0, 0, 300, 200));
        QCOMPARE(m_form->m_wndProgressBar->geometry(), bar.translated(300, 200));
        QCOMPARE(m_form->m_wndResultsView->columnWidth(3), 500);
        QCOMPARE(m_form->m_wndResultsView->columnWidth(0), 150);
        // A hidden Line column stays hidden, and comes back with the room.
        Search("C", Path("tree/*.h"), "needle");
        // A layout without lines hides the column by giving it width 0. The following N search
        // must then bring it back at 500, the 200 it began with plus the 300 gained, and not at
        // its starting width.
        QCOMPARE(m_form->m_wndResultsView->columnWidth(3), 0);
        Search("N", Path("tree/*.h"), "needle");
        QCOMPARE(m_form->m_wndResultsView->columnWidth(3), 500);
        m_form->resize(base);
        QCOMPARE(m_form->m_wndDirCombo->geometry(), combo);
        QCOMPARE(m_form->m_wndResultsView->geometry(), list);
        QCOMPARE(m_form->m_wndResultsView->columnWidth(3), 200);
    }

    // Text far wider than a field, typed or pasted, is taken whole, searched
    // whole and kept whole in the profile.
    void longTextIsTakenWholeSearchedAndKept() {
        QByteArray longLine;
        // Numbered words ("w0 w1 w2 ...") keep the text from repeating itself, so a shortened or
        // shifted copy would not match by chance. The line is then cut to exactly 4096 bytes.
        for (int i = 0; longLine.size() < 4096; ++i) longLine += "w" + QByteArray::number(i) + ' ';
        longLine.truncate(4096);
        WriteFile(Path("long/hit.txt"), "x\n" + longLine + "\n");
        WriteFile(Path("long/near.txt"), longLine.left(4095) + "\n");

        const QString typed =
            QStringLiteral("raw_spin_lock_irqsave(&kvm->arch.tsc_write_lock, flags);");
        Type(m_form->m_wndSearchCombo, typed);
        QCOMPARE(m_form->m_wndSearchCombo->currentText(), typed);

        QApplication::clipboard()->setText(QString::fromLatin1(longLine));
        for (QComboBox* combo : {m_form->m_wndDirCombo, m_form->m_wndSearchCombo}) {
            combo->lineEdit()->setFocus();
            // Pasting replaces a selection, so the field ends up holding the clipboard text and
            // nothing of what was typed before.
            combo->lineEdit()->selectAll();
            QTest::keySequence(combo->lineEdit(), QKeySequence::Paste);
            QCOMPARE(combo->currentText().size(), 4096);
        }
        Search("N", Path("long/*.txt"), QString::fromLatin1(longLine));
        QCOMPARE(Column(*m_form->Results(), 1), QStringList{"2"});
        m_form->SaveSettings();
        // The line breaks on both sides pin the entry down as a whole line, so a value cut short
        // or with something added would not be found.
        QVERIFY(ReadFile(m_env.ProfilePath()).contains("\nSEARCH_0=" + longLine + "\n"));
    }

    void returnSearchesAndEscapeCancels() {
        // Large enough that the search is still running when the keys below arrive.
        WriteFile(Path("long/long.txt"), Lines("needle in a long file", 400000));
        m_form->m_radN->click();
        Type(m_form->m_wndDirCombo, Path("long/*.txt"));
        Type(m_form->m_wndSearchCombo, "needle");
        // Read before the search starts, so that WaitForRowSent() can tell this search's rows from
        // those already counted.
        const uint64_t before = m_form->RowsSent();
        QTest::keyClick(m_form->m_wndSearchCombo->lineEdit(), Qt::Key_Return);
        QVERIFY(WaitForMutex(true));
        // Escape only once a row is on its way, so it is kept.
        QVERIFY(WaitForRowSent(*m_form, before));
        // Return again while it runs starts nothing.
        QTest::keyClick(m_form->m_wndDirCombo->lineEdit(), Qt::Key_Return);
        QApplication::setActiveWindow(m_form.get());
        QTest::keyClick(m_form->m_wndDirCombo->lineEdit(), Qt::Key_Escape);
        QVERIFY(WaitForSearchEnd(*m_form));
        const int kept = m_form->Results()->rowCount();
        // More than none, because Escape waited for a row, and fewer than all 400000, because the
        // search was stopped before its end.
        QVERIFY2(kept > 0 && kept < 400000, qPrintable(QString::number(kept)));
        QVERIFY(!Enabled(*m_form, ID_CANCEL_SEARCH));
    }

    // The layout buttons are one radio group: one Tab stop, the checked one,
    // and the arrow keys move the choice within it.
    void arrowKeysMoveWithinTheLayoutButtons() {
        QApplication::setActiveWindow(m_form.get());
        // QApplication::focusWidget() reports a widget only while its window is active, so the
        // checks below depend on this wait.
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        m_form->m_chkIgnoreFiles->setFocus();
        QTest::keyClick(m_form->m_chkIgnoreFiles, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), m_form->m_radC);
        QTest::keyClick(m_form->m_radC, Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), m_form->m_radN);
        QVERIFY(m_form->m_radN->isChecked() && !m_form->m_radC->isChecked());
        // The buttons stand in the order C, N, H, L. The first Left goes from N back to C, and the
        // second wraps round from C to L.
        QTest::keyClick(m_form->m_radN, Qt::Key_Left);
        QTest::keyClick(m_form->m_radC, Qt::Key_Left);
        QVERIFY(m_form->m_radL->isChecked());
        QTest::keyClick(m_form->m_radL, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), m_form->m_chkI);
        // Going backwards into the group lands on the checked button L, not on the first one, just
        // as Tab from L left the group without stopping at another button.
        QTest::keyClick(m_form->m_chkI, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), m_form->m_radL);
    }

    // The hits of the search string are painted in the selection colours in
    // the Line cells, and only there.
    // W: a hit counts only with no letter, digit or '_' beside it, in the
    // rows and in what is marked; the box is kept in the profile.
    void wholeWordCountsOnlyWholeWords() {
        WriteFile(Path("words/w.txt"), "foo\nfoobar\nfoo_b\n(Foo)\nxfoo foo\n");
        QVERIFY(!m_form->m_chkW->isChecked());
        QTest::mouseClick(m_form->m_chkW, Qt::LeftButton);
        m_form->m_chkI->setChecked(true);
        Search("N", Path("words/*.txt"), "foo");
        QCOMPARE(Column(*m_form->Results(), 1), (QStringList{"1", "4", "5"}));
        using Hits = std::vector<std::pair<size_t, size_t>>;
        // Each pair is a start and a length in bytes. In "xfoo foo" the first foo follows an x, so
        // only the one at byte 5, 3 bytes long, is left.
        QCOMPARE(m_form->m_wndResultsView->Hits()->Hits("xfoo foo"), (Hits{{5, 3}}));
        // No foo here stands alone: the first follows "a", the second follows an "o", and the last
        // has "_" after it.
        QCOMPARE(m_form->m_wndResultsView->Hits()->Hits("afoofoo foo_"), Hits{});

        m_form->SaveSettings();
        QVERIFY(ReadFile(m_env.ProfilePath()).contains("\nOPT_W=1\n"));
        m_form.reset();
        m_form = StartForm();
        QVERIFY(m_form->m_chkW->isChecked());
        QTest::mouseClick(m_form->m_chkW, Qt::LeftButton);
        Search("N", Path("words/*.txt"), "foo");
        QCOMPARE(m_form->Results()->rowCount(), 5);
    }

    // R: the search string is a regular expression, its hits marked in the
    // rows and the Preview; the box is kept in the profile after OPT_W. A bad
    // expression is said in a box before anything starts, and stays in the
    // field as typed.
    void regularExpressionsMarkTheirHitsAndABadOneStartsNothing() {
        WriteFile(Path("rx/r.c"), "int getName(void)\nsetName\nName\nstatic  int x;\n");
        QVERIFY(!m_form->m_chkR->isChecked());
        QCOMPARE(m_form->m_chkR->accessibleName(), QStringLiteral("R: regular expression"));
        // All nine in a row, none over the next, within the list's width.
        const std::array<QWidget*, 9> row{m_form->m_radC, m_form->m_radN, m_form->m_radH,
                                          m_form->m_radL, m_form->m_chkI, m_form->m_chkS,
                                          m_form->m_chkV, m_form->m_chkW, m_form->m_chkR};
        for (size_t i = 1; i < row.size(); ++i) {
            QVERIFY(row[i]->geometry().left() > row[i - 1]->geometry().right());
        }
        QVERIFY(m_form->m_chkR->geometry().right() <= m_form->m_wndResultsView->geometry().right());
        QTest::mouseClick(m_form->m_chkR, Qt::LeftButton);
        Search("N", Path("rx/*.c"), "(get|set)Name|^static\\s+int");
        QCOMPARE(Column(*m_form->Results(), 1), (QStringList{"1", "2", "4"}));
        using Hits = std::vector<std::pair<size_t, size_t>>;
        QCOMPARE(m_form->m_wndResultsView->Hits()->Hits("a getName setName"),
                 (Hits{{2, 7}, {10, 7}}));

        // Static so that the hook below can write to it without capturing anything. Being static
        // it keeps its value between runs, hence the clear().
        static std::string said;
        said.clear();
        tx::os::SetMessageBoxHook(
            [](const std::string& text, const std::string&, uint32_t, tx::os::BoxPurpose purpose) {
                // Only a box raised for an invalid pattern is kept; one raised for another purpose
                // empties the text and makes the comparison below fail.
                said = purpose == tx::os::BoxPurpose::InvalidPattern ? text : "";
                return tx::os::IDOK;
            });
        Type(m_form->m_wndSearchCombo, QStringLiteral("(abc|de"));
        QVERIFY(m_form->OnCmdMsg(ID_SEARCH, nullptr));
        tx::os::SetMessageBoxHook(nullptr);
        // "(abc|de" is 7 bytes long, so byte 7 is its end, the place where the closing bracket was
        // still awaited.
        QCOMPARE(said, std::string("Invalid regular expression: missing ) at byte 7"));
        QVERIFY(!SearchThread::IsRunning());
        QCOMPARE(m_form->m_wndSearchCombo->currentText(), QStringLiteral("(abc|de"));
        // The three rows of the earlier search are still there, so the refused one did not even
        // clear the list.
        QCOMPARE(m_form->Results()->rowCount(), 3);

        m_form->SaveSettings();
        QVERIFY(ReadFile(m_env.ProfilePath()).contains("\nOPT_W=0\nOPT_R=1\n"));
        m_form.reset();
        m_form = StartForm();
        QVERIFY(m_form->m_chkR->isChecked());
        QCOMPARE(m_form->m_wndSearchCombo->itemText(0), QStringLiteral("(abc|de"));
    }

    void hitsAreMarkedInTheLineCells() {
        HitDelegate* hits = m_form->m_wndResultsView->Hits();
        hits->SetSearch("ab", true);
        using Hits = std::vector<std::pair<size_t, size_t>>;
        // Starts and lengths are in bytes and the hits do not overlap: AB at 1, ab at 3, and in
        // "aab" the ab at 7, after the a at 6.
        QCOMPARE(hits->Hits("xABab aab"), (Hits{{1, 2}, {3, 2}, {7, 2}}));
        hits->SetSearch("\xc3\xa9", false);
        // The two letters are the same one in lower and upper case, each two bytes in UTF-8. With
        // case respected only the first is a hit, starting at byte 3 with a length of 2.
        QCOMPARE(hits->Hits("caf\xc3\xa9 \xc3\x89"), (Hits{{3, 2}}));

        Search("N", Path("tree/*.h"), "needle");
        ResultsView* view = m_form->m_wndResultsView;
        // A selected row is painted in the highlight colour as well, which would be counted as
        // marked hits.
        view->clearSelection();
        const QColor mark = view->palette().color(QPalette::Active, QPalette::Highlight);
        // Counts the pixels of exactly the highlight colour in one cell of row 0. The picture is
        // taken of the viewport because visualRect() gives the cell in the viewport's coordinates.
        auto marked = [&](int column) {
            const QImage image = view->viewport()->grab().toImage();
            const QRect cell = view->visualRect(m_form->Results()->index(0, column));
            int count = 0;
            for (int y = cell.top(); y <= cell.bottom(); ++y) {
                for (int x = cell.left(); x <= cell.right(); ++x) {
                    if (QColor(image.pixel(x, y)) == mark) ++count;
                }
            }
            return count;
        };
        QVERIFY(marked(3) > 0);
        QCOMPARE(marked(0), 0);
        // With V the rows are the lines without the string: nothing to mark.
        m_form->m_chkV->click();
        Search("N", Path("tree/*.h"), "needle");
        QCOMPARE(marked(3), 0);
    }

    // A hit past the first 255 bytes of a long line shows in its row, the
    // bytes around it marked as cut; Copy keeps the line's first 255 bytes.
    void aHitPastByte255ShowsInItsRow() {
        // The head is 300 bytes, 5 for "head " and 295 letters, and a space follows it, so the hit
        // starts at byte 301, beyond the 255 that the cell keeps.
        const std::string head = "head " + std::string(295, 'a');
        const std::string line = head + " needle " + std::string(400, 'b');
        WriteFile(Path("long/a.txt"), QByteArray::fromStdString("x\n" + line + "\n"));
        Search("N", Path("long/*.txt"), "needle");
        const ResultsModel& model = *m_form->Results();
        QCOMPARE(model.rowCount(), 1);
        const QString shown = model.index(0, ResultsModel::kLine).data().toString();
        QVERIFY2(shown.startsWith(QChar(0x2026)) && shown.endsWith(QChar(0x2026)),
                 qPrintable(shown));
        QVERIFY(shown.contains(" needle "));
        // What is shown and what is stored differ here. The display text is a piece around the hit
        // with an ellipsis at both ends, while Cell() returns the start of the line, which does
        // not contain the hit at all.
        QCOMPARE(model.Cell(0, ResultsModel::kLine), line.substr(0, 255));

        ResultsView* view = m_form->m_wndResultsView;
        view->clearSelection();
        const QColor mark = view->palette().color(QPalette::Active, QPalette::Highlight);
        const QImage image = view->viewport()->grab().toImage();
        const QRect cell = view->visualRect(model.index(0, ResultsModel::kLine));
        int marked = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            // The cell can reach past the right edge of the viewport, and QImage::pixel() must not
            // be asked for a point outside the picture.
            for (int x = cell.left(); x <= std::min(cell.right(), image.width() - 1); ++x) {
                if (QColor(image.pixel(x, y)) == mark) ++marked;
            }
        }
        QVERIFY2(marked > 0, qPrintable(QString("cell %1 px wide").arg(cell.width())));

        m_form->m_wndResultsView->setFocus();
        QTest::keyClick(m_form->m_wndResultsView, Qt::Key_A, Qt::ControlModifier);
        QApplication::clipboard()->clear();
        QTest::keyClick(m_form->m_wndResultsView, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 Path("long/a.txt") + ":2:" + QString::fromStdString(line.substr(0, 255)) + "\n");
    }

    // What a screen reader is told: the fields by their labels, the layout
    // buttons as radio buttons with what they do, names for the table and
    // the progress bar, and no column of width 0.
    void theAccessibleTreeNamesTheControls() {
        // The interfaces belong to the toolkit's cache, so they are used here and not deleted.
        auto iface = [](QObject* object) { return QAccessible::queryAccessibleInterface(object); };
        QAccessibleInterface* dir = iface(m_form->m_wndDirCombo);
        Type(m_form->m_wndDirCombo, "/some/where");
        QCOMPARE(dir->role(), QAccessible::ComboBox);
        QCOMPARE(dir->text(QAccessible::Name), QStringLiteral("Directory"));
        QCOMPARE(dir->text(QAccessible::Value), QStringLiteral("/some/where"));
        // The history list is a child, as the toolkit's own combo has it.
        QCOMPARE(dir->child(dir->childCount() - 1)->object(), m_form->m_wndDirCombo->view());
        // child() and indexOfChild() have to be each other's inverse, since a screen reader uses
        // both to find its way through the tree.
        QCOMPARE(dir->indexOfChild(dir->child(dir->childCount() - 1)), dir->childCount() - 1);
        QCOMPARE(iface(m_form->m_wndSearchCombo)->text(QAccessible::Name),
                 QStringLiteral("Search String"));

        const struct {
            QAbstractButton* button;
            QAccessible::Role role;
            const char* name;
            const char* description;
        } buttons[] = {
            {m_form->m_radC, QAccessible::RadioButton, "C: count per file", "Count per file"},
            {m_form->m_radN, QAccessible::RadioButton, "N: numbered lines", "Numbered lines"},
            {m_form->m_radH, QAccessible::RadioButton, "H: lines only", "Lines only"},
            {m_form->m_radL, QAccessible::RadioButton, "L: list of files", "List of files"},
            {m_form->m_chkI, QAccessible::CheckBox, "I: ignore case", "Ignore letter case"},
            {m_form->m_chkS, QAccessible::CheckBox, "S: suppress too big",
             "Suppress the row for files of 4 GiB or more"},
            {m_form->m_chkV, QAccessible::CheckBox, "V: lines without the string",
             "Report the lines without the string"},
            {m_form->m_chkSubDir, QAccessible::CheckBox, "SubDir: search subdirectories",
             "Search the whole subtree"},
            {m_form->m_chkIgnoreFiles, QAccessible::CheckBox, "Use ignore files",
             "Leave out what .gitignore and .ignore files name"},
        };
        for (const auto& b : buttons) {
            QAccessibleInterface* i = iface(b.button);
            QCOMPARE(i->role(), b.role);
            QCOMPARE(i->text(QAccessible::Name), QString::fromLatin1(b.name));
            QCOMPARE(i->text(QAccessible::Description), QString::fromLatin1(b.description));
        }
        QCOMPARE(iface(m_form->m_wndProgressBar)->text(QAccessible::Name),
                 QStringLiteral("Progress"));

        // The history list holds the five places, but presents only what
        // they hold.
        QAccessibleInterface* history = dir->child(dir->childCount() - 1);
        QCOMPARE(m_form->m_wndDirCombo->count(), 5);
        // The profile was removed before the form started, so all five places are still empty and
        // none is presented. The search below fills one of them, and one child appears.
        QCOMPARE(history->childCount(), 0);

        Search("C", Path("tree/*.h"), "needle");
        QCOMPARE(history->childCount(), 1);
        QCOMPARE(history->child(0)->role(), QAccessible::ListItem);
        QCOMPARE(history->child(0)->text(QAccessible::Name), Path("tree/*.h"));
        QCOMPARE(history->indexOfChild(history->child(0)), 0);

        // Every control the form presents has a name.
        std::function<void(QAccessibleInterface*)> named = [&](QAccessibleInterface* node) {
            for (int i = 0; i < node->childCount(); ++i) {
                QAccessibleInterface* c = node->child(i);
                if (c == nullptr || c->object() == nullptr || c->role() == QAccessible::Client ||
                    c->role() == QAccessible::StaticText || c->role() == QAccessible::ScrollBar ||
                    c->object()->parent() == m_form->m_wndResultsView) {
                    continue;
                }
                QVERIFY2(!c->text(QAccessible::Name).isEmpty(),
                         qPrintable(c->object()->metaObject()->className()));
                named(c);
            }
        };
        named(iface(m_form.get()));

        QAccessibleInterface* table = iface(m_form->m_wndResultsView);
        QCOMPARE(table->text(QAccessible::Name), QStringLiteral("Results"));
        // Column numbers here count only the presented columns. In layout C these are File and
        // Count, so Count is column 1 for a screen reader although it is column 2 in the model.
        QAccessibleTableInterface* cells = table->tableInterface();
        QVERIFY(cells);
        QStringList columns;
        for (int c = 0; c < cells->columnCount(); ++c) {
            columns << cells->columnDescription(c);
        }
        // No column without a title.
        QCOMPARE(columns, (QStringList{"File", "Count"}));
        QCOMPARE(cells->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("1"));
        // Children: the headers, then the cells row by row, presented columns only.
        QCOMPARE(m_form->Results()->rowCount(), 1);
        // Two headers and one row of two cells make 4. Children 0 and 1 are the headers File and
        // Count, 2 is the file cell and 3 the count cell.
        QCOMPARE(table->childCount(), 4);
        QCOMPARE(table->child(1)->role(), QAccessible::ColumnHeader);
        QCOMPARE(table->child(1)->text(QAccessible::Name), QStringLiteral("Count"));
        QCOMPARE(table->child(3)->role(), QAccessible::Cell);
        QCOMPARE(table->child(3)->text(QAccessible::Name), QStringLiteral("1"));
        QCOMPARE(table->indexOfChild(table->child(3)), 3);
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the generated .moc file has to be included after
// it, as the next line does; without that its meta-object code would not be part of this file.
TX_FORM_TEST_MAIN(MainVWindowTest)
#include "MainVWindowTest.moc"
