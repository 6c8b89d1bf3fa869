#pragma once

#include "propertygrid/DateTimePopup.h"
#include "propertygrid/PropertyNode.h"

#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>

#include <functional>

class QTreeView;

namespace kx {

class PropertyGridModel;


// Where the parts of a row's cells lie, in view coordinates.
struct PropertyCellLayout {
    // Label column.
    QRect disclosure;
    QRect title;
    QRect badge;
    // Value column.
    QRect valueView;
    QRect prefix;
    QRect field;
    QRect suffix;
    QRect primaryButton;
    QRect secondaryButton;
    // Clickable segments with their index in linkedSegments.
    std::vector<std::pair<QRect, int>> segmentHits;
};

// Draws both cells of every row and makes their editors: line edits for
// texts and renames, combo boxes for pickers and combos, a popup for dates.
class PropertyGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit PropertyGridDelegate(QTreeView* view);

    // Common width of the value part of rows with buttons, so buttons line up.
    void setButtonValueColumnWidth(int width) { buttonValueColumnWidth_ = width; }
    int buttonValueColumnWidth() const { return buttonValueColumnWidth_; }

    PropertyCellLayout layout(const PropertyNode& node, const QRect& cell, int column) const;

    // A double click on a value: starts text editing or opens the date popup.
    bool beginValueEditing(const QModelIndex& index);
    DateTimePopup* openDatePopup() const { return datePopup_; }

    // The clickable segment under a point of the viewport, if any.
    bool isOverSegmentAction(const QModelIndex& index, const QRect& cell, const QPoint& point) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    PropertyGridModel* gridModel() const;
    void paintLabel(QPainter* painter, const QStyleOptionViewItem& option, const PropertyNode& node,
                    const QModelIndex& index) const;
    void paintValue(QPainter* painter, const QStyleOptionViewItem& option, const PropertyNode& node) const;
    void paintButton(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect, const QString& title,
                     bool enabled, std::optional<PropertyNode::ActionTargetKind> kind) const;
    void runLater(std::function<void()> callback) const;

    QTreeView* view_;
    int buttonValueColumnWidth_ = 0;
    QPointer<DateTimePopup> datePopup_;
};

} // namespace kx
