/*
 * Shows the callees or callers of one function as a tree, with the call chain from the entry point
 * above it. Input arrives through setInput, and refresh then picks one of four pages from the
 * analyzer and the build's phase. The graph comes from the session, from the host's build or from
 * the panel's own build_, whose state changes lead back into refresh. Closing sets closed_, which
 * keeps refresh from starting a build until the panel is shown again. treeIdentity_ records which
 * function and direction the tree holds, so that a refresh with the same ones leaves its expansion
 * alone.
 */
#include "codeviews/CallGraphPanel.h"

#include "codeviews/CallTreeModel.h"
#include "foundation/Localizer.h"
#include "platform/UiText.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace kx {

namespace {

// The values are indexes into pages_, so their order must match the order in which the constructor
// adds the pages.
enum Page { buildingPage, failedPage, messagePage, treePage };

// The stretch below the content takes up the spare height, which keeps a short line at the top
// instead of centred in the page.
QWidget* topAligned(QWidget* content) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content);
    column->addStretch(1);
    return page;
}

} // namespace

CallGraphPanel::CallGraphPanel(Executor& executor, CallGraphPanelHooks hooks, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)), build_(executor) {
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header_ = header;
    auto* title = new QLabel(uiText("callgraph_window_title"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title);
    direction_ = new QTabBar(this);
    direction_->addTab(uiText("callgraph_callees"));
    direction_->addTab(uiText("callgraph_callers"));
    direction_->setDrawBase(false);
    // Both directions always in sight: the panel widens for them instead.
    direction_->setUsesScrollButtons(false);
    direction_->setElideMode(Qt::ElideNone);
    connect(direction_, &QTabBar::currentChanged, this, [this](int index) { setShowsCallers(index == 1); });
    header->addWidget(direction_);
    header->addStretch(1);
    dock_ = new QToolButton(this);
    dock_->setAutoRaise(true);
    connect(dock_, &QToolButton::clicked, this, [this] {
        if (hooks_.toggleDock) hooks_.toggleDock();
    });
    header->addWidget(dock_);
    auto* close = new QToolButton(this);
    close->setAutoRaise(true);
    close->setText(QStringLiteral("\u2715"));
    close->setToolTip(uiText("callgraph_close"));
    // closed_ is set before the cancel: if that notifies with an idle state, refresh would
    // otherwise start a new build at once.
    connect(close, &QToolButton::clicked, this, [this] {
        closed_ = true;
        build_.cancel();
        if (hooks_.close) hooks_.close();
    });
    header->addWidget(close);
    column->addLayout(header);
    // Sets only the button's text and tooltip here. dockedAtBottom_ is already false, so the call
    // returns before its refresh, which needs the pages made further down.
    setDockedAtBottom(false);

    pages_ = new QStackedWidget(this);
    auto* building = new QWidget;
    auto* buildingLine = new QHBoxLayout(building);
    buildingLine->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(building);
    // An equal minimum and maximum of 0 makes Qt draw a busy indicator without a percentage; the
    // progress stands in the text beside it.
    spinner->setRange(0, 0);
    spinner->setMaximumSize(48, 12);
    buildingLine->addWidget(spinner);
    buildingText_ = new QLabel(building);
    buildingText_->setObjectName(QStringLiteral("buildingText"));
    buildingLine->addWidget(buildingText_, 1);
    pages_->addWidget(topAligned(building));

    auto* failed = new QWidget;
    auto* failedLine = new QHBoxLayout(failed);
    failedLine->setContentsMargins(0, 0, 0, 0);
    auto* failedText = new QLabel(uiText("callgraph_build_failed"), failed);
    failedText->setStyleSheet(QStringLiteral("color: orange"));
    failedLine->addWidget(failedText, 1);
    auto* retry = new QPushButton(uiText("callgraph_retry"), failed);
    retry->setObjectName(QStringLiteral("retry"));
    connect(retry, &QPushButton::clicked, this, [this] {
        // The panel can restart only its own build; a failed host build is handed back to the
        // host.
        if (!input_.hostBuild) build_.start(input_.analyzer, input_.bytes);
        else if (hooks_.retryHostBuild) hooks_.retryHostBuild();
    });
    failedLine->addWidget(retry);
    failedPage_ = topAligned(failed);
    pages_->addWidget(failedPage_);

    message_ = new QLabel;
    message_->setObjectName(QStringLiteral("message"));
    message_->setWordWrap(true);
    pages_->addWidget(topAligned(message_));

    treePage_ = new QWidget;
    auto* treeColumn = new QVBoxLayout(treePage_);
    treeColumn->setContentsMargins(0, 0, 0, 0);
    treeColumn->setSpacing(8);
    functionName_ = new QLabel(treePage_);
    functionName_->setObjectName(QStringLiteral("functionName"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setBold(true);
    functionName_->setFont(mono);
    functionName_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    treeColumn->addWidget(functionName_);
    functionNote_ = new QLabel(treePage_);
    treeColumn->addWidget(functionNote_);
    chain_ = new QWidget(treePage_);
    chain_->setObjectName(QStringLiteral("chain"));
    chain_->setStyleSheet(QStringLiteral("#chain { background: rgba(128,128,128,0.1); border-radius: 6px; }"));
    new QVBoxLayout(chain_);
    treeColumn->addWidget(chain_);
    emptyText_ = new QLabel(treePage_);
    emptyText_->setObjectName(QStringLiteral("emptyText"));
    // In place of the tree, at the top of the room the tree would take.
    treeColumn->addWidget(emptyText_, 1, Qt::AlignTop);
    model_ = new CallTreeModel(this);
    tree_ = new QTreeView(treePage_);
    tree_->setModel(model_);
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(CallTreeModel::nameColumn, QHeaderView::Stretch);
    tree_->header()->setSectionResizeMode(CallTreeModel::addressColumn, QHeaderView::ResizeToContents);
    connect(tree_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        const CallNode* node = model_->node(index);
        if (node && hooks_.showCodeAt && node->context)
            hooks_.showCodeAt(node->address, node->context->functionName(node->address));
    });
    treeColumn->addWidget(tree_, 1);
    pages_->addWidget(treePage_);
    column->addWidget(pages_, 1);

    // Comparing with input_.graph keeps a graph that the session supplied from being reported back
    // to it as newly built. This relies on setInput storing the input before it adopts the graph.
    buildState_ = build_.state.subscribe([this](const CallGraphBuildState& state) {
        if (state.phase == CallGraphBuildState::Phase::ready && state.graph != input_.graph && hooks_.graphBuilt)
            hooks_.graphBuilt(state.graph);
        refresh();
    });
    refresh();
}

// closed_ comes first here too, so that a notification during the cancel cannot make refresh start
// another build while the panel is being destroyed.
CallGraphPanel::~CallGraphPanel() {
    closed_ = true;
    build_.cancel();
}

// Does extra work only on the first showing after a close: with closed_ cleared, refresh may start
// a build again if the state is idle.
void CallGraphPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!closed_) return;
    closed_ = false;
    refresh();
}

