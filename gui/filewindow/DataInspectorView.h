#pragma once

#include "document/ByteStore.h"
#include "hexlayout/DisplayOptions.h"
#include "filewindow/EnumPicker.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;

class QFormLayout;

namespace kx {

// The side panel that decodes the bytes at one offset in fifteen ways, with a
// byte-order picker that writes the host's setting. Keeps no state: the host
// hands it new bytes, a new offset or a new order and it decodes again.
class DataInspectorView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowCount = 15;

    DataInspectorView(std::function<Endianness()> endianness, std::function<void(Endianness)> setEndianness,
                      QWidget* parent = nullptr);

    // An offset outside 0 ... byte count shows the no-selection state.
    void show(ByteStoreSnapshot data, std::optional<std::int64_t> offset);
    // Decodes again (the byte order changed).
    void refresh();

    // The panel's ideal width, as wide as it may grow.
    QSize sizeHint() const override;

    bool showsValues() const;
    // The row's label key and value text, in display order.
    QString rowLabel(int row) const;
    QString rowValue(int row) const;
    QLabel* valueLabel(int row) const { return values_[static_cast<std::size_t>(row)]; }
    LabeledPicker* endiannessPicker() const { return picker_->widget(); }

protected:
    void changeEvent(QEvent* event) override;

private:
    // Widens the panel until every value fits beside its label in the font
    // it is drawn in: the widest values of each row and the ones shown now.
    void fitValueColumn(bool again);

    std::function<Endianness()> endianness_;
    std::unique_ptr<EnumPicker<Endianness>> picker_;
    ByteStoreSnapshot data_;
    std::optional<std::int64_t> offset_;
    QStackedWidget* body_ = nullptr;
    std::array<QLabel*, rowCount> labels_{};
    std::array<QLabel*, rowCount> values_{};
    std::array<QFormLayout*, rowCount> rowForms_{};
    // The widest text of each row over its extreme values.
    std::array<QString, rowCount> widestSamples_{};
    int fittedWidth_ = 0;
};

} // namespace kx
