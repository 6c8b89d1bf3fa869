/*
 * Draws the register column beside a listing from cached rows and the session's settings. setInput
 * asks the cache for the content of the given instruction and hands it to rebuild, which lays out
 * the whole body anew: the header, then the state sections or an unavailable note, then the
 * settings. The controls report through the bindings, and the panel keeps no copy of the settings,
 * so what it shows comes from the next input. The chain status text is made by
 * callChainStatusText, which needs no panel.
 */
#include "codeviews/X86RegisterPanel.h"

#include "codeviews/RegisterPanelParts.h"
#include "codeviews/RegisterRowGrid.h"
#include "foundation/Localizer.h"
#include "platform/UiText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

namespace kx {

namespace {

// The names "a", "b" and "c" with the separator " → " give "a → b → c"; a single name comes back
// without a separator, and an empty list gives an empty string.
QString joinedChain(const std::vector<std::string>& names, const char* separator) {
    QStringList parts;
    for (const auto& name : names) parts << QString::fromStdString(name);
    return parts.join(QString::fromUtf8(separator));
}

} // namespace

// An empty result means there is no line to show, and rebuild relies on that to leave the label
// out; idle is the case that returns it.
QString callChainStatusText(const CallChainStatus& status) {
    switch (status.kind) {
    case CallChainStatus::Kind::idle: return {};
    case CallChainStatus::Kind::buildingGraph:
        return QString::fromStdString(localizedFormat("register_panel_chain_building", {status.instructionCount}));
    case CallChainStatus::Kind::tracing: return uiText("register_panel_chain_tracing");
    case CallChainStatus::Kind::unavailable: return uiText("register_panel_chain_unavailable");
    case CallChainStatus::Kind::ready:
        return QString::fromStdString(localizedFormat(
            "register_panel_chain_ready", {joinedChain(status.chainNames, " \u2192 ").toStdString()}));
    }
    // Reached only for a value outside the cases above. The switch has no default, so a compiler
    // can warn when a new kind lacks its case.
    return {};
}

X86RegisterPanel::X86RegisterPanel(X86RegisterPanelBindings bindings, QWidget* parent)
    : QWidget(parent), bindings_(std::move(bindings)) {
    setFixedWidth(panelWidth);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(8, 8, 8, 8);
    // The first draw uses a default input, whose instruction and context are null, so the cache
    // must cope with being asked for content without an instruction.
    setInput({});
}

void X86RegisterPanel::setInput(const X86RegisterPanelInput& input) {
    // Only these four values reach the cache. The settings and the chain status bypass it and are
    // read from input on each rebuild, so a change in them shows even when the rows stay the same.
    rebuild(input, cache_.content(input.analyzer, input.instruction.get(), input.loadGeneration, input.context));
}

void X86RegisterPanel::rebuild(const X86RegisterPanelInput& input, const X86RegisterPanelContent& c) {
    // Has to come first: the parts below are added to the column it returns, with body_ as a
    // parent.
    QVBoxLayout* column = RegisterPanelParts::body(this, body_);
    RegisterPanelParts::addHeader(column, body_, c.headerAddress, c.pointerRows, 2);

    if (c.hasState) {
        QVBoxLayout* stack = RegisterPanelParts::addStateSections(column, body_);
        // The sections are parented to the widget that holds their own layout, not to body_, which
        // carries the header and the settings.
        QWidget* sections = stack->parentWidget();
        if (c.showsStackBanner)
            stack->addWidget(
                RegisterPanelParts::caption(uiText("register_panel_stack_assumed_banner"), "orange", sections));
        if (c.showsInitialDataBanner)
            stack->addWidget(RegisterPanelParts::caption(uiText("register_panel_assumed_banner"), "orange", sections));
        stack->addWidget(new RegisterRowGrid(c.registerRows, 1, sections));
        // callText decides the whole argument section: when it holds nothing, argumentRows and
        // argumentsNeedStack are ignored too.
        if (c.callText) {
            stack->addWidget(RegisterPanelParts::divider(sections));
            stack->addWidget(RegisterPanelParts::caption(
                QString::fromStdString(localizedFormat("register_panel_call_arguments", {*c.callText})), "gray",
                sections));
            if (c.argumentsNeedStack)
                stack->addWidget(
                    RegisterPanelParts::caption(uiText("register_panel_arguments_need_stack"), "orange", sections));
            stack->addWidget(new RegisterRowGrid(c.argumentRows, 1, sections));
        }
        if (!c.segmentRows.empty()) {
            stack->addWidget(RegisterPanelParts::divider(sections));
            stack->addWidget(new RegisterRowGrid(c.segmentRows, 1, sections));
        }
        stack->addWidget(RegisterPanelParts::divider(sections));
        stack->addWidget(RegisterPanelParts::caption(uiText("register_panel_flags"), "gray", sections));
        stack->addWidget(new RegisterRowGrid(c.flagRows, 3, sections));
        if (!c.stackRows.empty()) {
            stack->addWidget(RegisterPanelParts::divider(sections));
            stack->addWidget(RegisterPanelParts::caption(uiText("register_panel_stack"), "gray", sections));
            stack->addWidget(new RegisterRowGrid(c.stackRows, 1, sections));
        }
        // Takes the spare height, so a few rows stay packed at the top.
        stack->addStretch(1);
    } else {
        RegisterPanelParts::addUnavailable(column, body_);
    }
    // Without settings the column ends here, and the chain status line is left out together with
    // the controls.
    if (!c.showsSettings) return;

    column->addWidget(RegisterPanelParts::divider(body_));
    RegisterPanelParts::addNamesToggle(column, body_, input.customNameCount, input.customNamesEnabled,
                                       bindings_.setCustomNamesEnabled);
    RegisterPanelParts::addToggle(column, body_, uiText("register_panel_track_stack"), "register_panel_track_stack_help",
                                  input.tracksStack, bindings_.setTracksStack);
    QCheckBox* follow = RegisterPanelParts::addToggle(column, body_, uiText("register_panel_follow_chain"),
                                                      "register_panel_follow_chain_help", input.followsCallChain,
                                                      bindings_.setFollowsCallChain);
    follow->setObjectName(QStringLiteral("followChain"));
    // Following the chain can be switched only while the stack is tracked. The box is merely
    // disabled; followsCallChain itself is left as it is.
    follow->setEnabled(input.tracksStack);

    auto* assumption = new QComboBox(body_);
    assumption->setToolTip(uiText("register_panel_assumption_help"));
    // Paired by position with allRegisterAssumptions: label i names assumption i. The order must
    // match, and an added assumption needs a label here, or the loop reads past the array.
    const char* labels[] = {"register_assumption_undefined", "register_assumption_symbolic",
                            "register_assumption_loader"};
    for (std::size_t i = 0; i < allRegisterAssumptions.size(); ++i) assumption->addItem(uiText(labels[i]));
    const auto current = std::find(allRegisterAssumptions.begin(), allRegisterAssumptions.end(),
                                   input.registerAssumption);
    // The distance from the start is the combo index, so an assumption found at position 2 selects
    // index 2. Filling and selecting happen before the connect below, so they do not call the
    // binding as if the user had chosen.
    assumption->setCurrentIndex(static_cast<int>(current - allRegisterAssumptions.begin()));
    connect(assumption, &QComboBox::currentIndexChanged, this, [this](int index) {
        // A combo without a selection reports -1, which the cast would turn into a huge index, and
        // calling an empty std::function throws.
        if (bindings_.setRegisterAssumption && index >= 0)
            bindings_.setRegisterAssumption(allRegisterAssumptions[static_cast<std::size_t>(index)]);
    });
    auto* assumptionRow = new QHBoxLayout;
    assumptionRow->addWidget(new QLabel(uiText("register_panel_assumption"), body_));
    assumptionRow->addWidget(assumption, 1);
    column->addLayout(assumptionRow);

    const QString status = callChainStatusText(input.chainStatus);
    if (!status.isEmpty()) {
        // A finished chain is orange like an unavailable one. Gray is left for the two running
        // states, building and tracing, since idle has no text and never gets here.
        const bool warns = input.chainStatus.kind == CallChainStatus::Kind::unavailable ||
                           input.chainStatus.kind == CallChainStatus::Kind::ready;
        QLabel* line = RegisterPanelParts::caption(status, warns ? "orange" : "gray", body_);
        line->setObjectName(QStringLiteral("chainStatus"));
        // The tooltip holds the same chain with one name per line: "a" and "b" read as "a" with "→
        // b" below it.
        if (input.chainStatus.kind == CallChainStatus::Kind::ready)
            line->setToolTip(joinedChain(input.chainStatus.chainNames, "\n\u2192 "));
        column->addWidget(line);
    }
    RegisterPanelParts::addToggle(column, body_, uiText("register_panel_assume_initial"),
                                  "register_panel_assume_initial_help", input.assumesInitialData,
                                  bindings_.setAssumesInitialData);
}

} // namespace kx