// The button describes the move it offers, not the present side. Its text is set before the early
// return so that the constructor's call takes effect as well.
void CallGraphPanel::setDockedAtBottom(bool bottom) {
    dock_->setText(bottom ? QStringLiteral("\u25E8") : QStringLiteral("\u2B13"));
    dock_->setToolTip(uiText(bottom ? "callgraph_dock_right" : "callgraph_dock_bottom"));
    if (bottom == dockedAtBottom_) return;
    dockedAtBottom_ = bottom;
    // Cleared before the tab changes, so that setShowsCallers, called by the tab's signal, sees no
    // difference and returns. The single refresh below then does the work.
    showsCallers_ = false;
    direction_->setCurrentIndex(0);
    // Forgetting the identity makes showContent set the root again even for the same function,
    // which collapses the tree.
    treeIdentity_.reset();
    refresh();
}

// Decides what becomes of the panel's own build. A host build replaces it, a session graph not yet
// held is adopted, and a new analyzer without a graph resets it. With the same analyzer and no
// graph nothing is touched, so a running build goes on when only the selection changes.
void CallGraphPanel::setInput(CallGraphPanelInput input) {
    // Compared before the move below overwrites the old analyzer.
    const bool newAnalyzer = input.analyzer != input_.analyzer;
    input_ = std::move(input);
    if (input_.hostBuild) build_.reset();
    else if (input_.graph && input_.graph != build_.state.get().graph) build_.adopt(input_.graph);
    else if (newAnalyzer && !input_.graph) build_.reset();
    refresh();
}

// The reference points into input_ or build_, so it must not be kept across a setInput or a state
// change of the build.
const CallGraphBuildState& CallGraphPanel::shownBuild() const {
    return input_.hostBuild ? *input_.hostBuild : build_.state.get();
}

// With margins of 10 on both sides, a header that needs 340 gives 360, while one that needs 280
// gives 300 and is raised to the minimum of 320.
int CallGraphPanel::rightDockWidth() const {
    const QMargins margins = layout()->contentsMargins();
    return std::max(rightWidth, header_->sizeHint().width() + margins.left() + margins.right());
}

// May be called from code or by the tab bar. The flag is set before the tab, so the signal that
// setCurrentIndex sends comes back here and stops at the first line.
void CallGraphPanel::setShowsCallers(bool callers) {
    if (showsCallers_ == callers) return;
    showsCallers_ = callers;
    direction_->setCurrentIndex(callers ? 1 : 0);
    refresh();
}

