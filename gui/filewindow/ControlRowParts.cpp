/*
 * Builds the small widgets and layouts that control rows are assembled from, giving each the
 * parent or owner the caller passes in.
 */
#include "filewindow/ControlRowParts.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kx {
namespace {

constexpr int dividerHeight = 32;

} // namespace

QFrame* controlRowDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedHeight(dividerHeight);
    return line;
}

QWidget* captionedControl(const QString& title, QWidget* control, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* label = new QLabel(title, box);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    label->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(label);
    // The control leaves whatever parent it had and now belongs to the box, which deletes it with
    // itself. AlignLeft on the next line keeps it at its own width instead of stretching it over
    // the column.
    control->setParent(box);
    column->addWidget(control, 0, Qt::AlignLeft);
    return box;
}

QHBoxLayout* tightRow(QWidget* owner, int spacing) {
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

} // namespace kx
