/*
 * Finds an icon for a symbol name, first in the desktop theme and then among a few vector drawings
 * made here. A drawn icon is a QIcon around an engine that paints on request, so it is sharp at
 * every size and follows the application palette. Separately, an icon's shape can be rendered in a
 * single colour.
 */
#include "platform/ThemeIcons.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace kx {

namespace {

// A symbol drawn in the text colour of the palette at any size, for the
// symbols most themes lack. Drawn on a 16 × 16 grid.
class DrawnSymbolEngine final : public QIconEngine {
public:
    explicit DrawnSymbolEngine(QString symbol) : symbol_(std::move(symbol)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // Read at each paint rather than stored, so a changed palette shows at the next drawing.
        const QPalette palette = QApplication::palette();
        // Only the disabled mode changes the colour; the other modes look alike.
        const QColor colour = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                            QPalette::WindowText);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Moving before scaling keeps the offset in the painter's units. For a 32 × 32 rect at
        // (10, 20) the scale is 2, and the grid point (8, 8) lands on (26, 36).
        painter->translate(rect.topLeft());
        painter->scale(rect.width() / 16.0, rect.height() / 16.0);
        // The width is in grid units and scales with the icon: 1.2 becomes 2.4 in a 32-pixel one.
        QPen pen(colour, 1.2);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        if (symbol_ == QLatin1String("cpu")) {
            painter->drawRoundedRect(QRectF(4, 4, 8, 8), 1, 1);
            painter->drawRect(QRectF(6.5, 6.5, 3, 3));
            // Each pass draws one pin on each of the four sides, ending at the edges of the body
            // at 4 and 12.
            for (double at : {6.0, 8.0, 10.0}) {
                painter->drawLine(QPointF(at, 1.5), QPointF(at, 4));
                painter->drawLine(QPointF(at, 12), QPointF(at, 14.5));
                painter->drawLine(QPointF(1.5, at), QPointF(4, at));
                painter->drawLine(QPointF(12, at), QPointF(14.5, at));
            }
        } else if (symbol_ == QLatin1String("bandage")) {
            // Puts the origin at the centre of the grid, so the rotation turns the strip in place
            // and the coordinates below are symmetric around zero.
            painter->translate(8, 8);
            painter->rotate(-45);
            // The corner radius is half the height of 5.6, which makes the ends full half circles.
            painter->drawRoundedRect(QRectF(-7, -2.8, 14, 5.6), 2.8, 2.8);
            painter->drawRect(QRectF(-2.5, -2.8, 5, 5.6));
            // The four dots are filled without an outline; at a radius of 0.45 the pen would swell
            // them.
            painter->setBrush(colour);
            painter->setPen(Qt::NoPen);
            for (double x : {-1.2, 1.2})
                for (double y : {-1.2, 1.2}) painter->drawEllipse(QPointF(x, y), 0.45, 0.45);
        } else if (symbol_ == QLatin1String("tag")) {
            QPainterPath tag;
            tag.moveTo(2, 2.5);
            tag.lineTo(8, 2.5);
            tag.lineTo(14, 8.5);
            tag.lineTo(8.5, 14);
            tag.lineTo(2, 7.5);
            tag.closeSubpath();
            painter->drawPath(tag);
            painter->drawEllipse(QPointF(5, 5.5), 1, 1);
        }
        // Undoes the transform, pen and brush, as the painter belongs to the caller and may go on
        // drawing.
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        // A new pixmap has undefined contents, so it must be cleared before the strokes are drawn
        // on it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // The copy belongs to the caller. The symbol name is the engine's only state, so passing it on
    // is enough.
    QIconEngine* clone() const override { return new DrawnSymbolEngine(symbol_); }
    QString key() const override { return QStringLiteral("kx-drawn-symbol"); }

private:
    QString symbol_;
};

} // namespace

