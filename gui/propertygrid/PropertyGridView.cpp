/*
 * Builds a two-column tree with a draggable splitter and turns each content push into the smallest
 * update. A push goes through setContent: a new contentID resets the rows, expands and measures
 * them, a new reveal request selects and scrolls to a row, and the marker is refreshed in either
 * case. The last content and reveal ids are kept to decide what can be skipped. Selections made by
 * code and by the user arrive through the same signal, and a flag tells them apart. Horizontal
 * scrolling has to be switched on before the content whose values it should measure.
 */
#include "propertygrid/PropertyGridView.h"

#include "foundation/SettingsStore.h"
#include "propertygrid/ColumnSplitterHandle.h"
#include "propertygrid/FlatOutlineView.h"
#include "propertygrid/PropertyGridDelegate.h"
#include "propertygrid/PropertyGridModel.h"
#include "propertygrid/PropertyGridStyle.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace kx {

namespace {

// Depth-first over every node, parents before children, in display order.
template <typename Visit>
void walk(const std::vector<PropertyNodePtr>& roots, Visit&& visit) {
    // An explicit stack stands in for recursion, so deep trees cannot exhaust the call stack.
    // Pushing in reverse makes the first item pop first: roots A and B with A's children a1 and a2
    // are visited as A, a1, a2, B.
    std::vector<PropertyNode*> pending;
    for (auto it = roots.rbegin(); it != roots.rend(); ++it)
        if (*it)
            pending.push_back(it->get());
    while (!pending.empty()) {
        PropertyNode* node = pending.back();
        pending.pop_back();
        visit(*node);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            if (*it)
                pending.push_back(it->get());
    }
}

int clampedLabelWidth(double width) {
    if (width <= PropertyGridView::labelColumnMinimumWidth)
        return PropertyGridView::labelColumnMinimumWidth;
    if (width > PropertyGridView::labelColumnMaximumWidth)
        return PropertyGridView::labelColumnMaximumWidth;
    return int(std::lround(width));
}

} // namespace

PropertyGridView::PropertyGridView(SettingsStore& settings, QWidget* parent)
    : QWidget(parent), settings_(settings), model_(new PropertyGridModel(this)) {
    outline_ = new FlatOutlineView(this);
    delegate_ = new PropertyGridDelegate(outline_);
    // The model is set before any width or selection code below, because the columns and the
    // selection model come from it.
    outline_->setGridDelegate(delegate_);
    outline_->setModel(model_);
    outline_->header()->setStretchLastSection(true);
    outline_->header()->setMinimumSectionSize(0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(outline_);

    splitter_ = new ColumnSplitterHandle(this);
    splitter_->setFixedWidth(6);
    splitter_->raise();
    // The distance is added to the width held at the start of the drag, not to the current one.
    // From 320, distances of 40 and then 55 give 360 and 375, so steps do not add up twice.
    splitter_->onDragStart = [this] { dragStartWidth_ = labelColumnWidth(); };
    splitter_->onDrag = [this](double distance) { setLabelColumnWidth(clampedLabelWidth(dragStartWidth_ + distance)); };
    // The width is stored only when a drag ends.
    splitter_->onDragEnd = [this] { settings_.setDouble(labelColumnWidthKey, labelColumnWidth()); };

    // This also places the splitter, so it can run only once the handle and the columns exist.
    setLabelColumnWidth(initialLabelColumnWidth(settings_));

    connect(outline_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionChanged(); });
}

PropertyGridView::~PropertyGridView() = default;

int PropertyGridView::initialLabelColumnWidth(const SettingsStore& settings) {
    // The default of 0 stands for nothing stored. Zero, negative and non-finite values lead to the
    // default width, while a finite positive one is clamped, so 100 becomes 150.
    const double stored = settings.doubleValue(labelColumnWidthKey, 0);
    if (stored > 0 && std::isfinite(stored))
        return clampedLabelWidth(stored);
    return labelColumnDefaultWidth;
}

int PropertyGridView::labelColumnWidth() const {
    return outline_->columnWidth(PropertyGridModel::labelColumn);
}

const std::vector<PropertyNodePtr>& PropertyGridView::roots() const {
    return model_->roots();
}

void PropertyGridView::setLabelColumnWidth(int width) {
    outline_->setColumnWidth(PropertyGridModel::labelColumn, width);
    fitValueColumn();
    placeSplitter();
}

