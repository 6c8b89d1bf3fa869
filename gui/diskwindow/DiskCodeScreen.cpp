/*
 * Shows one session's code model in a listing, a PDB bar, two register panels and a call graph,
 * and sends what the user does back to the model. The constructor subscribes each show method to
 * the observables it reads, so a user action changes the model, the model notifies, and the
 * affected part is filled again from scratch. The panels are therefore not updated directly by the
 * handlers. A new piece of state read in a show method also has to be added to that method's
 * follow call, or the part goes stale. CodeScreenFocus supplies the current instruction to the
 * listing, the registers and the menu alike, which keeps them in agreement.
 */
#include "diskwindow/DiskCodeScreen.h"

#include "analysis/A64Analyzer.h"
#include "codeviews/A64RegisterPanel.h"
#include "codeviews/CallGraphPanel.h"
#include "codeviews/CodeDisassemblyPane.h"
#include "codeviews/CodeScreenFocus.h"
#include "codeviews/PDBStatusBarWidget.h"
#include "codeviews/X86RegisterPanel.h"
#include "isa/x86/X86DecodedInstruction.h"
#include "session/A64RegisterSourceAdapter.h"
#include "diskwindow/DiskSheetPresenter.h"
#include "diskwindow/DiskWindow.h"
#include "diskwindow/DiskWindowTexts.h"
#include "propertygrid/PropertyGridView.h"
#include "session/DiskSession.h"

#include <QBoxLayout>
#include <QMenu>

#include <functional>
#include <variant>

