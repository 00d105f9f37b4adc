#pragma once
// Dialog units to pixels, from a font's average character width and height:
// x·w/4 and y·h/8, rounded as MulDiv rounds. The average width is the width of
// the 52 ASCII letters over 52, rounded half up, the way dialog base units are
// measured. UI thread.
#include <QFont>
#include <QRect>

struct DialogUnits {
    int charWidth = 0;
    int charHeight = 0;

    static DialogUnits ForFont(const QFont& font);
    // The font the form's template is laid out in: sans serif, 8 pt, narrowed
    // where the face is too wide for the window's start-up size.
    static QFont TemplateFont();

    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int width, int height) const;
};