void PropertyGridView::setScrollsValuesHorizontally(bool scrolls) {
    scrollsValues_ = scrolls;
    // A stretched last section is held to the viewport's width, which would leave nothing to
    // scroll, so stretching and scrolling exclude each other.
    outline_->header()->setStretchLastSection(!scrolls);
    outline_->setHorizontalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The splitter follows the column edge as the rows scroll.
    if (scrolls)
        connect(outline_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeSplitter(); },
                Qt::UniqueConnection);
    fitValueColumn();
}

void PropertyGridView::fitValueColumn() {
    // Without scrolling the header stretches the value column by itself.
    if (!scrollsValues_) return;
    // The cell's text starts 4 in and keeps 4 free at its end.
    const int available = outline_->viewport()->width() - labelColumnWidth();
    // With a viewport of 600 and labels of 320, 280 is available: a widest value of 400 makes the
    // column 408 and the grid scrolls, while one of 100 leaves it at 280.
    outline_->setColumnWidth(PropertyGridModel::valueColumn, std::max(available, widestValue_ + 8));
}

void PropertyGridView::placeSplitter() {
    // Half of the 6 wide handle lies on each side of the column edge. A label width of 320 puts it
    // at 317, or at 267 when scrolled by 50.
    const int x = labelColumnWidth() - 3 - (scrollsValues_ ? outline_->horizontalScrollBar()->value() : 0);
    if (splitter_->x() != x || splitter_->height() != height())
        splitter_->setGeometry(x, 0, 6, height());
}

void PropertyGridView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitValueColumn();
    placeSplitter();
}

void PropertyGridView::setContent(const Content& content) {
    onSelectNode_ = content.onSelectNode;
    model_->setUserSelectionEnabled(bool(onSelectNode_));
    applyContent(content);
    // Runs after applyContent so the marker lands on the rows now in the model, and also when the
    // contentID is unchanged, since a marker can move without new rows.
    refreshCurrentPosition(content.markerTag);
    placeSplitter();
}

void PropertyGridView::applyContent(const Content& content) {
    // Nodes that arrive under the same contentID are ignored, so a caller must change the ID
    // whenever the rows should change.
    if (!lastContentID_ || *lastContentID_ != content.contentID) {
        lastContentID_ = content.contentID;
        const int width = measureButtonValueWidth(content.nodes);
        // The padding of 12 is added only when a row with buttons has some width; 0 is passed on
        // as it is.
        delegate_->setButtonValueColumnWidth(width > 0 ? width + 12 : 0);
        model_->setRoots(content.nodes);
        expandStartExpanded();
        if (scrollsValues_) {
            const QFontMetrics metrics(PropertyGridStyle::valueFont());
            widestValue_ = 0;
            QFont italic = PropertyGridStyle::valueFont();
            italic.setItalic(true);
            const QFontMetrics italicMetrics(italic);
            walk(content.nodes, [&](const PropertyNode& node) {
                if (node.linkedSegments) {
                    int width = 0;
                    // Segments can differ in font, so each is measured in its own and the widths
                    // are summed.
                    for (const auto& segment : *node.linkedSegments)
                        width += (segment.isItalic ? italicMetrics : metrics).horizontalAdvance(toQString(segment.text));
                    widestValue_ = std::max(widestValue_, width);
                } else if (node.value) {
                    widestValue_ = std::max(widestValue_, metrics.horizontalAdvance(toQString(*node.value)));
                }
            });
            fitValueColumn();
        }
    }
    // Requests are compared by id, not offset, so the same offset can be revealed again under a
    // new id while repeated renders leave the user's scrolling alone. It comes after the reset
    // because the search runs over the model's rows.
    if (content.revealRequest && (!lastRevealRequestID_ || *lastRevealRequestID_ != content.revealRequest->id)) {
        lastRevealRequestID_ = content.revealRequest->id;
        reveal(content.revealRequest->offset);
    }
}

int PropertyGridView::measureButtonValueWidth(const std::vector<PropertyNodePtr>& roots) {
    const QFontMetrics metrics(PropertyGridStyle::valueFont());
    int widest = 0;
    walk(roots, [&](const PropertyNode& node) {
        if (!node.actionTitle && !node.secondaryActionTitle)
            return;
        widest = std::max(widest, metrics.horizontalAdvance(toQString(node.displayedEditValue())));
        widest = std::max(widest, metrics.horizontalAdvance(toQString(node.valueWidthSample.value_or(std::string{}))));
    });
    return widest;
}

// Must follow setRoots, since the indexes are looked up in the model and a reset drops the view's
// expanded and spanned rows.
void PropertyGridView::expandStartExpanded() {
    // Right after a reset the tree lays out lazily, so expanding many rows is cheap.
    walk(model_->roots(), [&](const PropertyNode& node) {
        if (node.hasChildren() && node.startExpanded)
            outline_->expand(model_->indexOf(&node));
        // A line of text with nothing beside it (a listing's banner, a warning)
        // runs across the value column instead of stopping at the splitter.
        if (spansRow(node)) {
            const QModelIndex index = model_->indexOf(&node);
            outline_->setFirstColumnSpanned(index.row(), index.parent(), true);
        }
    });
}

