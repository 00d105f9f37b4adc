#pragma once
// View > Editor Command...: sets the command that opens a result. Offers the
// known editors found on PATH with their line syntax; choosing one puts its
// command in the field, which stays free to edit. An empty field means the
// desktop's default application.
//
// UI thread only.
#include <QDialog>

#include <string>

class QLineEdit;
class QListWidget;

class EditorCommandDialog : public QDialog {
    Q_OBJECT
  public:
    // `pathVariable` is searched for the known editors.
    EditorCommandDialog(const std::string& command, const std::string& pathVariable,
                        QWidget* parent = nullptr);

    std::string Command() const;
    QLineEdit* CommandField() const { return m_command; }
    QListWidget* Editors() const { return m_editors; }

  private:
    QLineEdit* m_command;
    QListWidget* m_editors;
};
