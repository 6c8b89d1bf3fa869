/*
 * Keeps node addresses as the identity of model indexes: setRoots records where each node sits,
 * and parent, indexOf and sharedNode look that place up again. The texts of editable cells come
 * first from the state that accepted edits leave per node, then from the node itself. Text, picker
 * and combo commits go through runCommit, which calls the owner's callback and tells them whether
 * they may still update the node; dates and renames call their own callbacks and keep the node
 * alive themselves. A call to setRoots drops all places and states, so pointers and indexes taken
 * before it must not be used afterwards.
 */
#include "propertygrid/PropertyGridModel.h"

#include "foundation/Localizer.h"
#include "propertygrid/DiagnosticText.h"

#include <QApplication>

namespace kx {

// Node texts are read as UTF-8. The explicit size keeps a text with an embedded zero byte whole.
QString toQString(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string toStdString(const QString& text) {
    return text.toStdString();
}

namespace {

const std::vector<PropertyNodePtr> noChildren;

QString optionalText(const std::optional<std::string>& text) {
    return text ? toQString(*text) : QString();
}

// The combo choice whose value is text, if any.
const PropertyOption* comboOption(const PropertyNode& node, const std::optional<std::string>& text) {
    // A missing value matches no choice, not even one whose value is empty. comboEditable relies
    // on this to let a combo without a value take free text.
    if (!node.comboOptions || !text)
        return nullptr;
    for (const auto& option : *node.comboOptions) {
        if (option.value == *text)
            return &option;
    }
    return nullptr;
}

} // namespace

// The beep is a replaceable function, and refuse tolerates an empty one, so refusals can be
// silenced or observed.
PropertyGridModel::PropertyGridModel(QObject* parent) : QAbstractItemModel(parent) {
    beep = [] { QApplication::beep(); };
}

void PropertyGridModel::setRoots(std::vector<PropertyNodePtr> roots) {
    beginResetModel();
    // Raised before anything is replaced, so a commit whose callback leads here sees a different
    // number when the callback returns.
    ++generation_;
    roots_ = std::move(roots);
    locations_.clear();
    // States and the revealed node are keyed by raw address. Kept across a reset, they could
    // dangle or attach themselves to a new node allocated at the same address.
    states_.clear();
    revealedNode_ = nullptr;
    // Iterative walk: trees may be large and deep.
    std::vector<const PropertyNode*> pending;
    // All roots are recorded before the walk starts, so a node that is both a root and somebody's
    // child stays a root.
    for (int row = 0; row < int(roots_.size()); ++row) {
        locations_[roots_[row].get()] = Location{nullptr, row};
        pending.push_back(roots_[row].get());
    }
    while (!pending.empty()) {
        const PropertyNode* node = pending.back();
        pending.pop_back();
        for (int row = 0; row < int(node->children.size()); ++row) {
            const PropertyNode* child = node->children[row].get();
            // A node shown twice would make parent() ambiguous; keep its first place.
            if (locations_.emplace(child, Location{const_cast<PropertyNode*>(node), row}).second)
                pending.push_back(child);
        }
    }
    endResetModel();
}

PropertyNode* PropertyGridModel::nodeOf(const QModelIndex& index) {
    return index.isValid() ? static_cast<PropertyNode*>(index.internalPointer()) : nullptr;
}

// Finds the owning pointer by going through the recorded parent and row, because an index carries
// only a raw pointer. The result is null for an invalid index, a node that is not in the tree, or
// a recorded row beyond the current end of the sibling list.
PropertyNodePtr PropertyGridModel::sharedNode(const QModelIndex& index) const {
    const PropertyNode* node = nodeOf(index);
    auto it = node ? locations_.find(node) : locations_.end();
    if (it == locations_.end())
        return nullptr;
    const auto& siblings = childrenOf(it->second.parent);
    return it->second.row < int(siblings.size()) ? siblings[it->second.row] : nullptr;
}

QModelIndex PropertyGridModel::indexOf(const PropertyNode* node, int column) const {
    if (!node)
        return {};
    auto it = locations_.find(node);
    if (it == locations_.end())
        return {};
    return createIndex(it->second.row, column, const_cast<PropertyNode*>(node));
}

// Redraws both cells of the row. A node outside the current tree gives an invalid index, and then
// no signal is sent.
void PropertyGridModel::refreshRow(const PropertyNode* node) {
    const QModelIndex first = indexOf(node, labelColumn);
    if (first.isValid())
        Q_EMIT dataChanged(first, indexOf(node, valueColumn));
}

const std::vector<PropertyNodePtr>& PropertyGridModel::childrenOf(const PropertyNode* parent) const {
    return parent ? parent->children : roots_;
}

const PropertyGridModel::CellState* PropertyGridModel::findState(const PropertyNode& node) const {
    auto it = states_.find(&node);
    return it == states_.end() ? nullptr : &it->second;
}

void PropertyGridModel::refuse() const {
    if (beep)
        beep();
}

std::optional<bool> PropertyGridModel::runCommit(const QModelIndex& index, PropertyNode& node,
                                                 const std::string& text,
                                                 const std::function<void()>& resetOnRefusal) {
    // The owner may show a new tree from inside its callback: keep the node alive
    // and leave the new tree's cells alone.
    const PropertyNodePtr keep = sharedNode(index);
    // Compared after the callback: setRoots is what changes it, and from then on states_ and
    // locations_ describe the new tree. The bare acceptance is returned in that case, without a
    // reset, redraw or beep.
    const auto generation = generation_;
    const bool accepted = node.onCommitText(text);
    if (generation != generation_)
        return accepted;
    // An empty answer means "go on": the caller still has to store the new text and redraw the
    // row. An answer with a value means "stop and return this".
    if (accepted)
        return std::nullopt;
    if (resetOnRefusal)
        resetOnRefusal();
    // The redraw comes after the reset, so the row is drawn from the state that the refusal leaves
    // behind.
    refreshRow(&node);
    refuse();
    return false;
}

QModelIndex PropertyGridModel::index(int row, int column, const QModelIndex& parent) const {
    // Only the label column has children, as is usual for Qt tree models; rowCount applies the
    // same rule. An invalid parent stands for the invisible root, for which childrenOf gives
    // roots_.
    if (column < 0 || column > 1 || row < 0 || (parent.isValid() && parent.column() != 0))
        return {};
    const auto& children = childrenOf(nodeOf(parent));
    if (row >= int(children.size()) || !children[row])
        return {};
    return createIndex(row, column, children[row].get());
}

QModelIndex PropertyGridModel::parent(const QModelIndex& child) const {
    const PropertyNode* node = nodeOf(child);
    if (!node)
        return {};
    auto it = locations_.find(node);
    if (it == locations_.end() || !it->second.parent)
        return {};
    // A parent index is always in the label column, matching the column under which index hands
    // out children.
    return indexOf(it->second.parent, labelColumn);
}

int PropertyGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(childrenOf(nodeOf(parent)).size());
}

int PropertyGridModel::columnCount(const QModelIndex&) const {
    return 2;
}

bool PropertyGridModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

QVariant PropertyGridModel::data(const QModelIndex& index, int role) const {
    const PropertyNode* node = nodeOf(index);
    if (!node)
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        if (index.column() == labelColumn) {
            if (auto renamed = renamedTitle(*node))
                return *renamed;
            return toQString(node->title);
        }
        // The order of these cases matters. Combos and pickers need onCommitText to commit, so
        // testing for it first would treat them as plain text fields and show the raw value
        // instead of the option's label.
        if (node->linkedSegments) {
            QString text;
            for (const auto& segment : *node->linkedSegments)
                text += toQString(segment.text);
            return text;
        }
        if (node->comboOptions)
            return comboText(*node);
        if (node->pickerOptions) {
            const auto items = pickerItems(*node);
            const int selected = pickerSelectedIndex(*node);
            return selected >= 0 && selected < int(items.size()) ? items[selected].first : QString();
        }
        if (node->onCommitText || node->dateTimeEditor)
            return editFieldText(*node);
        return optionalText(node->value);
    }
    if (role == Qt::ToolTipRole) {
        // The label's tooltip puts the finding before the help text with a blank line between
        // them; the value's tooltip has only the finding.
        if (index.column() == labelColumn) {
            QStringList parts;
            if (node->plausibilityFinding)
                parts << diagnosticText(*node->plausibilityFinding);
            if (node->help)
                parts << toQString(*node->help);
            return parts.isEmpty() ? QVariant() : QVariant(parts.join(QStringLiteral("\n\n")));
        }
        return node->plausibilityFinding ? QVariant(diagnosticText(*node->plausibilityFinding)) : QVariant();
    }
    return {};
}

