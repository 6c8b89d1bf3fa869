#pragma once

#include <QString>

class QFrame;
class QHBoxLayout;
class QWidget;

namespace kx {

// Small pieces the control rows of the windows share.
// A vertical divider 32 points high.
QFrame* controlRowDivider(QWidget* parent);
// A caption above a control, so that the row's controls line up.
QWidget* captionedControl(const QString& title, QWidget* control, QWidget* parent);
// A horizontal layout on owner without margins.
QHBoxLayout* tightRow(QWidget* owner, int spacing);

} // namespace kx
