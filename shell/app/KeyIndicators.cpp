#include "shell/app/KeyIndicators.h"

#include <QGuiApplication>

#ifdef TX_HAVE_XKB
#include <QtGui/qguiapplication_platform.h>

// After Qt: Xlib's macros would clash with Qt's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

// Indicators are looked up by name: their bit positions differ between
// keyboard maps.
bool IndicatorOn(Display* dpy, const char* name) {
    const Atom atom = XInternAtom(dpy, name, True);
    if (atom == None) return false;
    Bool on = False;
    if (!XkbGetNamedIndicator(dpy, atom, nullptr, &on, nullptr, nullptr)) return false;
    return on != False;
}

}  // namespace

std::optional<KeyIndicatorState> ReadKeyIndicators() {
    auto* x11 = qApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* dpy = x11 ? x11->display() : nullptr;
    if (dpy == nullptr) return std::nullopt;
    KeyIndicatorState s;
    s.caps = IndicatorOn(dpy, "Caps Lock");
    s.num = IndicatorOn(dpy, "Num Lock");
    s.scroll = IndicatorOn(dpy, "Scroll Lock");
    return s;
}

#else

std::optional<KeyIndicatorState> ReadKeyIndicators() {
    return std::nullopt;
}

#endif
