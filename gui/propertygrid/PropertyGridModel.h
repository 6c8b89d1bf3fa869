#pragma once

#include "propertygrid/PropertyNode.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QString>

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kx {

// Item model over a tree of PropertyNode: column 0 holds titles, column 1
// values. Items are the nodes themselves. It also carries what a cell shows
// beyond its node (texts after accepted edits, the chosen picker item) and
// runs every commit the cells report, so editors stay thin.
class PropertyGridModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { labelColumn = 0, valueColumn = 1 };

    explicit PropertyGridModel(QObject* parent = nullptr);

    // Replaces the whole tree (a full reset).
    void setRoots(std::vector<PropertyNodePtr> roots);
    const std::vector<PropertyNodePtr>& roots() const { return roots_; }

    static PropertyNode* nodeOf(const QModelIndex& index);
    // The shared handle of an index's node, as the tree holds it.
    PropertyNodePtr sharedNode(const QModelIndex& index) const;
    QModelIndex indexOf(const PropertyNode* node, int column = labelColumn) const;
    // Announces that a node's cells must be drawn again.
    void refreshRow(const PropertyNode* node);

    // Rows with a selection tag are selectable when a selection callback exists.
    void setUserSelectionEnabled(bool enabled) { userSelectionEnabled_ = enabled; }
    bool userSelectionEnabled() const { return userSelectionEnabled_; }
    // While set, any row can be selected (a reveal selects rows without a tag).
    void setRevealSelecting(bool on) { revealSelecting_ = on; }
    void setRevealedNode(const PropertyNode* node) { revealedNode_ = node; }

    // Refusals are answered by this; the system beep by default.
    std::function<void()> beep;

    // ---- What a value cell shows.
    // Text of the editable presentation (edit text, value, or the last accepted typing).
    QString editFieldText(const PropertyNode& node) const;
    // Index of the pop-up item shown, counting the extra item of an unknown value.
    int pickerSelectedIndex(const PropertyNode& node) const;
    // Item labels and their values, with the extra item when the value matches no option.
    std::vector<std::pair<QString, QString>> pickerItems(const PropertyNode& node) const;
    QString comboText(const PropertyNode& node) const;
    bool comboEditable(const PropertyNode& node) const;
    void setComboEditable(const PropertyNode& node, bool editable);

    // Rename display: the new title in purple, or none when unchanged.
    std::optional<QString> renamedTitle(const PropertyNode& node) const;
    QString renameInitialText(const PropertyNode& node) const;

    // ---- Commits, each answering whether the value changed.
    bool commitEditText(const QModelIndex& index, const QString& typed);
    // Escape: the field shows the node's edit text or value again.
    void cancelEditText(const QModelIndex& index);
    bool commitPickerIndex(const QModelIndex& index, int itemIndex);
    bool commitComboText(const QModelIndex& index, const QString& typed);
    bool commitComboChoice(const QModelIndex& index, const QString& label);
    bool commitDate(const QModelIndex& index, const PropertyNode::DateTimeEditor& editor,
                    std::chrono::sys_seconds date);
    void commitRename(const QModelIndex& index, const QString& typed);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;

private:
    struct Location {
        PropertyNode* parent = nullptr;
        int row = 0;
    };
    struct CellState {
        std::optional<QString> fieldText;
        std::optional<int> pickerIndex;
        std::optional<QString> comboText;
        std::optional<bool> comboEditable;
        std::optional<QString> renamedTitle;
    };

    const std::vector<PropertyNodePtr>& childrenOf(const PropertyNode* parent) const;
    CellState& state(const PropertyNode& node) { return states_[&node]; }
    const CellState* findState(const PropertyNode& node) const;
    void refuse() const;
    // Runs the node's commit callback. Answers nullopt when it was taken and the node's cells
    // are to be updated; otherwise the answer to return (the owner showed a new tree from inside
    // its callback, or refused: then resetOnRefusal runs and the row is redrawn).
    std::optional<bool> runCommit(const QModelIndex& index, PropertyNode& node, const std::string& text,
                                  const std::function<void()>& resetOnRefusal = {});

    std::vector<PropertyNodePtr> roots_;
    std::unordered_map<const PropertyNode*, Location> locations_;
    std::unordered_map<const PropertyNode*, CellState> states_;
    // Counts full resets, so a commit notices when its callback showed a new tree.
    uint64_t generation_ = 0;
    bool userSelectionEnabled_ = false;
    bool revealSelecting_ = false;
    const PropertyNode* revealedNode_ = nullptr;
};

QString toQString(const std::string& text);
std::string toStdString(const QString& text);

} // namespace kx
