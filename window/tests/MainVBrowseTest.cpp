// The "..." button: the dialog it opens, and what it puts into the field.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

#include "FormTestSupport.h"
#include "platform/DirCursor.h"

// Drives the browse button of a real MainV form, and drops onto it, and checks the text that ends
// up in the directory combo. A dialog test types a spec and calls Browse, which hands the open
// QFileDialog to a callback; the callback ends it, and the test compares what was noted or what
// the combo then holds. The drop test sends its drag events straight to the widgets. The tree on
// disk is written once for all tests, while init and cleanup give each test a form of its own.
class MainVBrowseTest : public QObject {
    Q_OBJECT
  public:
    explicit MainVBrowseTest(TestEnvironment& environment) : m_env(environment) {}

  private:
    // Copied out while the dialog is up, because the comparisons run after it has ended.
    // Everything stays empty if no file dialog was seen.
    struct Seen {
        QString title;
        QString directory;
        QString fileName;
        QStringList filters;
        QString filter;
    };

    TestEnvironment& m_env;
    QTemporaryDir m_tree;
    RecordedBoxes m_boxes;
    std::unique_ptr<MainV> m_form;

    // Clicks "..." and, once the dialog is up, notes what it shows and lets
    // `answer` end it.
    Seen Browse(const std::function<void(QFileDialog*)>& answer) {
        Seen seen;
        // The click below does not return until the dialog ends, so the answer has to come from a
        // timer that keeps firing in the dialog's own event loop.
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // No modal widget yet, or one that is not a file dialog: the next tick, 10 ms later,
            // looks again.
            if (dialog == nullptr) return;
            // Stopped before the answer runs, since an answer that handles events could otherwise
            // let a second tick answer again.
            poll.stop();
            seen.title = dialog->windowTitle();
            seen.directory = dialog->directory().absolutePath();
            // Found by the object name it has in Qt's own dialog; without such a child, fileName
            // stays empty.
            if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                seen.fileName = edit->text();
            }
            seen.filters = dialog->nameFilters();
            seen.filter = dialog->selectedNameFilter();
            answer(dialog);
        });
        poll.start();
        QTest::mouseClick(m_form->m_wndBrowse, Qt::LeftButton);
        return seen;
    }

  private slots:
    void initTestCase() {
        m_boxes.Install();
        WriteFile(m_tree.filePath("src/main.cpp"), "int main() {}\n");
    }
    void init() {
        // Removed before the form is built, so that no setting left by an earlier test reaches
        // this one.
        QFile::remove(m_env.ProfilePath());
        m_form = std::make_unique<MainV>();
        m_form->OnInitialUpdate();
        m_form->show();
    }
    void cleanup() {
        // The form goes first, so that a message box raised while it closes is counted too.
        m_form.reset();
        QCOMPARE(m_boxes.Take().size(), size_t{0});
    }

    void theDialogOpensWhereTheSpecPoints_data() {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("fileName");
        // The file types offered first, before the rest of the list.
        QTest::addColumn<QStringList>("first");
        const QString src = m_tree.filePath("src");
        const QString cwd = QDir::currentPath();
        QTest::newRow("directory and pattern")
            << src + "/*.cpp" << src << "*.cpp" << QStringList{"C++ Source (*.cpp)"};
        // With no directory in the spec, the dialog is expected in the process's current one.
        QTest::newRow("pattern only")
            << "*.txt" << cwd << "*.txt" << QStringList{"Text Files (*.txt)", "C++ Source (*.cpp)"};
        // Letter case is ignored when matching the list but kept in the name field: "*.C" selects
        // "C Source (*.c)", and no seventh type is added.
        QTest::newRow("a listed pattern moves up")
            << src + "/*.C" << src << "*.C" << QStringList{"C Source (*.c)", "C++ Source (*.cpp)"};
        QTest::newRow("a pattern of its own")
            << src + "/*.rs" << src << "*.rs" << QStringList{"*.rs (*.rs)", "C++ Source (*.cpp)"};
        // The spec separates patterns with semicolons, a Qt name filter with spaces inside the
        // parentheses, so the label and the filter part differ.
        QTest::newRow("several patterns")
            << src + "/*.rs;*.toml" << src << "*.rs;*.toml"
            << QStringList{"*.rs;*.toml (*.rs *.toml)", "C++ Source (*.cpp)"};
        QTest::newRow("empty") << "" << cwd << "" << QStringList{"C++ Source (*.cpp)"};
        QTest::newRow("trailing slash")
            << src + "/" << src << "" << QStringList{"C++ Source (*.cpp)"};
    }
    void theDialogOpensWhereTheSpecPoints() {
        QFETCH(QString, spec);
        QFETCH(QString, directory);
        QFETCH(QString, fileName);
        QFETCH(QStringList, first);
        Type(m_form->m_wndDirCombo, spec);
        const Seen seen = Browse([](QFileDialog* dialog) { dialog->reject(); });
        QCOMPARE(seen.title, QStringLiteral("Choose A File Or Directory"));
        QCOMPARE(seen.directory, directory);
        QCOMPARE(seen.fileName, fileName);
        // Only the head of the list is compared here; a list that is too short gives a shorter
        // piece and fails.
        QCOMPARE(seen.filters.mid(0, first.size()), first);
        QCOMPARE(seen.filter, first.front());
        // Every type of the list is offered once, whichever comes first.
        const QStringList listed{"C++ Source (*.cpp)", "C++ Headers (*.hpp)", "Header Files (*.h)",
                                 "C Source (*.c)",     "Text Files (*.txt)",  "All Files (*)"};
        for (const QString& type : listed) QCOMPARE(seen.filters.count(type), 1);
        // Six types normally, seven when the spec's pattern is not listed; both "*.rs" rows begin
        // with that text.
        QCOMPARE(seen.filters.size(), listed.size() + (first.front().startsWith("*.rs") ? 1 : 0));
        // Cancelled: the spec stands, and no history entry begins with it.
        QCOMPARE(m_form->m_wndDirCombo->currentText(), spec);
    }

    void theConfirmedFileBecomesTheSpecAndNothingElseMoves() {
        const QString src = m_tree.filePath("src");
        const QString cwd = QDir::currentPath();
        // Qt's current directory and the one the search code uses are read separately, and
        // browsing may move neither.
        const std::string searchCwd = tx::os::DirCursor::ProcessCurrent().Path();
        Type(m_form->m_wndDirCombo, src + "/*.cpp");
        Browse([&](QFileDialog* dialog) {
            // As the user types it into the name field.
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText("main.cpp");
            // The cast only gets past the access check: accept is virtual, so QFileDialog's own
            // version still runs.
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it
        });
        QCOMPARE(m_form->m_wndDirCombo->currentText(), src + "/main.cpp");
        QCOMPARE(QDir::currentPath(), cwd);
        QCOMPARE(tx::os::DirCursor::ProcessCurrent().Path(), searchCwd);
        // The history takes it only when a search is started with it.
        QCOMPARE(m_form->m_wndDirCombo->itemText(0), QString());
    }

    // "Select This Folder" takes the folder shown, with the spec's pattern
    // (every file without one); opening a folder by its name walks into it
    // and the name field offers the pattern again, so a second Open gives
    // the folder's pattern, never the folder's name twice.
    void aFolderCanBeChosen_data() {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<QString>("chosen");
        const QString tree = m_tree.path();
        QTest::newRow("pattern kept") << tree + "/src/*.cpp" << tree + "/*.cpp";
        QTest::newRow("every file") << tree + "/src/" << tree + "/";
    }
    void aFolderCanBeChosen() {
        QFETCH(QString, spec);
        QFETCH(QString, chosen);
        Type(m_form->m_wndDirCombo, spec);
        Browse([&](QFileDialog* dialog) {
            // Moves away from the spec's src folder, so the expected result can only come from the
            // folder now shown.
            dialog->setDirectory(m_tree.path());
            dialog->findChild<QPushButton*>(QStringLiteral("SelectFolder"))->click();
        });
        QCOMPARE(m_form->m_wndDirCombo->currentText(), chosen);
    }
    void openingAFolderByNameWalksIntoIt() {
        Type(m_form->m_wndDirCombo, m_tree.filePath("*.cpp"));
        bool stayed = false;
        Browse([&](QFileDialog* dialog) {
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            name->setText("src");
            // Invoked by name because accept is not public in QFileDialog. On the same thread this
            // is a direct call, so its effect can be checked on the next line.
            QMetaObject::invokeMethod(dialog, "accept");
            // Noted here and verified later, because QVERIFY inside the lambda would leave only
            // the lambda, with the dialog still open.
            stayed = dialog->isVisible() && dialog->directory() == QDir(m_tree.filePath("src"));
            QMetaObject::invokeMethod(dialog, "accept");
        });
        QVERIFY(stayed);
        QCOMPARE(m_form->m_wndDirCombo->currentText(), m_tree.filePath("src/*.cpp"));
    }

    // What a file manager drops sets the Directory field, in place of its
    // text: a folder as a spec of all its files, a file as itself.
    void aDropFromAFileManagerSetsTheField_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("spec");
        const QString src = m_tree.filePath("src");
        const QString file = m_tree.filePath("src/main.cpp");
        QTest::newRow("folder uri-list") << "uri" << src << src + "/";
        QTest::newRow("file uri-list") << "uri" << file << file;
        // Text that holds a file URL must be turned into a local path, with the slash added as for
        // a folder from a uri-list.
        QTest::newRow("plain file URL")
            << "text" << QUrl::fromLocalFile(src).toString() << src + "/";
        QTest::newRow("plain path") << "text" << file << file;
    }
    void aDropFromAFileManagerSetsTheField() {
        QFETCH(QString, format);
        QFETCH(QString, payload);
        QFETCH(QString, spec);
        Type(m_form->m_wndDirCombo, "/old/text");
        QLineEdit* field = m_form->m_wndDirCombo->lineEdit();
        // The drop has to work the same on the field itself and on the form around it.
        for (QWidget* target :
             {static_cast<QWidget*>(field), static_cast<QWidget*>(m_form.get())}) {
            // Typed again for each target, or the second pass could succeed on the first one's
            // result.
            Type(m_form->m_wndDirCombo, "/old/text");
            // The events keep only a pointer to this, so it must outlive both of them.
            QMimeData data;
            if (format == "uri") {
                data.setUrls({QUrl::fromLocalFile(payload)});
            } else {
                data.setText(payload);
            }
            const QPoint at = target->rect().center();
            QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(target, &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent drop(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(target, &drop);
            QVERIFY(drop.isAccepted());
            QCOMPARE(m_form->m_wndDirCombo->currentText(), spec);
        }
    }
};

// The class has Q_OBJECT in a source file, so its moc output is included after it.
TX_FORM_TEST_MAIN(MainVBrowseTest)
#include "MainVBrowseTest.moc"
