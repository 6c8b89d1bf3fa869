#include "hexview/HexFont.h"

#include "hexlayout/HexFontMetrics.h"

#include <QFontDatabase>
#include <QFontMetricsF>

namespace kx {

QFont hexFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setWeight(QFont::Normal);
    // Twelve points of the hex layout are twelve device-independent pixels
    // here, as on the desktop the layout was drawn for.
    font.setPixelSize(13);
    return font;
}

void installHexFontMeasurer() {
    HexFontMetrics::installMeasurer([] {
        QFontMetricsF metrics(hexFont());
        FontMeasures m;
        m.zeroWidth = metrics.horizontalAdvance(QStringLiteral("0"));
        m.ascender = metrics.ascent();
        m.descender = -metrics.descent();
        m.leading = std::max(0.0, metrics.leading());
        return m;
    });
}

} // namespace kx
