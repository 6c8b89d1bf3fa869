/*
 * Paints a grid cell from the model's roles, in the order tint, icon, copy progress, name, so that
 * later parts lie on top. The places are worked out from the centred cell rectangle downwards,
 * each from the one before. The spinner's phase is state of the delegate and not of a cell, so
 * spinners in all cells turn together when advanceSpinners is called and the view repaints.
 */
#include "fsviews/ISOFinderItemDelegate.h"

#include "fsviews/ISOCopyProgressOverlay.h"
#include "fsviews/ISOFinderGridModel.h"
#include "fsviews/PieProgressIndicator.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace kx {

namespace {

constexpr int kPadding = 6;
constexpr int kGap = 4;
constexpr int kNameHeight = 28;
constexpr int kNameLines = 2;
constexpr qreal kCornerRadius = 6;
constexpr int kOverlaySide = 40;

// Up to two lines, the last one elided, each centred.
void drawName(QPainter& painter, const QRectF& frame, const QString& name, const QFont& font) {
    const QFontMetricsF metrics(font);
    QTextLayout layout(name, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (int n = 0; n < kNameLines; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(frame.width());
        const bool last = n == kNameLines - 1;
        // The last line takes the whole rest of the name, not just what fits, so that eliding has
        // something to shorten. Eliding in the middle keeps the end of the name, and with it a
        // file's extension, in view.
        const QString text = last ? name.mid(line.textStart()) : name.mid(line.textStart(), line.textLength());
        lines << (last ? metrics.elidedText(text, Qt::ElideMiddle, frame.width()) : text);
    }
    layout.endLayout();
    const qreal lineHeight = metrics.height();
    // Centres the block of lines by height: in a frame 28 high, two lines of 13 start 1 below the
    // top and a single one 7.5 below.
    qreal y = frame.top() + (frame.height() - lineHeight * lines.size()) / 2;
    for (const QString& line : lines) {
        // Trimming drops the space left at a wrap point, which would push the line off centre.
        painter.drawText(QRectF(frame.left(), y, frame.width(), lineHeight), Qt::AlignHCenter | Qt::AlignTop,
                         line.trimmed());
        y += lineHeight;
    }
}

} // namespace

void ISOFinderItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Option rectangles can be wider than the cell: at 100 wide, the 88-wide cell starts 6 in from
    // the left.
    const QRectF cell(option.rect.x() + (option.rect.width() - cellWidth) / 2.0, option.rect.y(), cellWidth,
                      cellHeight);
    QColor fill = option.palette.color(QPalette::Highlight);
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovering = option.state & QStyle::State_MouseOver;
    if (selected || hovering) {
        // Selection wins over hovering when both are set.
        fill.setAlphaF(selected ? 0.35f : 0.12f);
        QPainterPath background;
        background.addRoundedRect(cell, kCornerRadius, kCornerRadius);
        painter->fillPath(background, fill);
    }

    const QRectF icon(cell.center().x() - iconSide / 2.0, cell.top() + kPadding, iconSide, iconSide);
    index.data(Qt::DecorationRole).value<QIcon>().paint(painter, icon.toRect());
    if (index.data(ISOFinderGridModel::hasCopyProgressRole).toBool()) {
        const ISOCopyProgressOverlay::Progress progress{
            index.data(ISOFinderGridModel::copyBytesDoneRole).toULongLong(),
            index.data(ISOFinderGridModel::copyTotalBytesRole).toULongLong()};
        const QRectF overlay(icon.center().x() - kOverlaySide / 2.0, icon.center().y() - kOverlaySide / 2.0,
                             kOverlaySide, kOverlaySide);
        // A total of 0 means the size is not known yet, so there is no share to draw as a pie.
        if (progress.totalBytes == 0)
            ISOCopyProgressOverlay::paintSpinner(*painter, overlay, spinnerPhase_, option.palette);
        else
            PieProgressIndicator::paint(*painter, overlay, ISOCopyProgressOverlay::fraction(progress), 1,
                                        option.palette);
    }

    QFont font = option.font;
    font.setPixelSize(11);
    painter->setFont(font);
    painter->setPen(option.palette.color(QPalette::Text));
    // Starts 6 + 48 + 4 = 58 below the cell's top and is 76 wide and 28 high, which leaves 6 at
    // the bottom.
    const QRectF name(cell.left() + kPadding, icon.bottom() + kGap, cellWidth - 2 * kPadding, kNameHeight);
    drawName(*painter, name, index.data(Qt::DisplayRole).toString(), font);
    painter->restore();
}

} // namespace kx