bool PropertyGridView::spansRow(const PropertyNode& node) {
    // A spanned title covers the value column, so a node with a value, button or editor to show
    // must not qualify.
    return !node.isBlankSeparator && !node.title.empty() && !node.hasChildren() && !node.value && !node.actionTitle &&
           !node.secondaryActionTitle && !node.linkedSegments && !node.onCommitText && !node.dateTimeEditor &&
           !node.pickerOptions && !node.comboOptions && !node.badge && !node.valuePrefix && !node.valueSuffix &&
           !node.renameAction;
}

void PropertyGridView::refreshCurrentPosition(std::optional<uint64_t> markerTag) {
    walk(model_->roots(), [&](PropertyNode& node) {
        if (!node.selectionTag)
            return;
        const bool wanted = markerTag && *markerTag == *node.selectionTag;
        // Only rows whose state flips are repainted. Without a marker tag every tagged row is
        // wanted as false, which clears the old marker.
        if (node.isCurrentPosition != wanted) {
            node.isCurrentPosition = wanted;
            model_->refreshRow(&node);
        }
    });
}

std::optional<std::vector<PropertyNode*>> PropertyGridView::findRevealPath(const std::vector<PropertyNodePtr>& roots,
                                                                           uint64_t offset) {
    struct Frame {
        PropertyNode* node;
        std::size_t nextChild;
    };
    std::optional<std::vector<PropertyNode*>> best;
    uint64_t bestLength = 0;
    std::vector<Frame> stack;
    // The stack holds the path from the root to the node under test. A node whose range misses the
    // offset is passed over, but its children are still searched.
    const auto consider = [&]() {
        const PropertyNode* node = stack.back().node;
        if (!node->byteRange || !node->byteRange->contains(offset))
            return;
        const uint64_t length = node->byteRange->length();
        // The shorter range wins, and at equal length the deeper path. A child covering the same
        // 16 bytes as its parent replaces it, while a later sibling of equal length does not.
        if (best && (length > bestLength || (length == bestLength && stack.size() <= best->size())))
            return;
        best.emplace();
        for (const auto& frame : stack)
            best->push_back(frame.node);
        bestLength = length;
    };
    for (const auto& root : roots) {
        if (!root)
            continue;
        stack.push_back({root.get(), 0});
        consider();
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.nextChild < top.node->children.size()) {
                // The index advances before the push, because push_back may move the frames and
                // leave top dangling.
                PropertyNode* child = top.node->children[top.nextChild++].get();
                if (child) {
                    stack.push_back({child, 0});
                    consider();
                }
            } else {
                stack.pop_back();
            }
        }
    }
    return best;
}

void PropertyGridView::reveal(uint64_t offset) {
    const auto path = findRevealPath(model_->roots(), offset);
    if (!path)
        return;
    // The last node is the target, so only its ancestors are expanded; a path of one node expands
    // nothing.
    for (std::size_t i = 0; i + 1 < path->size(); ++i) {
        if ((*path)[i]->hasChildren()) {
            outline_->expand(model_->indexOf((*path)[i]));
            model_->refreshRow((*path)[i]);
        }
    }
    const QModelIndex target = model_->indexOf(path->back());
    if (!target.isValid())
        return;
    // Selecting emits selectionChanged before select returns, so the flags need to be up only
    // around these calls. Without this one, a reveal would be reported through onSelectNode_ as if
    // the user had clicked.
    isRevealSelecting_ = true;
    model_->setRevealSelecting(true);
    model_->setRevealedNode(path->back());
    outline_->selectionModel()->select(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate moves the keyboard position to the row without touching the selection just made.
    outline_->selectionModel()->setCurrentIndex(target, QItemSelectionModel::NoUpdate);
    model_->setRevealSelecting(false);
    isRevealSelecting_ = false;
    outline_->scrollTo(target);
}

void PropertyGridView::selectionChanged() {
    if (isRevealSelecting_ || !onSelectNode_)
        return;
    const auto rows = outline_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const PropertyNode* node = PropertyGridModel::nodeOf(rows.first());
    if (!node || !node->selectionTag)
        return;
    // The callback takes a shared pointer, so the raw node found above is exchanged for the
    // model's shared one.
    if (auto shared = model_->sharedNode(rows.first()))
        onSelectNode_(shared);
}

} // namespace kx
