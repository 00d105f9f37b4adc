#pragma once
// The About box: the application icon, the program's full file version read
// from its own executable, and the About picture painted into the background
// at pixel 220, 50. The application's About command makes one, runs it modally
// over the main window and destroys it. UI thread only.
#include <QDialog>
#include <QString>

class QLabel;

class CAboutBox : public QDialog {
    Q_OBJECT
  public:
    // versionPath: whose version to show; null for the running program (tests
    // name another file).
    explicit CAboutBox(QWidget* parent, const char* versionPath = nullptr);

    // Shows the box until OK, Close or Escape; returns 1 (OK) or 0.
    int DoModal();

    // The version text: four numbers, or "UNKNOWN Version" when the file has
    // no version record.
    QString m_strVersion;

  protected:
    // Moves m_strVersion into the text of control 1024, or back when saving.
    void DoDataExchange(bool bSaveAndValidate);
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void accept() override;

  private:
    QLabel* m_pVersionText = nullptr;  // control 1024
    bool m_bInitialised = false;
};
