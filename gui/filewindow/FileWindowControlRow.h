#pragma once

#include "hexlayout/DisplayOptions.h"
#include "filewindow/EnumPicker.h"

#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace kx {

class BitmapPalettePicker;
class BitmapSettingsControls;

class FileWindowContent;
class HexViewSettings;
class IntStepperField;
class ToolbarSegmentButton;

// The strip of controls at the top of a file window: open buttons, display
// mode, data-inspector toggle, offset, the group of the current mode, the
// byte count and the lock. It keeps no state: refresh() shows the settings
// again, and every control writes them through the content's model.
class FileWindowControlRow final : public QWidget {
    Q_OBJECT
public:
    explicit FileWindowControlRow(FileWindowContent& content, QWidget* parent = nullptr);
    ~FileWindowControlRow() override;

    void refresh();
    // The structure definitions changed: the structure picker is rebuilt
    // when it next shows.
    void definitionsChanged();
    void flashOffset();
    // The bitmap guide-line buttons, placed by the content beside the bitmap.
    QWidget* makeGuideLineButtons(QWidget* parent);

    // The status line's texts for the settings: label, value, label, value.
    static QStringList statusTexts(const HexViewSettings& settings);

    // The controls, for the window's shortcuts and for tests.
    LabeledPicker* modePicker() const { return mode_->widget(); }
    ToolbarSegmentButton* inspectorButton() const { return inspectorButton_; }
    IntStepperField* offsetField() const { return offset_; }
    LabeledPicker* groupingPicker() const { return grouping_->widget(); }
    LabeledPicker* endiannessPicker() const { return endianness_->widget(); }
    LabeledPicker* encodingPicker() const { return encoding_->widget(); }
    LabeledPicker* rowWidthPicker() const { return rowWidth_->widget(); }
    LabeledPicker* pixelFormatPicker() const;
    LabeledPicker* colorOrderPicker() const;
    BitmapPalettePicker* palettePicker() const;
    QCheckBox* rowAlignmentToggle() const;
    IntStepperField* bitmapWidthField() const;
    IntStepperField* bitmapHeightField() const;
    QToolButton* zoomInButton() const;
    QToolButton* zoomOutButton() const;
    QLabel* zoomText() const;
    QToolButton* flipButton() const;
    QComboBox* structurePicker() const { return structPicker_; }
    QPushButton* pinButton() const { return pin_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* editButton() const { return edit_; }
    QPushButton* deleteButton() const { return delete_; }
    QLabel* byteCountLabel() const { return byteCount_; }
    QToolButton* lockButton() const { return lock_; }
    QToolButton* openFileButton() const { return openFile_; }
    QToolButton* openDiskButton() const { return openDisk_; }

private:
    QWidget* makeOpenGroup();
    std::vector<QWidget*> makeHexGroup();
    std::vector<QWidget*> makeBitmapGroup();
    std::vector<QWidget*> makeStructureGroup();
    void refreshStructurePicker();
    void selectCurrentStructure();

    FileWindowContent& content_;
    std::unique_ptr<EnumPicker<DisplayMode>> mode_;
    std::unique_ptr<EnumPicker<ByteGrouping>> grouping_;
    std::unique_ptr<EnumPicker<Endianness>> endianness_;
    std::unique_ptr<EnumPicker<TextEncodingMode>> encoding_;
    std::unique_ptr<EnumPicker<RowWidthOption>> rowWidth_;
    std::unique_ptr<BitmapSettingsControls> bitmap_;
    QToolButton* openFile_ = nullptr;
    QToolButton* openDisk_ = nullptr;
    QWidget* inspectorItem_ = nullptr;
    ToolbarSegmentButton* inspectorButton_ = nullptr;
    IntStepperField* offset_ = nullptr;
    std::vector<QWidget*> hexGroup_;
    std::vector<QWidget*> bitmapGroup_;
    std::vector<QWidget*> structGroup_;
    QComboBox* structPicker_ = nullptr;
    bool structPickerStale_ = true;
    QPushButton* pin_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    QLabel* byteCount_ = nullptr;
    QToolButton* lock_ = nullptr;
};

} // namespace kx