Qt::ItemFlags PropertyGridModel::flags(const QModelIndex& index) const {
    const PropertyNode* node = nodeOf(index);
    if (!node)
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled;
    // Three separate grounds for selection: a reveal in progress, the node last revealed, or a
    // tagged row while user selection is on. Keeping revealedNode_ here leaves an untagged row
    // selectable after revealSelecting_ is switched off.
    if (revealSelecting_ || node == revealedNode_ || (userSelectionEnabled_ && node->selectionTag))
        result |= Qt::ItemIsSelectable;
    if (index.column() == labelColumn && node->renameAction)
        result |= Qt::ItemIsEditable;
    if (index.column() == valueColumn && (node->onCommitText || node->dateTimeEditor))
        result |= Qt::ItemIsEditable;
    if (!node->hasChildren())
        result |= Qt::ItemNeverHasChildren;
    return result;
}

// The last accepted typing wins over the node's edit text, which wins over its plain value.
// cancelEditText works by removing the first of these.
QString PropertyGridModel::editFieldText(const PropertyNode& node) const {
    if (const CellState* s = findState(node); s && s->fieldText)
        return *s->fieldText;
    if (node.editText)
        return toQString(*node.editText);
    return optionalText(node.value);
}

std::vector<std::pair<QString, QString>> PropertyGridModel::pickerItems(const PropertyNode& node) const {
    std::vector<std::pair<QString, QString>> items;
    bool matched = false;
    if (node.pickerOptions) {
        for (const auto& option : *node.pickerOptions) {
            items.emplace_back(toQString(option.label), toQString(option.value));
            matched = matched || (node.value && option.value == *node.value);
        }
    }
    // The extra item goes last, so option indexes stay the same with or without it. With options a
    // and b and the value c, the list has three items and the extra one has index 2. A node
    // without a value gets an extra item with an empty value.
    if (!matched) {
        const std::string value = node.value.value_or(std::string{});
        items.emplace_back(toQString(localizedFormat("media_descriptor_unrecognized_format", {value})),
                           toQString(value));
    }
    return items;
}