// Tries the theme, then the drawings, then gives up with an empty icon. The table is built once,
// on the first call.
QIcon symbolIcon(const QString& symbolName) {
    static const QHash<QString, QString> themeNames = {
        {QStringLiteral("plus"), QStringLiteral("document-new")},
        {QStringLiteral("arrow.up.right"), QStringLiteral("document-open")},
        {QStringLiteral("clock"), QStringLiteral("document-open-recent")},
        {QStringLiteral("externaldrive.fill"), QStringLiteral("drive-harddisk")},
        {QStringLiteral("opticaldiscdrive.fill"), QStringLiteral("media-optical")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("document-save")},
        {QStringLiteral("plus.square.on.square"), QStringLiteral("document-save-as")},
        {QStringLiteral("arrow.counterclockwise"), QStringLiteral("document-revert")},
        {QStringLiteral("xmark"), QStringLiteral("window-close")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("help-contents")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-paste")},
        {QStringLiteral("doc.fill"), QStringLiteral("document-open")},
        {QStringLiteral("doc.questionmark"), QStringLiteral("dialog-question")},
        {QStringLiteral("lock.fill"), QStringLiteral("changes-prevent")},
        {QStringLiteral("lock.open.fill"), QStringLiteral("changes-allow")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("arrow.up"), QStringLiteral("go-up")},
        {QStringLiteral("arrow.down"), QStringLiteral("go-down")},
        {QStringLiteral("xmark.circle"), QStringLiteral("process-stop")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("window-close")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("dialog-ok-apply")},
        {QStringLiteral("arrow.counterclockwise.circle.fill"), QStringLiteral("edit-undo")},
        {QStringLiteral("arrow.up.and.down.righttriangle.up.righttriangle.down"), QStringLiteral("object-flip-vertical")},
        {QStringLiteral("cursorarrow.rays"), QStringLiteral("input-mouse")},
        {QStringLiteral("photo"), QStringLiteral("image-x-generic")},
        {QStringLiteral("rectangle.split.2x1"), QStringLiteral("view-split-left-right")},
        {QStringLiteral("pencil.circle.fill"), QStringLiteral("document-edit")},
        {QStringLiteral("checkmark"), QStringLiteral("dialog-ok")},
        {QStringLiteral("lock.shield"), QStringLiteral("security-high")},
        {QStringLiteral("ellipsis.circle"), QStringLiteral("open-menu")},
        {QStringLiteral("cpu"), QStringLiteral("cpu")},
        {QStringLiteral("tag"), QStringLiteral("tag")},
    };
    // A name missing from the table gives an empty string and skips the theme, which is how
    // "bandage" goes straight to its drawing.
    const QString name = themeNames.value(symbolName);
    if (!name.isEmpty()) {
        QIcon themed = QIcon::fromTheme(name);
        // A null icon means the theme lacks this name, so "cpu" and "tag" can still reach their
        // drawings.
        if (!themed.isNull()) return themed;
    }
    // Must match the branches in DrawnSymbolEngine::paint: a name listed here without a branch
    // there would yield an icon that draws nothing.
    static const QStringList drawn = {QStringLiteral("cpu"), QStringLiteral("bandage"), QStringLiteral("tag")};
    if (drawn.contains(symbolName)) return QIcon(new DrawnSymbolEngine(symbolName));
    return {};
}

QPixmap tintedSymbolPixmap(const QIcon& icon, QSize size, QColor color) {
    QPixmap pixmap = icon.pixmap(size);
    QPainter painter(&pixmap);
    // SourceIn keeps the alpha of the existing pixels and replaces their colour, so a
    // half-transparent edge pixel stays half transparent in the new tint.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // Fills the pixmap's own rect, since the icon may deliver a size other than the one asked for.
    painter.fillRect(pixmap.rect(), color);
    // Ends the painting before the pixmap is returned, so no painter is still active on it.
    painter.end();
    return pixmap;
}

} // namespace kx
