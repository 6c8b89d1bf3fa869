/*
 * Shows the ARM64 registers, flags and stack for one address in a column of fixed width. setInput
 * turns the source and address into content and lays out the sections from top to bottom; the two
 * switches at the end report through the callbacks given at construction.
 */
#include "codeviews/A64RegisterPanel.h"

#include "codeviews/RegisterPanelParts.h"
#include "codeviews/RegisterRowGrid.h"
#include "platform/UiText.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kx {

A64RegisterPanel::A64RegisterPanel(A64RegisterPanelBindings bindings, QWidget* parent)
    : QWidget(parent), bindings_(std::move(bindings)) {
    setFixedWidth(panelWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    // An empty input, without source or address, gives the panel its first layout before the
    // caller supplies one.
    setInput({});
}

// The header and both switches are added with or without a register state; only the part between
// them differs. The source may be null.
void A64RegisterPanel::setInput(const A64RegisterPanelInput& input) {
    const auto c = A64RegisterPanelContent::build(input.source.get(), input.address);
    QVBoxLayout* column = RegisterPanelParts::body(this, body_);
    RegisterPanelParts::addHeader(column, body_, c.headerAddress, c.pointerRows, 1);
    if (c.hasState) {
        QVBoxLayout* stack = RegisterPanelParts::addStateSections(column, body_);
        QWidget* sections = stack->parentWidget();
        stack->addWidget(new RegisterRowGrid(c.registerRows, 1, sections));
        stack->addWidget(RegisterPanelParts::divider(sections));
        stack->addWidget(RegisterPanelParts::caption(uiText("register_panel_flags"), "gray", sections));
        stack->addWidget(new RegisterRowGrid(c.flagRows, 4, sections));
        // Without stack rows the divider and caption are left out too, so no empty section shows.
        if (!c.stackRows.empty()) {
            stack->addWidget(RegisterPanelParts::divider(sections));
            stack->addWidget(RegisterPanelParts::caption(uiText("register_panel_stack"), "gray", sections));
            stack->addWidget(new RegisterRowGrid(c.stackRows, 1, sections));
        }
        stack->addStretch(1);
    } else {
        RegisterPanelParts::addUnavailable(column, body_);
    }
    column->addWidget(RegisterPanelParts::divider(body_));
    RegisterPanelParts::addNamesToggle(column, body_, input.customNameCount, input.customNamesEnabled,
                                       bindings_.setCustomNamesEnabled);
    RegisterPanelParts::addToggle(column, body_, uiText("register_panel_track_stack"), "register_panel_track_stack_help",
                                  input.tracksStack, bindings_.setTracksStack);
}

} // namespace kx
