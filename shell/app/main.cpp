// The window program. Arguments other than the toolkit's own are ignored: a
// file named on the command line opens nothing.
#include <QApplication>

#include "window/WindowMessageBox.h"
#include "res/qt/ResourceImages.h"
#include "shell/app/CTXApp.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    CTXApp::NameApplication();
    QApplication::setWindowIcon(AppIcon());
    tx::ui::InstallWindowMessageBoxHook();

    CTXApp theApp;
    theApp.InitInstance();
    return QApplication::exec();
}
