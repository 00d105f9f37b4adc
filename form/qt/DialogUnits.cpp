/*
 * Converts dialog units to pixels: ForFont measures a font, then X counts quarters of its average
 * letter width and Y eighths of its height.
 */
#include "form/qt/DialogUnits.h"

#include <QFontMetrics>

#include <algorithm>

namespace {

// MulDiv: value·num/den rounded half away from zero.
int MulDiv(int value, int num, int den) {
    const long long product = static_cast<long long>(value) * num;
    // For 18/4 this gives (18 + 2) / 4 = 5, and for -18/4 it gives -5.
    const long long half = den / 2;
    return static_cast<int>(product >= 0 ? (product + half) / den : (product - half) / den);
}

}  // namespace

DialogUnits DialogUnits::ForFont(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    DialogUnits units;
    // Dividing 52 letters' width by 26 gives twice the average, which is then halved rounding up:
    // 390 pixels give 15, then 8.
    units.charWidth = std::max(1, (letters / 26 + 1) / 2);
    units.charHeight = std::max(1, metrics.height());
    return units;
}

QFont DialogUnits::TemplateFont() {
    QFont font(QStringLiteral("Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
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
