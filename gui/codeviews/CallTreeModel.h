#pragma once

#include "codeviews/CallGraphTree.h"

#include <QAbstractItemModel>

#include <memory>
#include <vector>

namespace kx {

// The call tree as an item model: a node's children are asked of the graph
// only when the view first asks for its rows (on expanding it). Column 0 is the name with its marks,
// column 1 the address text.
class CallTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { nameColumn, addressColumn };
    static constexpr int columns = 2;
    static constexpr int addressRole = Qt::UserRole + 1;

    explicit CallTreeModel(QObject* parent = nullptr);
    ~CallTreeModel() override;

    // The children of the root become the top-level rows.
    void setRoot(const CallNode& root);
    const CallNode* node(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;

private:
    struct Item {
        CallNode node;
        Item* parent = nullptr;
        int row = 0;
        bool fetched = false;
        bool leaf = false; // has no children
        std::vector<std::unique_ptr<Item>> children;
    };
    Item* itemOf(const QModelIndex& index) const;
    // Makes the item's rows on first use.
    static void fill(Item& item);

    std::unique_ptr<Item> root_;
};

} // namespace kx
