#include "shell/about/CAboutBox.h"

#include "window/DialogUnits.h"
#include "platform/version/VersionInfo.h"
#include "res/Resources.h"
#include "res/qt/ResourceImages.h"
#include "shell/about/CDIBitmap.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace {

// Dialog template 100, in dialog units.
constexpr int kDlgX = 34, kDlgY = 22, kDlgWidth = 229, kDlgHeight = 151;
constexpr int kIdVersionText = 1024;
// The picture's place is in pixels, so it does not follow the dialog font.
constexpr int kPictureX = 220, kPictureY = 50;

QLabel* Static(QWidget* parent, const DialogUnits& du, const QString& text, int x, int y, int w,
               int h) {
    auto* label = new QLabel(text, parent);
    // Static text is drawn from its top-left corner and cut at its edges.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(du.Rect(x, y, w, h));
    return label;
}

}  // namespace

CAboutBox::CAboutBox(QWidget* parent, const char* versionPath) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("About Trawlex"));
    setFont(DialogUnits::TemplateFont());
    const DialogUnits du = DialogUnits::ForFont(font());
    setFixedSize(du.X(kDlgWidth), du.Y(kDlgHeight));
    if (parent != nullptr) move(parent->mapToGlobal(QPoint(du.X(kDlgX), du.Y(kDlgY))));

    // An icon control takes the icon's own size whatever the template says.
    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcon().pixmap(32, 32));
    icon->setGeometry(du.X(11), du.Y(10), 32, 32);
    Static(this, du, QStringLiteral("WIN32 Multithreaded"), 40, 10, 73, 7);
    Static(this, du, QStringLiteral("Trawlex Version"), 40, 22, 69, 8);
    m_pVersionText = Static(this, du, QString(), 116, 22, 30, 7);
    m_pVersionText->setProperty("controlId", kIdVersionText);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(du.Rect(176, 6, 32, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CAboutBox::accept);

    const VersionInfo version(versionPath);
    m_strVersion = version.m_bValid ? QString::fromStdString(version.FormatFileVersion(15))
                                    : QStringLiteral("UNKNOWN Version");
}

int CAboutBox::DoModal() {
    setModal(true);
    return exec() == QDialog::Accepted ? 1 : 0;
}

void CAboutBox::DoDataExchange(bool bSaveAndValidate) {
    if (bSaveAndValidate)
        m_strVersion = m_pVersionText->text();
    else
        m_pVersionText->setText(m_strVersion);
}

void CAboutBox::showEvent(QShowEvent* event) {
    if (!m_bInitialised) {
        m_bInitialised = true;
        DoDataExchange(false);
    }
    QDialog::showEvent(event);
}

void CAboutBox::accept() {
    DoDataExchange(true);
    QDialog::accept();
}

void CAboutBox::paintEvent(QPaintEvent* event) {
    // The window's background is already filled; the picture goes on it under
    // the controls, and is loaded anew for every paint, so an uncovered part
    // is drawn again from the resource.
    QDialog::paintEvent(event);
    CDIBitmap picture;
    picture.Load(tx::res::IDB_ABOUT);
    QPainter dc(this);
    picture.Draw(dc, kPictureX, kPictureY, -1, -1, 0, 0);
}