int PropertyGridModel::pickerSelectedIndex(const PropertyNode& node) const {
    if (const CellState* s = findState(node); s && s->pickerIndex)
        return *s->pickerIndex;
    // Must agree with pickerItems: when nothing matches, count is the index of the extra item, 2
    // for two options. The search runs backwards, so among options with equal values the last one
    // is shown.
    const int count = node.pickerOptions ? int(node.pickerOptions->size()) : 0;
    for (int i = count - 1; i >= 0; --i) {
        if (node.value && (*node.pickerOptions)[i].value == *node.value)
            return i;
    }
    return count;
}

QString PropertyGridModel::comboText(const PropertyNode& node) const {
    if (const CellState* s = findState(node); s && s->comboText)
        return *s->comboText;
    if (const PropertyOption* option = comboOption(node, node.value))
        return toQString(option->label);
    return optionalText(node.value);
}

bool PropertyGridModel::comboEditable(const PropertyNode& node) const {
    if (const CellState* s = findState(node); s && s->comboEditable)
        return *s->comboEditable;
    // Without a stored choice, a combo accepts typing exactly when its value is not among the
    // options.
    return !comboOption(node, node.value);
}

void PropertyGridModel::setComboEditable(const PropertyNode& node, bool editable) {
    state(node).comboEditable = editable;
}

std::optional<QString> PropertyGridModel::renamedTitle(const PropertyNode& node) const {
    if (const CellState* s = findState(node))
        return s->renamedTitle;
    return std::nullopt;
}

QString PropertyGridModel::renameInitialText(const PropertyNode& node) const {
    if (node.renameInitialText)
        return toQString(*node.renameInitialText);
    QString title = renamedTitle(node).value_or(toQString(node.title));
    // Titles are displayed with a trailing colon that is not part of the name, so "Size:" is
    // offered for editing as "Size". commitRename puts the colon back.
    if (title.endsWith(QLatin1Char(':')))
        title.chop(1);
    return title;
}

bool PropertyGridModel::commitEditText(const QModelIndex& index, const QString& typed) {
    PropertyNode* node = nodeOf(index);
    if (!node || !node->onCommitText)
        return false;
    // A node with neither an edit text nor a value has no old text, so even an empty entry is
    // passed to the callback.
    std::optional<QString> oldText;
    if (node->editText)
        oldText = toQString(*node->editText);
    else if (node->value)
        oldText = toQString(*node->value);
    if (oldText && *oldText == typed)
        return false;

    const std::string text = toStdString(typed);
    // An answer with a value must be returned at once: after a tree change the node may no longer
    // exist. On refusal the stored typing is dropped, and the field falls back to the node's own
    // text.
    if (auto answer = runCommit(index, *node, text, [&] { state(*node).fieldText.reset(); }))
        return *answer;
    state(*node).fieldText = typed;
    if (node->refreshSuffix)
        node->valueSuffix = node->refreshSuffix(text);
    // Runs after the typed text is stored, because the owner's presentation of it replaces both
    // the field text and the node's edit text. The field then shows the owner's form instead of
    // the literal typing.
    if (node->refreshPresentation) {
        auto presentation = node->refreshPresentation(text);
        node->editText = presentation.text;
        node->valuePrefix = presentation.prefix;
        state(*node).fieldText = toQString(presentation.text);
    }
    refreshRow(node);
    return true;
}

