#include <QPointer>

#include "form/qt/Framework.h"

namespace {
// Guarded, so a frame that is gone reads as none.
QPointer<QWidget> g_pMainWnd;
}  // namespace

namespace tx::ui {

QWidget* AfxGetMainWnd() {
    return g_pMainWnd.data();
}

void AfxSetMainWnd(QWidget* wnd) {
    g_pMainWnd = wnd;
}

}  // namespace tx::ui
