#include "window/Framework.h"

#include <QPointer>

namespace tx::ui {
namespace {

// A guarded pointer: a main window that is deleted reads as none.
QPointer<QWidget>& MainWnd() {
    static QPointer<QWidget> wnd;
    return wnd;
}

}  // namespace

QWidget* AfxGetMainWnd() {
    return MainWnd().data();
}

void AfxSetMainWnd(QWidget* wnd) {
    MainWnd() = wnd;
}

}  // namespace tx::ui
