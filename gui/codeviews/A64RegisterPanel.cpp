#include "codeviews/A64RegisterPanel.h"

#include "codeviews/RegisterPanelParts.h"
#include "codeviews/RegisterRowGrid.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kx {

using namespace RegisterPanelParts;

A64RegisterPanel::A64RegisterPanel(A64RegisterPanelBindings bindings, QWidget* parent)
    : QWidget(parent), bindings_(std::move(bindings)) {
    setFixedWidth(panelWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    setInput({});
}

void A64RegisterPanel::setInput(const A64RegisterPanelInput& input) {
    const auto c = A64RegisterPanelContent::build(input.source.get(), input.address);
    QVBoxLayout* column = body(this, body_);
    addHeader(column, body_, c.headerAddress, c.pointerRows, 1);
    if (c.hasState) {
        QVBoxLayout* stack = addStateSections(column, body_);
        QWidget* sections = stack->parentWidget();
        stack->addWidget(new RegisterRowGrid(c.registerRows, 1, sections));
        stack->addWidget(divider(sections));
        stack->addWidget(caption(text("register_panel_flags"), "gray", sections));
        stack->addWidget(new RegisterRowGrid(c.flagRows, 4, sections));
        if (!c.stackRows.empty()) {
            stack->addWidget(divider(sections));
            stack->addWidget(caption(text("register_panel_stack"), "gray", sections));
            stack->addWidget(new RegisterRowGrid(c.stackRows, 1, sections));
        }
        stack->addStretch(1);
    } else {
        addUnavailable(column, body_);
    }
    column->addWidget(divider(body_));
    addNamesToggle(column, body_, input.customNameCount, input.customNamesEnabled, bindings_.setCustomNamesEnabled);
    addToggle(column, body_, text("register_panel_track_stack"), "register_panel_track_stack_help", input.tracksStack,
              bindings_.setTracksStack);
}

} // namespace kx
