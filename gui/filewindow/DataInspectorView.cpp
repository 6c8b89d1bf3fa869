/*
 * Decodes up to eight bytes at an offset and lays the results out as labelled rows in titled
 * groups. One constant table drives everything: the constructor builds a label pair for each
 * entry, and refresh() fills the values through the entry's member pointer. The row index ties the
 * table to the label, value, form and sample arrays, so they must keep the same order. New data, a
 * new offset and a new byte order all end in refresh(), which picks the empty page or the value
 * page and then lets the panel widen if a text needs it.
 */
#include "filewindow/DataInspectorView.h"

#include "document/DataInspectorValues.h"
#include "platform/ThemeIcons.h"
#include "platform/UiText.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kx {
namespace {

// One displayed value. The member pointer picks the decoded text out of DataInspectorValues, so
// the same loop serves all the rows.
struct Row {
    const char* groupKey;  // set on a group's first row
    const char* labelKey;
    std::string DataInspectorValues::*field;
};

// Table order is display order. The first entry must have a groupKey, because that is what creates
// the form the rows are added to. The array length is fixed by rowCount: with fewer entries the
// code still compiles, but the rest are filled with null keys and a null field, so change both
// together.
constexpr Row rows[DataInspectorView::rowCount] = {
    {"data_inspector_integers_group", "data_inspector_binary_label", &DataInspectorValues::binary},
    {nullptr, "data_inspector_int8_label", &DataInspectorValues::int8},
    {nullptr, "data_inspector_uint8_label", &DataInspectorValues::uint8},
    {nullptr, "data_inspector_int16_label", &DataInspectorValues::int16},
    {nullptr, "data_inspector_uint16_label", &DataInspectorValues::uint16},
    {nullptr, "data_inspector_int32_label", &DataInspectorValues::int32},
    {nullptr, "data_inspector_uint32_label", &DataInspectorValues::uint32},
    {nullptr, "data_inspector_int64_label", &DataInspectorValues::int64},
    {nullptr, "data_inspector_uint64_label", &DataInspectorValues::uint64},
    {"data_inspector_float_group", "data_inspector_float32_label", &DataInspectorValues::float32},
    {nullptr, "data_inspector_float64_label", &DataInspectorValues::float64},
    {"data_inspector_text_group", "data_inspector_ascii_label", &DataInspectorValues::asciiChar},
    {"data_inspector_datetime_group", "data_inspector_unix_time_label", &DataInspectorValues::unixTime32},
    {nullptr, "data_inspector_ntfs_filetime_label", &DataInspectorValues::ntfsFileTime64},
    {nullptr, "data_inspector_apfs_time_label", &DataInspectorValues::apfsTime64},
};

// The widest value reads eight bytes.
constexpr std::int64_t widestValue = 8;

// Starting limits for the panel's width. fitValueColumn() raises both when the font or the texts
// need more room.
constexpr int panelMinimumWidth = 240;
constexpr int panelIdealWidth = 260;

} // namespace

