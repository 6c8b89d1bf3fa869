/*
 * Draws the cells of the property grid, answers clicks on them and opens their editors. layout()
 * turns a node and a cell rectangle into the places of toggle, title, badge, value and buttons;
 * painting, size hints, hit tests and editor placement go through it, so what is drawn and what
 * reacts agree. The node's fields decide the form of a value: linked segments come first, then
 * combos and pickers, then editable text, then plain text. Editors hand their results to
 * PropertyGridModel, while expansion, actions and single-click editing are postponed with
 * runLater.
 */
#include "propertygrid/PropertyGridDelegate.h"

#include "propertygrid/DateTimePopup.h"
#include "propertygrid/NumericInputValidator.h"
#include "propertygrid/PropertyGridModel.h"
#include "propertygrid/PropertyGridStyle.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QTreeView>

namespace kx {

namespace {

namespace S = PropertyGridStyle;
using Named = PropertyColor::Named;

constexpr int buttonHeight = 18;
constexpr int controlHeight = 18;

// A title colour decides the weight on its own and returns early, so such a title is demi-bold
// even without children and titleItalic has no effect on it. Measuring, painting and the rename
// editor share this font, which keeps their widths equal.
QFont titleFont(const PropertyNode& node) {
    QFont font = S::valueFont();
    if (node.titleColor) {
        font.setWeight(QFont::DemiBold);
        return font;
    }
    if (node.hasChildren())
        font.setWeight(QFont::DemiBold);
    font.setItalic(node.titleItalic);
    return font;
}

QFont segmentFont(const LinkableTextSegment& segment) {
    QFont font = S::valueFont();
    font.setItalic(segment.isItalic);
    return font;
}

QFont badgeFont() {
    QFont font = QApplication::font();
    font.setPixelSize(9);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont markerFont() {
    QFont font = QApplication::font();
    font.setPixelSize(10);
    return font;
}

int textWidth(const QFont& font, const QString& text) {
    return QFontMetrics(font).horizontalAdvance(text);
}

// Centres vertically only; x is taken as given. A height of 18 in a cell 24 high leaves 3 pixels
// above. A negative width becomes 0.
QRect centred(int x, int width, int height, const QRect& cell) {
    return QRect(x, cell.top() + (cell.height() - height) / 2, std::max(0, width), height);
}

// Gate for the whole value column: layout, painting and editing give up when it is false. Options,
// a commit callback or a date editor do not count, so a node with nothing but those shows an empty
// cell.
bool showsValue(const PropertyNode& node) {
    return node.value || node.actionTitle || node.secondaryActionTitle || node.linkedSegments;
}

bool hasButtons(const PropertyNode& node) {
    return node.actionTitle || node.secondaryActionTitle;
}

// Picks the branch with separate prefix, field and suffix. layout, paintValue and
// beginValueEditing all ask it, so a new kind of value control has to be excluded here as well, or
// its row would be laid out as text.
bool isEditablePresentation(const PropertyNode& node) {
    return !node.linkedSegments && !node.comboOptions && !node.pickerOptions &&
           (node.onCommitText || node.dateTimeEditor);
}

// Reads comboOptions without a test, so callers check it first. The custom entry comes last, after
// the regular options.
QStringList comboLabels(const PropertyNode& node) {
    QStringList labels;
    for (const auto& option : *node.comboOptions)
        labels << toQString(option.label);
    if (node.comboCustomEntryLabel)
        labels << toQString(*node.comboCustomEntryLabel);
    return labels;
}

void drawText(QPainter* painter, const QRect& rect, const QFont& font, const QColor& color, const QString& text) {
    if (rect.width() <= 0 || text.isEmpty())
        return;
    painter->setFont(font);
    painter->setPen(color);
    // Measured widths and elision widths may differ by a pixel; shorten only what really overflows.
    const QFontMetrics metrics(font);
    const QString shown = metrics.horizontalAdvance(text) <= rect.width()
                              ? text
                              : metrics.elidedText(text, Qt::ElideRight, rect.width());
    // The 4 extra pixels keep a text that just fits by measurement from being cut when it is
    // drawn.
    painter->drawText(rect.adjusted(0, 0, 4, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

} // namespace

PropertyGridDelegate::PropertyGridDelegate(QTreeView* view) : QStyledItemDelegate(view), view_(view) {
    // Escape shows the node's own text again, even after earlier accepted typing.
    connect(this, &QAbstractItemDelegate::closeEditor, this, [this](QWidget* editor, EndEditHint hint) {
        // Escape closes an editor with RevertModelCache. Combos and pickers are not line edits and
        // are left alone here.
        if (hint != RevertModelCache || !qobject_cast<QLineEdit*>(editor))
            return;
        // createEditor stores kxIndex on value editors but not on rename editors, so for a rename
        // the target is invalid and nothing is cancelled.
        const QPersistentModelIndex target = editor->property("kxIndex").value<QPersistentModelIndex>();
        if (auto* model = gridModel(); model && target.isValid() && target.column() == PropertyGridModel::valueColumn)
            model->cancelEditText(target);
    });
}

PropertyGridModel* PropertyGridDelegate::gridModel() const {
    return qobject_cast<PropertyGridModel*>(view_->model());
}

// Works in the coordinates of the cell passed in and changes nothing, so it can be called again
// for each paint or click. Parts that the node lacks keep their default rectangles. Callers must
// pass the same cell rectangle that painting used, or hits will miss what is on screen.
PropertyCellLayout PropertyGridDelegate::layout(const PropertyNode& node, const QRect& cell, int column) const {
    PropertyCellLayout result;
    const PropertyGridModel* model = gridModel();
    if (column == PropertyGridModel::labelColumn) {
        int x = cell.left() + 2;
        result.disclosure = centred(x, 13, 13, cell);
        x += 13 + 4;
        const int right = cell.right() - 4;
        int badgeWidth = 0;
        if (node.badge)
            badgeWidth = textWidth(badgeFont(), toQString(*node.badge)) + 12;
        // Measured from the model's display text where possible, since paintLabel may draw a
        // renamed title instead of node.title.
        const QString title = model ? model->data(model->indexOf(&node), Qt::DisplayRole).toString()
                                    : toQString(node.title);
        // The badge is reserved first, so a long title is shortened before the badge is pushed
        // out. In a cell from 0 with width 200, right is 195 and x is 19; a badge 32 wide leaves
        // 195 - 19 - 36 = 140 for the title. A title of 100 then puts the badge at 123.
        const int available = right - x - (badgeWidth ? badgeWidth + 4 : 0);
        const int width = std::min(textWidth(titleFont(node), title), std::max(0, available));
        result.title = QRect(x, cell.top(), width, cell.height());
        if (badgeWidth)
            result.badge = centred(x + width + 4, badgeWidth, 13, cell);
        return result;
    }

    if (!showsValue(node))
        return result;
    const int left = cell.left() + 4;
    const int right = cell.right() - 4;
    const QFont& font = S::valueFont();
    int natural = 0;
    int prefixWidth = 0, fieldWidth = 0, suffixWidth = 0;
    if (node.linkedSegments) {
        for (const auto& segment : *node.linkedSegments)
            natural += textWidth(segmentFont(segment), toQString(segment.text));
    } else if (node.comboOptions || node.pickerOptions) {
        // The control is sized for its widest entry, not the current one, so choosing another
        // entry does not change its width. If the options yield no width, the current combo text
        // is measured instead.
        int widest = 0;
        if (node.comboOptions) {
            for (const auto& label : comboLabels(node))
                widest = std::max(widest, textWidth(font, label));
            if (widest == 0 && model)
                widest = textWidth(font, model->comboText(node));
        } else if (model) {
            for (const auto& item : model->pickerItems(node))
                widest = std::max(widest, textWidth(font, item.first));
        }
        natural = widest + 28;
    } else if (isEditablePresentation(node)) {
        if (node.valuePrefix)
            prefixWidth = textWidth(font, toQString(*node.valuePrefix));
        if (node.valueSuffix && !node.valueSuffix->empty())
            suffixWidth = textWidth(font, toQString(*node.valueSuffix));
        fieldWidth = model ? textWidth(font, model->editFieldText(node)) : 0;
        // Gaps count only beside parts that exist: prefix 20, field 50 and suffix 15 give 20 + 4 +
        // 50 + 4 + 15 = 93.
        natural = prefixWidth + (prefixWidth ? 4 : 0) + fieldWidth + (suffixWidth ? 4 + suffixWidth : 0);
    } else {
        natural = textWidth(font, toQString(node.value.value_or(std::string{})));
    }
    // Rows with buttons take the shared column width whatever their text needs, so their buttons
    // start at the same x and line up from row to row. Other rows take their natural width, capped
    // by the cell.
    const int valueWidth = hasButtons(node) ? buttonValueColumnWidth_ : std::min(natural, right - left + 1);
    result.valueView = QRect(left, cell.top(), std::max(0, valueWidth), cell.height());

    if (isEditablePresentation(node)) {
        int x = left;
        const int end = left + valueWidth;
        if (prefixWidth) {
            result.prefix = QRect(x, cell.top(), std::min(prefixWidth, std::max(0, end - x)), cell.height());
            x += prefixWidth + 4;
        }
        // Space for the suffix is set aside before the field gets any, so the field shrinks first.
        // With the widths above and a value width of 60, the field gets 60 - 24 - 19 = 17 and the
        // suffix keeps its full 15, ending exactly at end.
        const int fieldSpace = std::max(0, end - x - (suffixWidth ? 4 + suffixWidth : 0));
        result.field = QRect(x, cell.top(), std::min(fieldWidth, fieldSpace), cell.height());
        x = result.field.right() + 1;
        if (suffixWidth)
            result.suffix = QRect(x + 4, cell.top(), std::max(0, std::min(suffixWidth, end - x - 4)), cell.height());
    } else if (node.linkedSegments) {
        int x = left;
        for (int i = 0; i < int(node.linkedSegments->size()); ++i) {
            const auto& segment = (*node.linkedSegments)[i];
            const int width = textWidth(segmentFont(segment), toQString(segment.text));
            // Segments without an action advance x but are not recorded, so each hit leads to a
            // callable action. The stored number is the position in linkedSegments, not in the
            // list of hits.
            if (segment.action)
                result.segmentHits.emplace_back(QRect(x, cell.top(), width, cell.height()), i);
            x += width;
        }
    }

    // Buttons follow the value from left to right, and a secondary button without a primary one
    // takes the first place. With left 4, a value width of 60 and a title 40 wide, the primary
    // button starts at 72, is 60 wide, and the secondary one starts at 140.
    int x = left + valueWidth + 8;
    const QFont& bf = S::buttonFont();
    if (node.actionTitle) {
        const int width = textWidth(bf, toQString(*node.actionTitle)) + 20;
        result.primaryButton = centred(x, width, buttonHeight, cell);
        x += width + 8;
    }
    if (node.secondaryActionTitle) {
        const int width = textWidth(bf, toQString(*node.secondaryActionTitle)) + 20;
        result.secondaryButton = centred(x, width, buttonHeight, cell);
    }
    return result;
}

QSize PropertyGridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const PropertyNode* node = PropertyGridModel::nodeOf(index);
    int width = 0;
    if (node) {
        // The cell is made far wider than real content so that nothing is shortened and the true
        // right edges come out. Parts that are absent have a right edge of -1 and lose the
        // comparison.
        const auto cells = layout(*node, QRect(0, 0, 100000, S::rowHeight), index.column());
        width = std::max({cells.title.right(), cells.badge.right(), cells.valueView.right(), cells.suffix.right(),
                          cells.primaryButton.right(), cells.secondaryButton.right()}) +
                6;
    }
    Q_UNUSED(option);
    return QSize(width, S::rowHeight);
}

void PropertyGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const PropertyNode* node = PropertyGridModel::nodeOf(index);
    if (!node)
        return;
    painter->save();
    // Buttons may lie beyond a narrow column, as their positions are not capped; the clip keeps
    // them out of the neighbouring cell.
    painter->setClipRect(option.rect);
    if (index.column() == PropertyGridModel::labelColumn)
        paintLabel(painter, option, *node, index);
    else
        paintValue(painter, option, *node);
    painter->restore();
}

void PropertyGridDelegate::paintLabel(QPainter* painter, const QStyleOptionViewItem& option, const PropertyNode& node,
                                      const QModelIndex& index) const {
    const auto cells = layout(node, option.rect, index.column());
    const QPalette& palette = option.palette;
    painter->setRenderHint(QPainter::Antialiasing, true);

    if (node.hasChildren()) {
        const bool expanded = view_->isExpanded(index);
        const QRectF box = QRectF(cells.disclosure).adjusted(1.5, 1.5, -1.5, -1.5);
        painter->setPen(QPen(S::withAlpha(palette.color(QPalette::Text), 0.6), 1.0));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(box, 2, 2);
        const QPointF c = box.center();
        painter->drawLine(QPointF(c.x() - 2.5, c.y()), QPointF(c.x() + 2.5, c.y()));
        // The horizontal bar is drawn in both states; the vertical one is added when collapsed,
        // which turns the minus into a plus.
        if (!expanded)
            painter->drawLine(QPointF(c.x(), c.y() - 2.5), QPointF(c.x(), c.y() + 2.5));
    } else if (node.isCurrentPosition) {
        // The marker uses the toggle's place, so a node with children shows its toggle and no
        // marker.
        painter->setFont(markerFont());
        painter->setPen(S::named(Named::systemBlue, palette));
        painter->drawText(cells.disclosure, Qt::AlignCenter, QString(QChar(0x25B6)));
    }

    const PropertyGridModel* model = gridModel();
    // A pending renamed title replaces both the text and the colour, so purple wins even over the
    // node's own titleColor.
    const auto renamed = model ? model->renamedTitle(node) : std::nullopt;
    QColor titleColor = node.titleColor ? S::color(*node.titleColor, palette) : palette.color(QPalette::Text);
    if (renamed)
        titleColor = S::named(Named::systemPurple, palette);
    drawText(painter, cells.title, titleFont(node), titleColor, renamed.value_or(toQString(node.title)));

    if (node.badge) {
        const QColor red = S::named(Named::systemRed, palette);
        painter->setPen(QPen(red, 1.0));
        painter->setBrush(S::withAlpha(red, 0.15));
        painter->drawRoundedRect(QRectF(cells.badge).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter->setFont(badgeFont());
        painter->drawText(cells.badge, Qt::AlignCenter, toQString(*node.badge));
    }
}

void PropertyGridDelegate::paintButton(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                                       const QString& title, bool enabled,
                                       std::optional<PropertyNode::ActionTargetKind> kind) const {
    QStyleOptionButton button;
    button.rect = rect;
    button.text = title;
    button.palette = option.palette;
    button.fontMetrics = QFontMetrics(S::buttonFont());
    button.state = enabled ? QStyle::State_Enabled | QStyle::State_Raised : QStyle::State_Raised;
    // Mixes 35 percent of the tint into the button colour, channel by channel: a base of 240 with
    // a tint of 0 becomes 240 * 0.65 = 156. Disabled buttons and those without a target kind keep
    // the plain colour.
    if (enabled && kind) {
        const QColor tint = S::named(*kind == PropertyNode::ActionTargetKind::structure ? Named::systemBlue
                                                                                        : Named::systemOrange,
                                     option.palette);
        const QColor base = option.palette.color(QPalette::Button);
        const double a = 0.35;
        button.palette.setColor(QPalette::Button,
                                QColor::fromRgbF(float(base.redF() * (1 - a) + tint.redF() * a),
                                                 float(base.greenF() * (1 - a) + tint.greenF() * a),
                                                 float(base.blueF() * (1 - a) + tint.blueF() * a)));
    }
    painter->setFont(S::buttonFont());
    QStyle* style = view_->style();
    // Draws the bevel without a label; the text follows by hand so that it uses buttonFont, the
    // font layout() measured.
    style->drawControl(QStyle::CE_PushButtonBevel, &button, painter, view_);
    painter->setPen(option.palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter->drawText(rect, Qt::AlignCenter, title);
}

void PropertyGridDelegate::paintValue(QPainter* painter, const QStyleOptionViewItem& option,
                                      const PropertyNode& node) const {
    if (!showsValue(node))
        return;
    const auto cells = layout(node, option.rect, PropertyGridModel::valueColumn);
    const QPalette& palette = option.palette;
    const PropertyGridModel* model = gridModel();
    const QFont& font = S::valueFont();
    // Without a valueColor, text in the editable field gets the normal text colour, while prefix,
    // suffix and read-only values are dimmed. A valueColor replaces both.
    const QColor secondary = node.valueColor ? S::color(*node.valueColor, palette) : S::named(Named::secondaryLabel, palette);
    const QColor primary = node.valueColor ? S::color(*node.valueColor, palette) : palette.color(QPalette::Text);

    if (node.linkedSegments) {
        painter->save();
        // Segments are cut off at the value's edge rather than shortened with an ellipsis. The
        // inner save and restore bring back the cell's clip, which the buttons below need.
        painter->setClipRect(cells.valueView.intersected(option.rect));
        int x = cells.valueView.left();
        for (const auto& segment : *node.linkedSegments) {
            const QFont f = segmentFont(segment);
            const QString text = toQString(segment.text);
            const int width = textWidth(f, text);
            painter->setFont(f);
            painter->setPen(S::color(segment.color, palette));
            // Each segment advances by the same measured width as in layout(), so links stay under
            // their hit rectangles.
            painter->drawText(QRect(x, option.rect.top(), width, option.rect.height()),
                              Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
            x += width;
        }
        painter->restore();
    } else if ((node.comboOptions || node.pickerOptions) && model) {
        QStyleOptionComboBox combo;
        combo.rect = centred(cells.valueView.left(), cells.valueView.width(), controlHeight, option.rect);
        combo.palette = palette;
        combo.state = QStyle::State_Enabled;
        combo.editable = node.comboOptions && model->comboEditable(node);
        combo.frame = true;
        combo.currentText = model->data(model->indexOf(&node, PropertyGridModel::valueColumn)).toString();
        painter->setFont(font);
        view_->style()->drawComplexControl(QStyle::CC_ComboBox, &combo, painter, view_);
        // The style decides where its text area lies inside the control, so arrow and frame are
        // left free whatever style is in use.
        const QRect text = view_->style()->subControlRect(QStyle::CC_ComboBox, &combo, QStyle::SC_ComboBoxEditField, view_);
        drawText(painter, text.adjusted(2, 0, 0, 0), font, palette.color(QPalette::Text), combo.currentText);
    } else if (isEditablePresentation(node) && model) {
        if (node.valuePrefix)
            drawText(painter, cells.prefix, font, secondary, toQString(*node.valuePrefix));
        drawText(painter, cells.field, font, primary, model->editFieldText(node));
        if (node.valueSuffix && !node.valueSuffix->empty())
            drawText(painter, cells.suffix, font, secondary, toQString(*node.valueSuffix));
    } else {
        drawText(painter, cells.valueView, font, secondary, toQString(node.value.value_or(std::string{})));
    }

    // A title without a callable action still gets a button, drawn as disabled.
    if (node.actionTitle)
        paintButton(painter, option, cells.primaryButton, toQString(*node.actionTitle), bool(node.action),
                    node.actionTargetKind);
    if (node.secondaryActionTitle)
        paintButton(painter, option, cells.secondaryButton, toQString(*node.secondaryActionTitle),
                    bool(node.secondaryAction), node.secondaryActionTargetKind);
}

void PropertyGridDelegate::runLater(std::function<void()> callback) const {
    // Callbacks may rebuild the whole tree; let the view finish this event first.
    QTimer::singleShot(0, view_, std::move(callback));
}

// Tells whether the point is on a segment that has an action; FlatOutlineView uses it for the
// cursor. The cell must be the index's visual rectangle, in the same coordinates as the point.
bool PropertyGridDelegate::isOverSegmentAction(const QModelIndex& index, const QRect& cell, const QPoint& point) const {
    const PropertyNode* node = PropertyGridModel::nodeOf(index);
    if (!node || index.column() != PropertyGridModel::valueColumn || !node->linkedSegments)
        return false;
    for (const auto& hit : layout(*node, cell, index.column()).segmentHits) {
        if (hit.first.contains(point))
            return true;
    }
    return false;
}

// Acts on the left button's release alone. Returning true marks the click as used; false leaves it
// to the view. The areas are tried in order: in the label column just the toggle, in the value
// column the buttons, then links, then the combo or picker.
bool PropertyGridDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) {
    PropertyNode* node = PropertyGridModel::nodeOf(index);
    if (!node || event->type() != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QPoint point = mouse->position().toPoint();
    const auto cells = layout(*node, option.rect, index.column());

    if (index.column() == PropertyGridModel::labelColumn) {
        if (node->hasChildren() && cells.disclosure.contains(point)) {
            // By the time the callback runs, rows may have been removed or the view destroyed. The
            // persistent index follows its row and turns invalid with it, and the QPointer becomes
            // null.
            const QPersistentModelIndex target(index);
            QPointer<QTreeView> view(view_);
            runLater([view, target] {
                if (view && target.isValid())
                    view->setExpanded(target, !view->isExpanded(target));
            });
            return true;
        }
        return false;
    }

    const auto runAction = [this](const std::function<void()>& action) {
        // Captures a copy of the action, not the node, because the node may be gone when the
        // callback runs, and the action itself may rebuild the tree.
        runLater([action] { action(); });
    };
    if (node->actionTitle && cells.primaryButton.contains(point)) {
        if (node->action)
            runAction(node->action);
        // A click on a disabled button is used up as well, so it does not reach anything else.
        return true;
    }
    if (node->secondaryActionTitle && cells.secondaryButton.contains(point)) {
        if (node->secondaryAction)
            runAction(node->secondaryAction);
        return true;
    }
    for (const auto& hit : cells.segmentHits) {
        if (hit.first.contains(point)) {
            runAction((*node->linkedSegments)[hit.second].action);
            return true;
        }
    }
    // Combos and pickers open on a single click, whereas text fields wait for the double click
    // handled by FlatOutlineView. Without onCommitText the control is drawn but does not open.
    if ((node->comboOptions || node->pickerOptions) && !node->linkedSegments && node->onCommitText &&
        cells.valueView.contains(point)) {
        const QPersistentModelIndex target(index);
        QPointer<QTreeView> view(view_);
        runLater([view, target] {
            if (view && target.isValid())
                view->edit(target);
        });
        return true;
    }
    return false;
}

// Starts text editing or opens the date popup and returns true; false means that nothing was
// started and the caller may handle the click otherwise. Combos, pickers and linked segments are
// refused here, since editorEvent deals with them.
bool PropertyGridDelegate::beginValueEditing(const QModelIndex& index) {
    PropertyNode* node = PropertyGridModel::nodeOf(index);
    if (!node || index.column() != PropertyGridModel::valueColumn || !isEditablePresentation(*node))
        return false;
    if (!showsValue(*node))
        return false;
    // An editor open on this cell counts as its index widget, so a second double click does not
    // start another one.
    if (view_->indexWidget(index))
        return false;
    if (node->dateTimeEditor) {
        const QRect cell = view_->visualRect(index);
        const auto cells = layout(*node, cell, index.column());
        // An empty field has no area to hang the popup on, so the whole cell serves as the anchor.
        const QRect anchor = cells.field.isEmpty() ? cell : cells.field;
        if (datePopup_)
            datePopup_->close();
        auto* popup = new DateTimePopup(*node->dateTimeEditor, view_);
        QPointer<PropertyGridModel> model(gridModel());
        const QPersistentModelIndex target(index);
        // The popup can outlive the node, so the commit callback keeps its own copy of the editor
        // description and finds the row again through the persistent index.
        const PropertyNode::DateTimeEditor editor = *node->dateTimeEditor;
        popup->onCommit = [model, target, editor](std::chrono::sys_seconds date) {
            if (model && target.isValid())
                model->commitDate(target, editor, date);
        };
        popup->showBelow(view_->viewport()->mapToGlobal(anchor.bottomLeft()));
        datePopup_ = popup;
        return true;
    }
    view_->edit(index);
    return true;
}

// Chooses the editor by the same precedence as painting, and returns null where the cell cannot be
// edited in place. Committing differs by kind: combos and pickers commit from their activated
// signal, line edits and typed combo text later in setModelData.
QWidget* PropertyGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                            const QModelIndex& index) const {
    const PropertyNode* node = PropertyGridModel::nodeOf(index);
    const PropertyGridModel* model = gridModel();
    if (!node || !model)
        return nullptr;
    const QPalette& palette = view_->palette();
    const QString purple = S::named(Named::systemPurple, palette).name();
    const QString background = palette.color(QPalette::Base).name();
    const QString editorStyle =
        QStringLiteral("QLineEdit { border: none; padding: 0; color: %1; background: %2; }").arg(purple, background);

    if (index.column() == PropertyGridModel::labelColumn) {
        if (!node->renameAction)
            return nullptr;
        auto* edit = new QLineEdit(parent);
        edit->setFont(titleFont(*node));
        edit->setStyleSheet(editorStyle);
        edit->setFrame(false);
        return edit;
    }
    if (!node->onCommitText && !node->dateTimeEditor)
        return nullptr;
    if (node->linkedSegments || !showsValue(*node))
        return nullptr;
    if (node->comboOptions) {
        auto* combo = new QComboBox(parent);
        combo->setFont(S::valueFont());
        combo->setEditable(model->comboEditable(*node));
        combo->addItems(comboLabels(*node));
        if (combo->isEditable()) {
            // Typed text should stay as typed: no completer finishes it from the list, and
            // NoInsert keeps it from being added as a new entry.
            combo->setCompleter(nullptr);
            combo->setInsertPolicy(QComboBox::NoInsert);
        }
        const QPersistentModelIndex target(index);
        auto* self = const_cast<PropertyGridDelegate*>(this);
        connect(combo, &QComboBox::activated, combo, [self, combo, target](int item) {
            auto* gm = self->gridModel();
            // The node is looked up again at each choice, since the one that createEditor saw may
            // have been replaced in the meantime.
            const PropertyNode* n = PropertyGridModel::nodeOf(target);
            if (!gm || !n || !target.isValid())
                return;
            const QString label = combo->itemText(item);
            // The custom entry does not end editing. The choice is committed, then the combo
            // becomes an empty text field, and what is typed there is committed by setModelData.
            // kxChoiceDone stays unset on this path for that reason.
            if (n->comboCustomEntryLabel && label == toQString(*n->comboCustomEntryLabel)) {
                gm->commitComboChoice(target, label);
                combo->setEditable(true);
                combo->setCompleter(nullptr);
                combo->setInsertPolicy(QComboBox::NoInsert);
                combo->clearEditText();
                combo->setFocus();
                return;
            }
            gm->commitComboChoice(target, label);
            // Set before closing, so that an editable combo does not commit its text a second time
            // in setModelData.
            combo->setProperty("kxChoiceDone", true);
            Q_EMIT self->closeEditor(combo, QAbstractItemDelegate::NoHint);
        });
        return combo;
    }
    if (node->pickerOptions) {
        auto* picker = new QComboBox(parent);
        picker->setFont(S::valueFont());
        for (const auto& item : model->pickerItems(*node))
            picker->addItem(item.first);
        const QPersistentModelIndex target(index);
        auto* self = const_cast<PropertyGridDelegate*>(this);
        connect(picker, &QComboBox::activated, picker, [self, picker, target](int item) {
            if (auto* gm = self->gridModel(); gm && target.isValid())
                gm->commitPickerIndex(target, item);
            Q_EMIT self->closeEditor(picker, QAbstractItemDelegate::NoHint);
        });
        // The view has yet to place and show the new editor when this method returns; the delay
        // lets the list open at its final position. With the picker as context, the call is
        // dropped if the picker is deleted first.
        QTimer::singleShot(0, picker, [picker] { picker->showPopup(); });
        return picker;
    }
    // Dates have no inline editor; beginValueEditing opens their popup instead.
    if (node->dateTimeEditor)
        return nullptr;
    auto* edit = new QLineEdit(parent);
    // Lets the constructor's closeEditor handler find the row when Escape is pressed.
    edit->setProperty("kxIndex", QVariant::fromValue(QPersistentModelIndex(index)));
    edit->setFont(S::valueFont());
    edit->setStyleSheet(editorStyle);
    edit->setFrame(false);
    if (node->numericInput)
        edit->setValidator(new NumericInputValidator(edit));
    return edit;
}

void PropertyGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const PropertyNode* node = PropertyGridModel::nodeOf(index);
    const PropertyGridModel* model = gridModel();
    if (!node || !model)
        return;
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        // Only fill the editor when it opens; later model updates must not overwrite typing.
        if (edit->property("kxFilled").toBool())
            return;
        edit->setProperty("kxFilled", true);
        if (index.column() == PropertyGridModel::labelColumn)
            edit->setText(model->renameInitialText(*node));
        else
            edit->setText(node->editText ? toQString(*node->editText) : model->editFieldText(*node));
        edit->selectAll();
        return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        if (combo->property("kxFilled").toBool())
            return;
        combo->setProperty("kxFilled", true);
        if (node->pickerOptions) {
            combo->setCurrentIndex(model->pickerSelectedIndex(*node));
        } else {
            const QString text = model->comboText(*node);
            const int item = combo->findText(text);
            // An editable combo can show a text that is not among its entries; a fixed one can
            // only select an entry it finds.
            if (combo->isEditable())
                combo->setEditText(text);
            else if (item >= 0)
                combo->setCurrentIndex(item);
        }
    }
}

// Passes typed text to the model: a rename from the label column, an edit from the value column,
// or the text of an editable combo. Pickers and fixed combos commit nothing here, having done so
// when an entry was activated.
void PropertyGridDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const {
    PropertyGridModel* model = gridModel();
    const PropertyNode* node = PropertyGridModel::nodeOf(index);
    if (!model || !node)
        return;
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        if (index.column() == PropertyGridModel::labelColumn)
            model->commitRename(index, edit->text());
        else
            model->commitEditText(index, edit->text());
        return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // Typing in an editable combo commits when editing ends; choices commit on selection.
        if (node->comboOptions && combo->isEditable() && !combo->property("kxChoiceDone").toBool())
            model->commitComboText(index, combo->currentText());
    }
}

void PropertyGridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex& index) const {
    const PropertyNode* node = PropertyGridModel::nodeOf(index);
    if (!node) {
        editor->setGeometry(option.rect);
        return;
    }
    const auto cells = layout(*node, option.rect, index.column());
    QRect rect;
    if (index.column() == PropertyGridModel::labelColumn) {
        // The rename editor runs to the end of the cell, over the badge if there is one, to leave
        // room for a longer title.
        rect = QRect(cells.title.left(), option.rect.top(), option.rect.right() - cells.title.left() - 4,
                     option.rect.height());
    } else if (node->comboOptions || node->pickerOptions) {
        rect = centred(cells.valueView.left(), cells.valueView.width(), controlHeight, option.rect);
    } else {
        // An empty field still has the cell's height and so is not null; typing then starts after
        // the prefix rather than on top of it.
        const int left = cells.field.isNull() ? cells.valueView.left() : cells.field.left();
        const int end = hasButtons(*node) ? cells.valueView.right() : option.rect.right() - 4;
        // Next to buttons the editor stops at the value's edge, elsewhere it fills the cell, but
        // it is at least 60 wide. With left 30 and a value ending at 63, the 33 pixels between
        // them are raised to 60.
        rect = QRect(left, option.rect.top() + 1, std::max(60, end - left), option.rect.height() - 2);
    }
    editor->setGeometry(rect);
}

} // namespace kx
