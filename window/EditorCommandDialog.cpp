/*
 * Lets the user type an editor command or pick one from a list of the editors found. The
 * constructor goes through the table of known editors, keeps those that FindProgram locates and
 * links the list to the edit field. A picked entry is only copied into the field, so the field
 * alone holds the result, and the caller reads it through Command() after the dialog is accepted.
 * The text isn't checked here.
 */
#include "window/EditorCommandDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "window/EditorCommand.h"

EditorCommandDialog::EditorCommandDialog(const std::string& command,
                                         const std::string& pathVariable, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Editor Command"));
    setObjectName(QStringLiteral("EditorCommandDialog"));

    m_command = new QLineEdit(QString::fromStdString(command), this);
    m_command->setObjectName(QStringLiteral("Command"));
    m_command->setAccessibleName(QStringLiteral("Command"));
    m_command->setPlaceholderText(QStringLiteral("the desktop's default application"));
    m_command->setMinimumWidth(m_command->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 40);

    auto* help = new QLabel(
        QStringLiteral("%f is the file's full path, %l its line number, %% a percent sign. "
                       "The command is run without a shell; leave it empty to open files in the "
                       "desktop's default application."),
        this);
    help->setWordWrap(true);

    m_editors = new QListWidget(this);
    m_editors->setObjectName(QStringLiteral("Editors"));
    m_editors->setAccessibleName(QStringLiteral("Editors found"));
    for (const KnownEditor& editor : kKnownEditors) {
        if (FindProgram(editor.program, pathVariable).empty()) continue;
        auto* item = new QListWidgetItem(QString::fromLatin1(editor.command), m_editors);
        // The command is also stored as item data, because having that data is what marks an entry
        // as one that can be picked.
        item->setData(Qt::UserRole, QString::fromLatin1(editor.command));
    }
    if (m_editors->count() == 0) {
        auto* none = new QListWidgetItem(QStringLiteral("(no known editor on PATH)"), m_editors);
        // Without flags the line can't be selected, and without item data both handlers below pass
        // over it.
        none->setFlags(Qt::NoItemFlags);
    }
    // The current item can be null, for instance when the list is cleared; the typed text is then
    // left alone.
    connect(m_editors, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item != nullptr && item->data(Qt::UserRole).isValid()) {
            m_command->setText(item->data(Qt::UserRole).toString());
        }
    });
    // Activating an entry makes it current first, so its command is already in the field when the
    // dialog closes.
    connect(m_editors, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        if (item->data(Qt::UserRole).isValid()) accept();
    });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Command:"), m_command);
    auto* found = new QLabel(QStringLiteral("&Editors found on PATH:"), this);
    // The list isn't a row of the form layout, so its label needs the buddy set by hand for Alt+E
    // to reach it.
    found->setBuddy(m_editors);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(help);
    layout->addWidget(found);
    layout->addWidget(m_editors);
    layout->addWidget(buttons);
}

// Gives the text as UTF-8, with blanks at either end kept.
std::string EditorCommandDialog::Command() const {
    return m_command->text().toStdString();
}