DataInspectorView::DataInspectorView(std::function<Endianness()> endianness, std::function<void(Endianness)> setEndianness,
                                     QWidget* parent)
    : QWidget(parent), endianness_(endianness) {
    setMinimumWidth(panelMinimumWidth);
    setMaximumWidth(panelIdealWidth);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* title = new QLabel(uiText("data_inspector_title"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    title->setContentsMargins(12, 12, 12, 0);
    column->addWidget(title);
    // The callback was already copied into endianness_, so moving the parameter here leaves
    // refresh() with a working one. In the handler the order must be stored before refresh() runs,
    // since refresh() reads it back through endianness_.
    picker_ = std::make_unique<EnumPicker<Endianness>>("endianness_picker_label", std::move(endianness),
                                                       [this, setEndianness = std::move(setEndianness)](Endianness e) {
                                                           setEndianness(e);
                                                           refresh();
                                                       },
                                                       this);
    auto* pickerBox = new QWidget(this);
    auto* pickerLayout = new QHBoxLayout(pickerBox);
    pickerLayout->setContentsMargins(12, 6, 12, 0);
    pickerLayout->addWidget(picker_->widget());
    pickerLayout->addStretch(1);
    column->addWidget(pickerBox);
    column->addSpacing(10);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    // Page 0 is the empty state and page 1 the values. refresh() and showsValues() rely on these
    // indexes, so the pages must be added in this order.
    body_ = new QStackedWidget(this);
    auto* empty = new QWidget(body_);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    auto* icon = new QLabel(empty);
    icon->setPixmap(symbolIcon(QStringLiteral("cursorarrow.rays")).pixmap(32, 32));
    icon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(icon);
    auto* none = new QLabel(uiText("data_inspector_no_selection"), empty);
    none->setObjectName(QStringLiteral("noSelection"));
    none->setAlignment(Qt::AlignCenter);
    none->setWordWrap(true);
    emptyLayout->addWidget(none);
    emptyLayout->addStretch(1);
    body_->addWidget(empty);

    auto* scroll = new QScrollArea(body_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* groups = new QWidget(scroll);
    auto* groupsLayout = new QVBoxLayout(groups);
    groupsLayout->setContentsMargins(12, 12, 12, 12);
    groupsLayout->setSpacing(14);
    // Points at the form of the group being filled. It is null until the first row with a groupKey
    // creates one, and later rows of the group reuse it.
    QFormLayout* rowsLayout = nullptr;
    for (int i = 0; i < rowCount; ++i) {
        const Row& row = rows[i];
        if (row.groupKey) {
            auto* group = new QWidget(groups);
            auto* groupLayout = new QVBoxLayout(group);
            groupLayout->setContentsMargins(0, 0, 0, 0);
            groupLayout->setSpacing(4);
            auto* groupTitle = new QLabel(uiText(row.groupKey), group);
            QFont bold = groupTitle->font();
            bold.setBold(true);
            bold.setPointSizeF(bold.pointSizeF() * 0.85);
            groupTitle->setFont(bold);
            groupTitle->setForegroundRole(QPalette::PlaceholderText);
            groupLayout->addWidget(groupTitle);
            // A value that does not fit beside its label goes below it,
            // whole: numbers are never cut or broken, whatever the font.
            rowsLayout = new QFormLayout;
            rowsLayout->setContentsMargins(0, 0, 0, 0);
            rowsLayout->setVerticalSpacing(3);
            rowsLayout->setRowWrapPolicy(QFormLayout::WrapLongRows);
            rowsLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
            rowsLayout->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            groupLayout->addLayout(rowsLayout);
            groupsLayout->addWidget(group);
        }
        labels_[static_cast<std::size_t>(i)] = new QLabel(uiText(row.labelKey), groups);
        labels_[static_cast<std::size_t>(i)]->setForegroundRole(QPalette::PlaceholderText);
        auto* value = new QLabel(groups);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The label key doubles as the object name, so a value label can be found by its key.
        value->setObjectName(QString::fromLatin1(row.labelKey));
        values_[static_cast<std::size_t>(i)] = value;
        // Remembers the form each row landed in. Rows of one form share a label column, and
        // fitValueColumn() measures them together.
        rowForms_[static_cast<std::size_t>(i)] = rowsLayout;
        rowsLayout->addRow(labels_[static_cast<std::size_t>(i)], value);
    }
    groupsLayout->addStretch(1);
    scroll->setWidget(groups);
    body_->addWidget(scroll);
    column->addWidget(body_, 1);
    // The extremes give each row its widest text: the longest integers, the
    // smallest doubles and the latest dates.
    const Bytes samples[] = {Bytes(8, 0xFF), {0, 0, 0, 0, 0, 0, 0, 0x80}, {0, 0, 0, 0, 0, 0, 0x10, 0x80},
                             {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}};
    // Both byte orders are tried, because a sample is extreme in one of them. Read little-endian
    // as a signed 64-bit number, the second sample is 0x8000000000000000, or -9223372036854775808;
    // read big-endian it is just 128.
    for (const Bytes& sample : samples) {
        for (const bool big : {false, true}) {
            const auto values = DataInspectorValues::make(sample, 0, big);
            for (int i = 0; i < rowCount; ++i) {
                const QString text = QString::fromStdString(values.*(rows[i].field));
                QString& widest = widestSamples_[static_cast<std::size_t>(i)];
                // Compares character counts, not pixels, so the choice does not depend on the
                // font. The pixel width is measured later in fitValueColumn().
                if (text.size() > widest.size()) widest = text;
            }
        }
    }
    refresh();
}

// A new font or style changes the text widths, so the fit starts over and the panel may also get
// narrower.
void DataInspectorView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitValueColumn(true);
}

// With again false the fitted width can only grow, so the panel does not jump back and forth as
// the values change. With again true the old width is forgotten first.
void DataInspectorView::fitValueColumn(bool again) {
    if (again) fittedWidth_ = 0;
    int needed = 0;
    // Rows of the same form repeat the same sum, which does not change the maximum. Suppose the
    // widest label takes 90, the spacing 6 and the widest value 150: that is 246. Margins of 24, a
    // scroll bar of 15 and 2 spare make it 287, and both width limits become 287. A result of 200
    // would leave them at 240 and 260.
    for (int i = 0; i < rowCount; ++i) {
        QFormLayout* form = rowForms_[static_cast<std::size_t>(i)];
        int labelWidth = 0;
        int valueWidth = 0;
        // The form's label column is as wide as its widest label.
        for (int j = 0; j < rowCount; ++j) {
            if (rowForms_[static_cast<std::size_t>(j)] != form) continue;
            const QLabel* value = values_[static_cast<std::size_t>(j)];
            labelWidth = std::max(labelWidth, labels_[static_cast<std::size_t>(j)]->sizeHint().width());
            valueWidth = std::max({valueWidth, value->sizeHint().width(),
                                   value->fontMetrics().horizontalAdvance(widestSamples_[static_cast<std::size_t>(j)]) +
                                       value->contentsMargins().left() + value->contentsMargins().right()});
        }
        // A style without one fixed spacing reports a negative number, which must not shrink the
        // sum.
        const int spacing = std::max(0, form->horizontalSpacing());
        needed = std::max(needed, labelWidth + spacing + valueWidth);
    }
    // The groups' margins, and room for the scroll bar the rows may need.
    needed += 24 + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) + 2;
    if (needed <= fittedWidth_) return;
    fittedWidth_ = needed;
    setMaximumWidth(std::max(panelIdealWidth, needed));
    setMinimumWidth(std::max(panelMinimumWidth, needed));
    updateGeometry();
}

// Keeps the snapshot and the offset, so a later change of byte order can decode the same bytes
// again. The name hides QWidget::show() for calls made through this type.
void DataInspectorView::show(ByteStoreSnapshot data, std::optional<std::int64_t> offset) {
    data_ = std::move(data);
    offset_ = offset;
    refresh();
}

void DataInspectorView::refresh() {
    picker_->refresh();
    const std::int64_t count = data_.size();
    // An offset equal to the byte count is accepted: the window is then empty and the rows are
    // filled from no bytes at all.
    if (!offset_ || *offset_ < 0 || *offset_ > count) {
        body_->setCurrentIndex(0);
        return;
    }
    // Only the bytes the widest value needs; those past the end stay absent.
    Bytes window(static_cast<std::size_t>(std::min(widestValue, count - *offset_)));
    window.resize(data_.readInto(*offset_, window));
    // The window starts at the offset, so decoding begins at index 0 within it.
    const auto values = DataInspectorValues::make(window, 0, endianness_() == Endianness::big);
    for (int i = 0; i < rowCount; ++i)
        values_[static_cast<std::size_t>(i)]->setText(QString::fromStdString(values.*(rows[i].field)));
    body_->setCurrentIndex(1);
    // Must follow the new texts, because the fit also measures what the labels show now.
    fitValueColumn(false);
}

// Before any fit has run fittedWidth_ is 0 and the ideal width applies.
QSize DataInspectorView::sizeHint() const {
    return {std::max(panelIdealWidth, fittedWidth_), QWidget::sizeHint().height()};
}

bool DataInspectorView::showsValues() const { return body_->currentIndex() == 1; }

// Returns the key from the table, not the translated text on screen. The row must lie in 0 ...
// rowCount - 1, as in rowValue().
QString DataInspectorView::rowLabel(int row) const { return QString::fromLatin1(rows[row].labelKey); }

QString DataInspectorView::rowValue(int row) const { return values_[static_cast<std::size_t>(row)]->text(); }

} // namespace kx