void CallGraphPanel::refresh() {
    // Boot code has no analyzer and so no functions.
    if (!input_.analyzer) {
        message_->setText(uiText("callgraph_no_function"));
        pages_->setCurrentIndex(messagePage);
        treeIdentity_.reset();
        return;
    }
    const CallGraphBuildState& state = shownBuild();
    if (!input_.hostBuild && state.phase == CallGraphBuildState::Phase::idle && !closed_) {
        build_.start(input_.analyzer, input_.bytes); // notifies and comes back here
        return;
    }
    switch (state.phase) {
    case CallGraphBuildState::Phase::ready: showContent(*state.graph); return;
    case CallGraphBuildState::Phase::failed: pages_->setCurrentIndex(failedPage); return;
    default:
        buildingText_->setText(QString::fromStdString(localizedFormat("callgraph_building", {state.progress})));
        pages_->setCurrentIndex(buildingPage);
        // Once the build is done, the tree gets a new root even if the function is the same, since
        // its old nodes belong to an earlier graph.
        treeIdentity_.reset();
        return;
    }
}

void CallGraphPanel::showContent(const CallGraph& graph) {
    const auto function =
        callGraphFocusFunction(input_.analyzer.get(), input_.selectedAddress, input_.firstListedAddress);
    if (!function) {
        message_->setText(uiText("callgraph_no_function"));
        pages_->setCurrentIndex(messagePage);
        treeIdentity_.reset();
        return;
    }
    // Shares ownership of the graph and the analyzer. The tree's nodes carry this context, so they
    // can still name functions and find children after input_ has been replaced.
    auto context = std::make_shared<const CallGraphContext>(
        CallGraphContext{shownBuild().graph, input_.analyzer, showsCallers_});
    functionName_->setText(QString::fromStdString(context->functionName(*function)));

    // Hidden first because a label left from the last function may not apply. At most one note
    // shows, and indirect calls take precedence over a taken address.
    functionNote_->hide();
    const auto notes = callGraphFunctionNotes(graph, *function, showsCallers_);
    if (notes.indirectCalls > 0) {
        functionNote_->setText(notes.indirectCalls == 1
                                   ? uiText("callgraph_indirect_one")
                                   : QString::fromStdString(localizedFormat("callgraph_indirect", {notes.indirectCalls})));
        functionNote_->setStyleSheet(QStringLiteral("color: gray"));
        functionNote_->show();
    } else if (notes.addressTaken) {
        functionNote_->setText(uiText("callgraph_address_taken"));
        functionNote_->setStyleSheet(QStringLiteral("color: orange"));
        functionNote_->show();
    }

    // A layout does not own the widgets in it, so taking an item out leaves both the widget and
    // the item to be deleted here.
    QLayout* chainLines = chain_->layout();
    while (QLayoutItem* item = chainLines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto steps = callChainSteps(*context, input_.analyzer->entryPoint(), *function,
                                      localized("callgraph_entry_point"));
    chain_->setVisible(!steps.empty());
    if (!steps.empty()) chainLines->addWidget(new QLabel(uiText("callgraph_path"), chain_));
    for (const CallChainStep& step : steps) {
        auto* line = new QPushButton(QString::fromStdString(step.indent + step.name), chain_);
        line->setFlat(true);
        line->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        line->setStyleSheet(step.isFocus ? QStringLiteral("text-align: left; font-weight: 600")
                                         : QStringLiteral("text-align: left; color: palette(highlight)"));
        // The focus step is the function already on show, so it gets no click action. The others
        // capture their step by value, as the list of steps is gone by the time of a click.
        if (!step.isFocus)
            connect(line, &QPushButton::clicked, this, [this, step] {
                if (hooks_.showCodeAt) hooks_.showCodeAt(step.address, step.name);
            });
        chainLines->addWidget(line);
    }

    const CallNode root = CallNode::root(*function, context);
    // The suffix tells the directions apart: the same function yields one identity ending in "c"
    // for callers and another ending in "e" for callees, so switching replaces the root.
    const std::string identity = root.id + (showsCallers_ ? "c" : "e");
    const bool hasRows = root.hasChildren();
    emptyText_->setVisible(!hasRows);
    tree_->setVisible(hasRows);
    emptyText_->setText(uiText(showsCallers_ ? "callgraph_empty_callers" : "callgraph_empty_callees"));
    // Another function or direction starts with a collapsed tree; the same keeps its expansion.
    if (treeIdentity_ != identity) {
        model_->setRoot(root);
        treeIdentity_ = identity;
    }
    pages_->setCurrentIndex(treePage);
}

} // namespace kx