namespace kx {

namespace {

// The name the executable records for its PDB, without the build machine's folders.
std::string expectedPDBName(const AnalyzerPtr& analyzer) {
    // Empty when there is no analyzer or when the executable has no CodeView record; showPDBBar
    // hides the bar in both cases.
    if (!analyzer || !analyzer->inspection().codeView) return {};
    const std::string& path = analyzer->inspection().codeView->pdbPath;
    // Both separators count, whatever the host system: "C:\out\app.pdb" and "/out/app.pdb" each
    // give "app.pdb", and a path without a separator is returned whole.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Translates the model's status into the panel's own type, state by state. A state added to
// ContextStatus needs a case here, or the result keeps the default kind.
CallChainStatus chainStatus(const ContextStatus& status) {
    CallChainStatus result;
    switch (status.state) {
    case ContextStatus::Case::idle: result.kind = CallChainStatus::Kind::idle; break;
    case ContextStatus::Case::buildingGraph: result.kind = CallChainStatus::Kind::buildingGraph; break;
    case ContextStatus::Case::tracing: result.kind = CallChainStatus::Kind::tracing; break;
    case ContextStatus::Case::ready: result.kind = CallChainStatus::Kind::ready; break;
    case ContextStatus::Case::unavailable: result.kind = CallChainStatus::Kind::unavailable; break;
    }
    // The count and the names are copied in whatever state the status is, so choosing when to show
    // them is left to the panel.
    result.instructionCount = status.instructions;
    result.chainNames = status.chain;
    return result;
}

// Runs show whenever any of the inputs changes.
template <typename... Inputs>
void follow(std::vector<Subscription>& subscriptions, const std::function<void()>& show, Inputs&... inputs) {
    (subscriptions.push_back(inputs.subscribe([show](const auto&) { show(); })), ...);
}

// The session's build of the graph as the panel shows it.
CallGraphBuildState sessionCallGraphBuild(const DiskCodeModel& code) {
    // The order decides when several values are set: a finished graph wins over a failure, and a
    // failure over progress. With none of them the build counts as running, at 0 until a first
    // progress value arrives.
    if (auto graph = code.callGraph.get()) return {CallGraphBuildState::Phase::ready, 0, std::move(graph)};
    if (code.callGraphBuildFailed.get()) return {CallGraphBuildState::Phase::failed, 0, nullptr};
    return {CallGraphBuildState::Phase::building, code.callGraphBuildProgress.get().value_or(0), nullptr};
}

} // namespace

DiskCodeScreen::DiskCodeScreen(DiskSession& session, Executor& executor, SettingsStore& settings, QWidget* parent)
    : QWidget(parent), session_(session), code_(session.code()) {
    pdbBar_ = new PDBStatusBarWidget(this);
    listing_ = new CodeDisassemblyPane(settings, this);
    // The bindings only write to the model. The panel receives the new value through
    // showRegisters, which is subscribed to each of these settings.
    x86Registers_ = new X86RegisterPanel(
        X86RegisterPanelBindings{
            [this](bool on) { code_.setCustomNamesEnabled(on); },
            [this](bool on) { code_.setTracksStack(on); },
            [this](bool on) { code_.setFollowsCallChain(on); },
            [this](RegisterAssumption value) { code_.setRegisterAssumption(value); },
            [this](bool on) { code_.setAssumesInitialData(on); },
        },
        this);
    a64Registers_ = new A64RegisterPanel(
        A64RegisterPanelBindings{
            [this](bool on) { code_.setCustomNamesEnabled(on); },
            [this](bool on) { code_.setTracksStack(on); },
        },
        this);
    // The hooks again go through the model: the dock hook flips callGraphDockBottom, which leads
    // to placeCallGraph, and the close hook clears showsCallGraph, which leads to showCallGraph
    // hiding the panel.
    callGraph_ = new CallGraphPanel(
        executor,
        CallGraphPanelHooks{
            [this](std::uint64_t address, const std::string& title) { code_.showCodeAt(address, title); },
            [this] { code_.setCallGraphDockBottom(!code_.callGraphDockBottom.get()); },
            [this] { code_.setShowsCallGraph(false); },
            nullptr,
            [this] { code_.buildCallGraph(); },
        },
        this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(pdbBar_);
    auto* side = new QHBoxLayout;
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(0);
    // The listing alone has a stretch factor, so it takes the width left over by the register
    // panels, which are given fixed widths below.
    side->addWidget(listing_, 1);
    side->addWidget(x86Registers_);
    side->addWidget(a64Registers_);
    column->addLayout(side, 1);
    sideLayout_ = side;
    columnLayout_ = column;
    x86Registers_->setFixedWidth(X86RegisterPanel::panelWidth);
    a64Registers_->setFixedWidth(A64RegisterPanel::panelWidth);

    // Each part of the screen is shown from all the state it reads, and
    // shown again when any of it changes.
    follow(subscriptions_, [this] { showListing(); }, code_.disassemblyInstructions, code_.cachedAnalyzer,
           session_.loadGeneration, code_.selectedDisassemblyAddress, code_.virtualCalls, code_.stringComments,
           code_.thunkTargets);
    // pdbState alone is not enough: the expected file name and the bar's visibility come from the
    // analyzer.
    follow(subscriptions_, [this] { showPDBBar(); }, code_.cachedAnalyzer, code_.pdbState);
    follow(subscriptions_, [this] { showRegisters(); }, code_.cachedAnalyzer, code_.disassemblyInstructions,
           code_.selectedDisassemblyAddress, session_.loadGeneration, code_.executionContext, code_.contextStatus,
           code_.customNames, code_.customNamesEnabled, code_.tracksStack, code_.followsCallChain,
           code_.registerAssumption, code_.assumesInitialData);
    // After a load the analyzer is settled: a new analyzer drops its graph while it is made.
    follow(subscriptions_, [this] { requestCallGraph(); }, code_.showsCallGraph, session_.loadGeneration);
    // The progress value is among the inputs, so the panel is given new input at each step of a
    // running build.
    follow(subscriptions_, [this] { showCallGraph(); }, code_.showsCallGraph, code_.cachedAnalyzer,
           code_.callGraph, code_.callGraphBuildProgress, code_.callGraphBuildFailed,
           code_.selectedDisassemblyAddress, code_.disassemblyInstructions);
    follow(subscriptions_, [this] { placeCallGraph(); }, code_.callGraphDockBottom);

    listing_->grid()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(listing_->grid(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { showCodeMenu(position); });

    // The call graph is in neither layout until this call, so it comes before the methods that
    // fill the parts.
    placeCallGraph();
    showPDBBar();
    showListing();
    showRegisters();
    requestCallGraph();
    showCallGraph();
}

DiskCodeScreen::~DiskCodeScreen() = default;

// Starts a build only when the panel is shown, no graph exists yet and there is code to work on.
// It can be called repeatedly: once a graph is there it does nothing.
void DiskCodeScreen::requestCallGraph() {
    if (code_.showsCallGraph.get() && !code_.callGraph.get() && !code_.disassemblyInstructions.get().empty())
        code_.buildCallGraph();
}

QWidget* DiskCodeScreen::registerPanel() const {
    // isVisibleTo asks whether the panel would show if this screen did, so the answer is also
    // right while the screen itself is hidden. Over boot code both panels are hidden and the x86
    // one is returned.
    return a64Registers_->isVisibleTo(this) ? static_cast<QWidget*>(a64Registers_) : x86Registers_;
}

void DiskCodeScreen::showCodeMenu(const QPoint& position) {
    // The cast gives null when the screen is not inside a DiskWindow. No menu opens then, since
    // both entries work on that window's sheets.
    auto* window = qobject_cast<DiskWindow*>(this->window());
    // Before anything is selected the menu is for the first listed instruction, as the Name sheet is.
    if (!CodeScreenFocus::of(code_.disassemblyInstructions.get(), code_.selectedDisassemblyAddress.get()).instruction ||
        !window)
        return;
    // The sheets belong to the window: they outlive this screen.
    QMenu menu(this);
    // The window is both the connection's context and the captured object, so the handler does not
    // depend on this screen.
    connect(menu.addAction(uiText("name_menu_item")), &QAction::triggered, window,
            [window] { window->sheets().beginNaming(); });
    QAction* patch = menu.addAction(uiText("patch_menu_item"));
    patch->setEnabled(code_.patchTargetForSelection().has_value());
    connect(patch, &QAction::triggered, window, [window] { window->sheets().beginPatch(); });
    // Runs its own event loop until the menu closes. The position arrives in the grid's
    // coordinates and is mapped to the screen for the popup.
    menu.exec(listing_->grid()->mapToGlobal(position));
}

// Builds a complete view each time and hands it over in one piece, so no field can keep a value
// from an earlier listing.
void DiskCodeScreen::showListing() {
    CodeDisassemblyView view;
    view.instructions = code_.disassemblyInstructions.get();
    view.analyzer = code_.cachedAnalyzer.get();
    // Without a current screen, or on one that is not a disassembly, the offset keeps its default.
    if (const auto screen = session_.currentScreen())
        if (const auto* code = screen->kind.as<DiskScreenKind::Disassembly>()) view.offset = code->offset;
    view.loadGeneration = session_.loadGeneration.get();
    // Without an analyzer the code is boot code: real mode, four digits.
    view.addressDigits = std::visit([](const auto& disassembler) { return disassembler.addressDigits(); },
                                    code_.currentDisassembler());
    view.virtualCalls = code_.virtualCalls.get();
    view.stringComments = code_.stringComments.get();
    view.thunkTargets = code_.thunkTargets.get();
    view.currentAddress =
        CodeScreenFocus::of(code_.disassemblyInstructions.get(), code_.selectedDisassemblyAddress.get()).currentAddress;
    // The handlers change the model only. Selecting a row, for example, sets
    // selectedDisassemblyAddress, and that notification runs showListing, showRegisters and
    // showCallGraph.
    view.onNavigate = [this](std::uint64_t address, const std::string& title) { code_.showCodeAt(address, title); };
    view.onSelect = [this](std::uint64_t address) { code_.setSelectedDisassemblyAddress(address); };
    view.onCycleBranch = [this](std::uint64_t address) { code_.cycleBranch(address); };
    view.onRename = [this](std::uint64_t address, const std::string& name) {
        // An emptied name field is passed on as no name, not as a name of zero length.
        code_.setCustomName(name.empty() ? std::nullopt : std::optional(name), address);
    };
    listing_->setView(view);
}

void DiskCodeScreen::showPDBBar() {
    PDBStatusBar bar;
    bar.state = code_.pdbState.get();
    bar.expectedFileName = expectedPDBName(code_.cachedAnalyzer.get());
    bar.onChoose = [this](const std::string& path) { code_.loadChosenPDB(path); };
    pdbBar_->setBar(bar);
    // Only an executable that names its PDB has one to look for.
    const AnalyzerPtr analyzer = code_.cachedAnalyzer.get();
    // All three must hold: an analyzer, a CodeView record in its executable, and a state other
    // than none. The bar was already filled above, so it is up to date when it appears.
    pdbBar_->setVisible(analyzer && analyzer->inspection().codeView && bar.state.state != PDBLoadState::Case::none);
}

void DiskCodeScreen::showRegisters() {
    const AnalyzerPtr analyzer = code_.cachedAnalyzer.get();
    const auto focus = CodeScreenFocus::of(code_.disassemblyInstructions.get(), code_.selectedDisassemblyAddress.get());
    const int nameCount = static_cast<int>(code_.customNames.get().size());
    // Boot code has no analyzer and so no registers to show; neither has an
    // ARM64 analyzer that cannot trace them.
    if (!analyzer) {
        x86Registers_->hide();
        a64Registers_->hide();
        return;
    }
    // Asks for the architecture first, so an ARM64 analyzer that is not an A64Analyzer leaves both
    // panels hidden and does not fall through to the x86 panel.
    if (analyzer->architecture() == ExecutableAnalyzer::Architecture::arm64) {
        auto a64 = std::dynamic_pointer_cast<const A64Analyzer>(analyzer);
        x86Registers_->hide();
        a64Registers_->setVisible(a64 != nullptr);
        if (!a64) return;
        A64RegisterPanelInput input;
        // The pointer is moved into the adapter and is null afterwards, so the checks on a64 have
        // to stay above this line.
        input.source = std::make_shared<A64RegisterSourceAdapter>(std::move(a64));
        input.address = focus.currentAddress;
        input.loadGeneration = session_.loadGeneration.get();
        input.customNamesEnabled = code_.customNamesEnabled.get();
        input.customNameCount = nameCount;
        input.tracksStack = code_.tracksStack.get();
        a64Registers_->setInput(input);
        return;
    }
    a64Registers_->hide();
    x86Registers_->show();
    X86RegisterPanelInput input;
    input.analyzer = analyzer;
    // Null when nothing is in focus or the instruction is not an x86 one; the input is still
    // handed over with the rest of the state.
    input.instruction = std::dynamic_pointer_cast<const X86DecodedInstruction>(focus.instruction);
    input.loadGeneration = session_.loadGeneration.get();
    input.context = code_.executionContext.get();
    input.chainStatus = chainStatus(code_.contextStatus.get());
    input.customNamesEnabled = code_.customNamesEnabled.get();
    input.customNameCount = nameCount;
    input.tracksStack = code_.tracksStack.get();
    input.followsCallChain = code_.followsCallChain.get();
    input.registerAssumption = code_.registerAssumption.get();
    input.assumesInitialData = code_.assumesInitialData.get();
    x86Registers_->setInput(input);
}

void DiskCodeScreen::showCallGraph() {
    // Also over boot code, where the panel says that it has no function.
    const bool shown = code_.showsCallGraph.get();
    callGraph_->setVisible(shown);
    // A hidden panel gets no input. It catches up when shown, because showsCallGraph is among the
    // inputs that run this method.
    if (!shown) return;
    CallGraphPanelInput input;
    input.selectedAddress = code_.selectedDisassemblyAddress.get();
    const auto& listed = code_.disassemblyInstructions.get();
    // front() is not valid on an empty list, so over an empty listing firstListedAddress keeps its
    // default.
    if (!listed.empty()) input.firstListedAddress = listed.front()->address();
    // The session builds the graph in the background (see requestCallGraph);
    // the panel shows that build's progress, failure or graph.
    input.analyzer = code_.cachedAnalyzer.get();
    input.graph = code_.callGraph.get();
    input.hostBuild = sessionCallGraphBuild(code_);
    callGraph_->setInput(std::move(input));
}

void DiskCodeScreen::placeCallGraph() {
    const bool bottom = code_.callGraphDockBottom.get();
    // Taken out of both layouts without asking which one holds it, as removing a widget that a
    // layout does not hold has no effect. Without this, repeated placement would leave it in two
    // layouts.
    sideLayout_->removeWidget(callGraph_);
    columnLayout_->removeWidget(callGraph_);
    if (bottom) {
        columnLayout_->addWidget(callGraph_);
        // setFixedWidth sets the minimum and the maximum alike, so both must be released here.
        // Otherwise the width from the right dock would remain and the panel could not span the
        // bottom.
        callGraph_->setMinimumWidth(0);
        callGraph_->setMaximumWidth(QWIDGETSIZE_MAX);
        callGraph_->setFixedHeight(CallGraphPanel::bottomHeight);
    } else {
        // Between the listing and the register panel, which keeps the right edge.
        sideLayout_->insertWidget(1, callGraph_);
        // The reverse of the bottom case: the fixed height is released so that the panel fills the
        // row beside the listing, and only the width is fixed.
        callGraph_->setMinimumHeight(0);
        callGraph_->setMaximumHeight(QWIDGETSIZE_MAX);
        callGraph_->setFixedWidth(callGraph_->rightDockWidth());
    }
    callGraph_->setDockedAtBottom(bottom);
}

void DiskCodeScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The call graph's width at the right follows its header's texts.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) placeCallGraph();
}

} // namespace kx
