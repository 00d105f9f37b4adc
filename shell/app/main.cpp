// The window program. Arguments other than the toolkit's own are ignored: a
// file named on the command line opens nothing.
#include <QApplication>

#include "form/qt/WindowMessageBox.h"
#include "res/qt/ResourceImages.h"
#include "res/ui/Menus.h"
#include "shell/app/CTXApp.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The name desktops and screen readers give the program: the window's
    // title, the first field of the document template string.
    const std::string_view name =
        tx::res::SubString(tx::res::LoadString(tx::res::IDS_MAINFRAME), 0);
    QApplication::setApplicationName(
        QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    QApplication::setDesktopFileName(QStringLiteral("trawlex"));
    QApplication::setWindowIcon(AppIcon());
    tx::ui::InstallWindowMessageBoxHook();

    CTXApp theApp;
    theApp.InitInstance();
    return QApplication::exec();
}
