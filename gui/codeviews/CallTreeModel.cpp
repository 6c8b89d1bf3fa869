/*
 * Presents call nodes to Qt's tree view and makes their rows on demand. setRoot fills the top
 * level; later levels are filled when index or rowCount first reaches their parent. Model indexes
 * carry raw Item pointers, which stay good until the next setRoot replaces the whole tree inside a
 * model reset.
 */
#include "codeviews/CallTreeModel.h"

#include "foundation/Localizer.h"

namespace kx {

CallTreeModel::CallTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

CallTreeModel::~CallTreeModel() = default;

void CallTreeModel::setRoot(const CallNode& root) {
    beginResetModel();
    root_ = std::make_unique<Item>();
    root_->node = root;
    fill(*root_);
    endResetModel();
}

// Runs once per item, since fetched is set even when no children come back. Children are held by
// pointer, so their addresses survive growth of the vector; the indexes and the parent links
// depend on that.
void CallTreeModel::fill(Item& item) {
    if (item.fetched) return;
    item.fetched = true;
    const auto children = item.node.children();
    item.leaf = !children;
    if (!children) return;
    for (const CallNode& child : *children) {
        auto next = std::make_unique<Item>();
        next->node = child;
        next->parent = &item;
        next->row = static_cast<int>(item.children.size());
        next->leaf = !child.hasChildren();
        item.children.push_back(std::move(next));
    }
}

// An invalid index stands for the hidden root, so the result is null only before the first
// setRoot.
CallTreeModel::Item* CallTreeModel::itemOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Item*>(index.internalPointer()) : root_.get();
}

const CallNode* CallTreeModel::node(const QModelIndex& index) const {
    const Item* item = index.isValid() ? itemOf(index) : nullptr;
    return item ? &item->node : nullptr;
}

QModelIndex CallTreeModel::index(int row, int column, const QModelIndex& parent) const {
    Item* item = itemOf(parent);
    if (item) fill(*item);
    if (!item || row < 0 || column < 0 || column >= columns || row >= static_cast<int>(item->children.size()))
        return {};
    return createIndex(row, column, item->children[static_cast<std::size_t>(row)].get());
}

QModelIndex CallTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    const Item* up = itemOf(child)->parent;
    // Top-level rows hang under the hidden root, which the view knows only as the invalid index.
    if (!up || up == root_.get()) return {};
    return createIndex(up->row, 0, const_cast<Item*>(up));
}

int CallTreeModel::rowCount(const QModelIndex& parent) const {
    // Only the first column has rows below it, as Qt's tree models expect.
    if (parent.column() > 0) return 0;
    Item* item = itemOf(parent);
    if (!item) return 0;
    fill(*item);
    return static_cast<int>(item->children.size());
}

int CallTreeModel::columnCount(const QModelIndex&) const { return columns; }

bool CallTreeModel::hasChildren(const QModelIndex& parent) const {
    if (parent.column() > 0) return false;
    const Item* item = itemOf(parent);
    if (!item) return false;
    // Before the item is filled, leaf answers, so the view can draw an expand arrow without
    // fetching the children.
    return item->fetched ? !item->children.empty() : !item->leaf;
}

QVariant CallTreeModel::data(const QModelIndex& index, int role) const {
    const CallNode* n = node(index);
    if (!n) return {};
    if (role == addressRole) return QVariant::fromValue<qulonglong>(n->address);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const CallGraphContext* context = n->context.get();
    if (index.column() == addressColumn)
        return QString::fromStdString(context && context->analyzer ? context->analyzer->addressText(n->address)
                                                                   : hexAddressText(n->address));
    QString text = QString::fromStdString(context ? context->functionName(n->address)
                                                  : CallGraphContext{}.functionName(n->address));
    // A single call site adds no mark; the count appears from two on.
    if (n->sites >= 2) text += QStringLiteral("  ") + QString::fromStdString(localizedFormat("callgraph_sites", {n->sites}));
    if (n->isTailJump) text += QStringLiteral("  ") + QString::fromStdString(localized("callgraph_jmp"));
    if (n->isRecursion) text += QStringLiteral("  ") + QString::fromStdString(localized("callgraph_recursion"));
    return text;
}

} // namespace kx
