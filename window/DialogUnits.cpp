#include "window/DialogUnits.h"

#include <QFontMetrics>

#include <algorithm>

namespace {

// MulDiv: value·num/den rounded half away from zero.
int MulDiv(int value, int num, int den) {
    const long long product = static_cast<long long>(value) * num;
    const long long half = den / 2;
    return static_cast<int>(product >= 0 ? (product + half) / den : (product - half) / den);
}

}  // namespace

DialogUnits DialogUnits::ForFont(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogUnits units;
    units.charWidth = std::max(1, (letters / 26 + 1) / 2);
    units.charHeight = std::max(1, metrics.height());
    return units;
}

QFont DialogUnits::TemplateFont() {
    QFont font(QStringLiteral("Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    // The window's fixed outer size was laid out for base units 6 pixels wide.
    // Common sans-serif faces are wider at 8 points (DejaVu Sans: 7), which
    // would push the form's right-hand controls out of the window; narrowing
    // the face keeps its height and brings the width back.
    constexpr int kLaidOutWidth = 6;
    for (int stretch : {100, 93, 87, 80, 75}) {
        font.setStretch(stretch);
        if (ForFont(font).charWidth <= kLaidOutWidth) break;
    }
    return font;
}

int DialogUnits::X(int units) const {
    return MulDiv(units, charWidth, 4);
}

int DialogUnits::Y(int units) const {
    return MulDiv(units, charHeight, 8);
}

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
}