void PropertyGridModel::cancelEditText(const QModelIndex& index) {
    if (const PropertyNode* node = nodeOf(index)) {
        // Uses find rather than state(), which would create an entry for a node that was never
        // edited. The row is redrawn only if there was a text to drop.
        if (auto it = states_.find(node); it != states_.end() && it->second.fieldText) {
            it->second.fieldText.reset();
            refreshRow(node);
        }
    }
}

bool PropertyGridModel::commitPickerIndex(const QModelIndex& index, int itemIndex) {
    PropertyNode* node = nodeOf(index);
    if (!node || !node->onCommitText)
        return false;
    const auto items = pickerItems(*node);
    // The upper bound includes the extra item for an unknown value. Picking the item already shown
    // is not a change, and the callback is not called.
    if (itemIndex < 0 || itemIndex >= int(items.size()) || itemIndex == pickerSelectedIndex(*node))
        return false;
    // No reset is needed on refusal, since pickerIndex is stored only after acceptance and the
    // redraw brings back the earlier item.
    if (auto answer = runCommit(index, *node, toStdString(items[itemIndex].second)))
        return *answer;
    state(*node).pickerIndex = itemIndex;
    refreshRow(node);
    return true;
}

bool PropertyGridModel::commitComboText(const QModelIndex& index, const QString& typed) {
    PropertyNode* node = nodeOf(index);
    if (!node || !node->onCommitText || typed == comboText(*node))
        return false;
    const std::string text = toStdString(typed);
    if (auto answer = runCommit(index, *node, text, [&] { state(*node).comboText = optionalText(node->value); }))
        return *answer;
    // Typed text is compared with option values, not labels. For an option labelled "One" with
    // value "1", typing "1" shows "One" and ends free typing, while typing "One" is kept as custom
    // text unless some option has that value.
    if (const PropertyOption* option = comboOption(*node, text)) {
        state(*node).comboText = toQString(option->label);
        state(*node).comboEditable = false;
    } else {
        state(*node).comboText = typed;
    }
    refreshRow(node);
    return true;
}

bool PropertyGridModel::commitComboChoice(const QModelIndex& index, const QString& label) {
    PropertyNode* node = nodeOf(index);
    if (!node || !node->onCommitText || !node->comboOptions)
        return false;
    // The custom entry is a switch to free typing, not a value. Nothing is committed, so the
    // answer is false although the cell becomes editable.
    if (node->comboCustomEntryLabel && label == toQString(*node->comboCustomEntryLabel)) {
        state(*node).comboEditable = true;
        return false;
    }
    for (const auto& option : *node->comboOptions) {
        if (toQString(option.label) != label)
            continue;
        // When several options share a label, the first one is committed. Returning straight away
        // also matters for the loop, because a callback that replaced the tree may have destroyed
        // the options being iterated.
        if (auto answer = runCommit(index, *node, option.value))
            return *answer;
        state(*node).comboText = label;
        state(*node).comboEditable = false;
        refreshRow(node);
        return true;
    }
    return false;
}

bool PropertyGridModel::commitDate(const QModelIndex& index, const PropertyNode::DateTimeEditor& editor,
                                   std::chrono::sys_seconds date) {
    PropertyNode* node = nodeOf(index);
    // Holds the node through the callback, as runCommit does; dates cannot use runCommit because
    // their callback takes a time and answers with texts.
    const PropertyNodePtr keep = sharedNode(index);
    const auto generation = generation_;
    auto answer = node && editor.commit ? editor.commit(date) : std::nullopt;
    // A missing node, a missing callback and a refused date all end here with a beep, leaving the
    // node and its state unchanged.
    if (!answer) {
        refuse();
        return false;
    }
    // The date was accepted, but the tree is now another one, so the old node and the new states
    // are left alone.
    if (generation != generation_)
        return true;
    node->editText = answer->first;
    node->valueSuffix = answer->second;
    state(*node).fieldText = toQString(answer->first);
    refreshRow(node);
    return true;
}

void PropertyGridModel::commitRename(const QModelIndex& index, const QString& typed) {
    PropertyNode* node = nodeOf(index);
    if (!node || !node->renameAction)
        return;
    if (typed == renameInitialText(*node))
        return;
    // An emptied title keeps showing the old one; the owner decides what empty means.
    if (!typed.isEmpty())
        state(*node).renamedTitle = typed + QLatin1Char(':');
    refreshRow(node);
    // The title is stored and redrawn first and the callback runs last, so nothing here touches
    // the node or its state after the owner may have shown a new tree. The handle keeps the node,
    // and with it the running callback, alive until the call returns.
    const PropertyNodePtr keep = sharedNode(index);
    node->renameAction(toStdString(typed));
}

} // namespace kx
