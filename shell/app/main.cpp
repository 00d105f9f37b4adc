// The window program. Arguments other than the toolkit's own are ignored: a
// file named on the command line opens nothing.
#include <QApplication>

#include "form/qt/WindowMessageBox.h"
#include "res/qt/ResourceImages.h"
#include "res/ui/Menus.h"
#include "shell/app/CTXApp.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string_view name = tx::res::LoadString(tx::res::AFX_IDS_APP_TITLE);
    QApplication::setApplicationName(
        QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    QApplication::setWindowIcon(AppIcon());
    tx::ui::InstallWindowMessageBoxHook();

    CTXApp theApp;
    theApp.InitInstance();
    return QApplication::exec();
}
