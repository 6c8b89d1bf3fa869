/*
 * Gives the property grid its fonts and colours. Each font is built once on first use and then
 * shared by reference, so measuring and drawing code can work with the same metrics. Colours
 * either follow the palette passed in or are fixed RGB values, and the tint is one of those fixed
 * colours made translucent.
 */
#include "propertygrid/PropertyGridStyle.h"

#include <QApplication>

namespace kx::PropertyGridStyle {

const QFont& valueFont() {
    // The application font is copied on the first call, so a later change of it does not reach
    // this font.
    static const QFont font = [] {
        QFont f = QApplication::font();
        f.setPixelSize(12);
        return f;
    }();
    return font;
}

const QFont& buttonFont() {
    static const QFont font = [] {
        QFont f = QApplication::font();
        f.setPixelSize(11);
        return f;
    }();
    return font;
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

QColor named(PropertyColor::Named name, const QPalette& palette) {
    using N = PropertyColor::Named;
    switch (name) {
    // A custom colour has no components here and gets the text colour; color() handles custom
    // itself before calling this.
    case N::custom:
    case N::label: return palette.color(QPalette::Text);
    case N::secondaryLabel: return withAlpha(palette.color(QPalette::Text), 0.55);
    case N::systemRed: return QColor(255, 59, 48);
    case N::systemOrange: return QColor(255, 149, 0);
    case N::systemBlue: return QColor(0, 122, 255);
    case N::systemGreen: return QColor(40, 170, 70);
    case N::systemPurple: return QColor(175, 82, 222);
    case N::systemGray: return QColor(142, 142, 147);
    }
    return palette.color(QPalette::Text);
}

QColor color(const PropertyColor& c, const QPalette& palette) {
    if (c.named != PropertyColor::Named::custom)
        return named(c.named, palette);
    return QColor(c.red, c.green, c.blue, c.alpha);
}

QColor plausibilityTint(PlausibilitySeverity severity) {
    // Both colours chosen below are fixed, so a default palette is enough and the tint is the same
    // under any theme.
    const QPalette palette;
    return withAlpha(named(severity == PlausibilitySeverity::invalid ? PropertyColor::Named::systemRed
                                                                      : PropertyColor::Named::systemOrange,
                           palette),
                     0.22);
}

} // namespace kx::PropertyGridStyle
