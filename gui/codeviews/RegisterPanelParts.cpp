/*
 * Builds the shared widgets of the register panels. A caller first gets a fresh body and its
 * column from body(), then appends the header, the state sections or the unavailable note, and the
 * switches to that column in display order. Nothing is kept between calls; the only state is the
 * caller's own body pointer, which body() replaces. The other builders take the column to fill and
 * the parent for their widgets separately.
 */
#include "codeviews/RegisterPanelParts.h"

#include "codeviews/RegisterRowGrid.h"
#include "foundation/Localizer.h"
#include "platform/UiText.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kx::RegisterPanelParts {

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The text is 0.85 of the label's normal size, so a 10 point font gives 8.5. The colour is pasted
// into a style sheet and must be a colour name or value that style sheets accept.
QLabel* caption(const QString& value, const char* colour, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(colour)));
    return label;
}

// Replaces the panel body and returns the empty column of the new one. The host must already have
// a layout. The pointer is passed by reference: null on the first call, afterwards the body of the
// previous call. Pointers to controls of the old body must not be used after this, since they go
// with it.
QVBoxLayout* body(QWidget* host, QWidget*& body) {
    // Later: a control of the old body may be the one whose signal led here.
    if (body) {
        host->layout()->removeWidget(body);
        // Deletion waits for the event loop, so the old body is hidden to keep it from showing
        // beside the new one.
        body->hide();
        body->deleteLater();
    }
    body = new QFrame(host);
    // The style sheet selects by this name, which keeps the border and background off the widgets
    // inside the body.
    body->setObjectName(QStringLiteral("registerPanelBody"));
    body->setStyleSheet(QStringLiteral("#registerPanelBody { border: 1px solid palette(mid); border-radius: 8px; "
                                       "background: palette(base); }"));
    host->layout()->addWidget(body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    return column;
}

void addHeader(QVBoxLayout* column, QWidget* parent, const std::optional<std::string>& address,
               const std::vector<MachineState::DisplayRow>& pointerRows, int pointerColumns) {
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(uiText("register_panel_title"), parent);
    title->setObjectName(QStringLiteral("headerTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title);
    header->addStretch(1);
    if (address) {
        // One line beside the title, in the caption size of the fixed-pitch font.
        QLabel* before = caption(QString::fromStdString(localizedFormat("register_panel_before", {*address})), "gray", parent);
        before->setObjectName(QStringLiteral("headerAddress"));
        // Undoes the wrapping that caption() turns on, which would break the address over several
        // lines.
        before->setWordWrap(false);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Must come before setFont(), while the label still has the reduced size set by caption().
        mono.setPointSizeF(before->font().pointSizeF());
        before->setFont(mono);
        header->addWidget(before);
    }
    column->addLayout(header);
    // With no rows the grid is left out; otherwise pointerColumns must be at least 1, because the
    // grid divides by it.
    if (!pointerRows.empty()) column->addWidget(new RegisterRowGrid(pointerRows, pointerColumns, parent));
}

// Returns the column inside the scroll area, not the outer one, so sections added to it scroll
// while later additions to the outer column stay fixed below.
QVBoxLayout* addStateSections(QVBoxLayout* column, QWidget* parent) {
    column->addWidget(divider(parent));
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent because setWidget() takes ownership.
    auto* sections = new QWidget;
    auto* stack = new QVBoxLayout(sections);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    scroll->setWidget(sections);
    // The stretch factor gives the scroll area the spare height of the panel.
    column->addWidget(scroll, 1);
    return stack;
}

QWidget* addUnavailable(QVBoxLayout* column, QWidget* parent) {
    auto* unavailable = new QLabel(uiText("register_panel_unavailable"), parent);
    unavailable->setObjectName(QStringLiteral("unavailable"));
    unavailable->setWordWrap(true);
    column->addWidget(unavailable);
    // Takes up the remaining height so that the text stays at the top.
    column->addStretch(1);
    return unavailable;
}

QCheckBox* addToggle(QVBoxLayout* column, QWidget* parent, const QString& label, const char* helpKey, bool on,
                     const std::function<void(bool)>& set) {
    auto* box = new QCheckBox(label, parent);
    // Set before the signal is connected, so building the switch does not report a change through
    // set.
    box->setChecked(on);
    box->setToolTip(uiText(helpKey));
    // The lambda holds its own copy of set, which therefore outlives the caller's reference; an
    // empty function is allowed.
    QObject::connect(box, &QCheckBox::toggled, box, [set](bool value) {
        if (set) set(value);
    });
    column->addWidget(box);
    return box;
}

QCheckBox* addNamesToggle(QVBoxLayout* column, QWidget* parent, int count, bool on,
                          const std::function<void(bool)>& set) {
    return addToggle(column, parent, QString::fromStdString(localizedFormat("names_bar_toggle", {count})),
                     "names_bar_toggle_help", on, set);
}

} // namespace kx::RegisterPanelParts
