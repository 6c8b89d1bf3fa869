/*
 * Builds the strip of controls above a file's bytes and keeps it in step with the content's
 * settings. The constructor lays out shared controls and one group of items per mode, side by side
 * in a wrapping layout; refresh() then decides by display mode which of them show. Input runs
 * outward, from a control's callback into the content, its model or its settings, and values come
 * back when refresh() reads them again. The structure list is the exception to this plain
 * rereading: a stale flag delays its costly rebuild until structure mode is on screen.
 */
#include "filewindow/FileWindowControlRow.h"

#include "filewindow/BitmapGuideLineButtons.h"
#include "filewindow/BitmapPalettePicker.h"
#include "filewindow/BitmapSettingsControls.h"
#include "filewindow/ControlRowParts.h"
#include "filewindow/FileWindowContent.h"
#include "filewindow/StructDefinitionStore.h"
#include "filewindow/StructRenderer.h"
#include "foundation/Localizer.h"
#include "hexview/HexFont.h"
#include "platform/FlowLayout.h"
#include "platform/IntStepperField.h"
#include "platform/ThemeIcons.h"
#include "platform/ToolbarSegmentButton.h"
#include "platform/UiText.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>

#include <algorithm>

namespace kx {
namespace {

// Only the digits are upper-cased, so the prefix keeps its small x: 255 becomes "0xFF".
QString hexText(std::int64_t value) { return QStringLiteral("0x") + QString::number(value, 16).toUpper(); }

} // namespace

// Builds the items in the order they appear, since the flow layout places them as they are added.
// The groups of all modes are created here once and later just shown or hidden, so switching modes
// creates no controls.
FileWindowControlRow::FileWindowControlRow(FileWindowContent& content, QWidget* parent)
    : QWidget(parent), content_(content) {
    // The callbacks below capture the settings object itself through this reference, so the
    // content's model must not be replaced while the controls can still call back.
    auto& s = content_.settings();
    auto* flow = new FlowLayout(16, 8, this);
    flow->setContentsMargins(10, 10, 10, 10);
    flow->addWidget(makeOpenGroup());
    flow->addWidget(controlRowDivider(this));

    LabeledPicker::Style modeStyle{QColor(255, 149, 0), false, 6};
    // The choice goes to the content and not straight into the settings, because diff mode may
    // first have to ask for a file and a cancelled choice keeps the old mode. The getter reads the
    // stored mode, so refresh() shows the mode really in force.
    mode_ = std::make_unique<EnumPicker<DisplayMode>>(
        "display_mode_picker_label", [&s] { return s.displayMode.get(); },
        [this](DisplayMode m) { content_.chooseDisplayMode(m); }, this,
        std::vector<DisplayMode>{DisplayMode::hex, DisplayMode::bitmap, DisplayMode::structure, DisplayMode::diff},
        &modeStyle);
    flow->addWidget(mode_->widget());

    inspectorButton_ = new ToolbarSegmentButton(uiText("data_inspector_toggle_label"), palette().color(QPalette::Highlight));
    inspectorButton_->setToolTip(uiText("data_inspector_help"));
    connect(inspectorButton_, &QAbstractButton::clicked, this,
            [this] { content_.model().isShowingDataInspector.set(!content_.model().isShowingDataInspector.get()); });
    // The blank caption keeps the button level with the captioned controls.
    inspectorItem_ = captionedControl(QStringLiteral(" "), inspectorButton_, this);
    flow->addWidget(inspectorItem_);
    flow->addWidget(controlRowDivider(this));

    // Typing or stepping moves the caret through the model's setOffset(), while the shown value is
    // read back from the settings. The range and step are not fixed here; refresh() sets them from
    // the file's size and the model.
    offset_ = new IntStepperField(
        uiText("offset_stepper_label"),
        [this] {
            // Without a caret the field shows 0, which is then no proof that the caret stands on
            // the first byte.
            const auto& caret = content_.settings().caret.get();
            return caret ? caret->byte : std::int64_t{0};
        },
        [this](std::int64_t v) { content_.model().setOffset(v); }, {16, "0x", 120, true, 1}, this);
    flow->addWidget(offset_);
    flow->addWidget(controlRowDivider(this));

    // Each control of a mode group is an item of its own, so the row wraps
    // between them.
    hexGroup_ = makeHexGroup();
    bitmapGroup_ = makeBitmapGroup();
    structGroup_ = makeStructureGroup();
    // Walks pointers to the member vectors, which stay filled because refresh() later goes through
    // the hex and structure lists to show or hide their items.
    for (const auto* group : {&hexGroup_, &bitmapGroup_, &structGroup_})
        for (QWidget* item : *group) flow->addWidget(item);
    flow->addWidget(controlRowDivider(this));

    byteCount_ = new QLabel(this);
    byteCount_->setMinimumWidth(70);
    byteCount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    byteCount_->setForegroundRole(QPalette::PlaceholderText);
    flow->addWidget(byteCount_);
    lock_ = new QToolButton(this);
    lock_->setAutoRaise(true);
    lock_->setMinimumSize(34, 34);
    lock_->setIconSize(QSize(20, 20));
    // Flips the stored setting and does not look at the button's own checked state, which
    // refresh() derives from that setting.
    connect(lock_, &QToolButton::clicked, this, [&s] { s.isLocked.set(!s.isLocked.get()); });
    flow->addWidget(lock_);
    // This has to come last: refresh() dereferences the pickers, the offset field, the bitmap
    // controls, the structure buttons, the byte count and the lock, and gives several of them
    // their first text.
    refresh();
}

// Defined here because the header only forward-declares BitmapSettingsControls, and destroying its
// unique_ptr needs the complete type.
FileWindowControlRow::~FileWindowControlRow() = default;

// Puts both open buttons under one caption as a single layout item, so the row never wraps between
// them.
QWidget* FileWindowControlRow::makeOpenGroup() {
    auto* buttons = new QWidget;
    auto* row = tightRow(buttons, 14);
    auto make = [buttons, row](const char* symbol, const char* help) {
        auto* b = new QToolButton(buttons);
        b->setAutoRaise(true);
        b->setIcon(symbolIcon(QString::fromLatin1(symbol)));
        b->setMinimumSize(28, 24);
        b->setToolTip(uiText(help));
        // Shown where the icon theme has no such icon.
        b->setText(uiText(help));
        row->addWidget(b);
        return b;
    };
    openFile_ = make("doc.fill", "open_file_help");
    openDisk_ = make("externaldrive.fill", "open_disk_help");
    const auto& hooks = content_.hooks();
    // The hook is tested at each click, so a click without one does nothing. The reference is to
    // the content's own hooks, not to a copy made here.
    connect(openFile_, &QToolButton::clicked, this, [&hooks] { if (hooks.openFiles) hooks.openFiles(); });
    connect(openDisk_, &QToolButton::clicked, this, [&hooks] { if (hooks.showDiskChooser) hooks.showDiskChooser(); });
    // The disk chooser arrives with the disk windows.
    openDisk_->setEnabled(static_cast<bool>(hooks.showDiskChooser));
    return captionedControl(uiText("open_caption"), buttons, this);
}

// Creates the hex pickers and returns their widgets in display order. Grouping is written through
// the model's setByteGrouping(), while endianness, encoding and row width are plain settings
// written directly; keep a new control on the path its setting needs.
std::vector<QWidget*> FileWindowControlRow::makeHexGroup() {
    auto& s = content_.settings();
    QWidget* group = this;
    grouping_ = std::make_unique<EnumPicker<ByteGrouping>>(
        "grouping_picker_label", [&s] { return s.byteGrouping.get(); },
        [this](ByteGrouping g) { content_.model().setByteGrouping(g); }, group);
    endianness_ = std::make_unique<EnumPicker<Endianness>>(
        "endianness_picker_label", [&s] { return s.endianness.get(); }, [&s](Endianness e) { s.endianness.set(e); }, group);
    encoding_ = std::make_unique<EnumPicker<TextEncodingMode>>(
        "text_encoding_picker_label", [&s] { return s.textEncoding.get(); },
        [&s](TextEncodingMode e) { s.textEncoding.set(e); }, group);
    rowWidth_ = std::make_unique<EnumPicker<RowWidthOption>>(
        "row_width_picker_label", [&s] { return s.rowWidthOption.get(); },
        [&s](RowWidthOption o) { s.rowWidthOption.set(o); }, group);
    // The dividers belong to the group, so they vanish with it outside hex mode instead of leaving
    // stray lines in the row.
    return {grouping_->widget(), endianness_->widget(), controlRowDivider(group), encoding_->widget(), controlRowDivider(group),
            rowWidth_->widget()};
}

std::vector<QWidget*> FileWindowControlRow::makeBitmapGroup() {
    // Kept as a member because refresh() and the bitmap accessors further down dereference it; the
    // constructor must run this before either is used.
    bitmap_ = std::make_unique<BitmapSettingsControls>(content_.model().bitmapLayout(), this);
    return bitmap_->items();
}

// The buttons live under the caller's parent, outside this row, but act on the same model as the
// bitmap group. Their callbacks hold a reference to that model, so it must outlive any click.
QWidget* FileWindowControlRow::makeGuideLineButtons(QWidget* parent) {
    auto& model = content_.model();
    return new BitmapGuideLineButtons(
        model.bitmapLayout(), [&model] { model.applyBitmapGuideLines(); }, [&model] { model.resetBitmapGuideLines(); },
        parent);
}

std::vector<QWidget*> FileWindowControlRow::makeStructureGroup() {
    structPicker_ = new QComboBox;
    structPicker_->setMinimumWidth(160);
    // QComboBox emits activated for a user's choice and not for setCurrentIndex(), so rebuilding
    // the list or selecting an entry from code cannot choose a structure by accident.
    connect(structPicker_, &QComboBox::activated, this,
            [this](int index) {
                // The entry's data is either a definition's name or a macro's id; both travel as
                // one string and chooseStructure() has to tell them apart.
                content_.chooseStructure(structPicker_->itemData(index).toString());
                // A macro opens another window; the picker shows the chosen structure again.
                selectCurrentStructure();
            });
    std::vector<QWidget*> items{captionedControl(uiText("struct_picker_label"), structPicker_, this)};
    // Each call also appends the captioned box to items, so the order of the four calls below is
    // the order on screen. The returned button is what gets connected, while the box is what gets
    // shown or hidden.
    auto button = [this, &items](const char* title, const char* help) {
        auto* b = new QPushButton(uiText(title), this);
        b->setToolTip(uiText(help));
        // Level with the picker under its caption.
        auto* box = captionedControl(QStringLiteral(" "), b, this);
        items.push_back(box);
        return b;
    };
    pin_ = button("struct_fix_button", "struct_fix_help");
    add_ = button("struct_add_button", "struct_add_help");
    edit_ = button("action_edit", "struct_edit_help");
    delete_ = button("action_delete", "struct_delete_help");
    connect(pin_, &QPushButton::clicked, this, [this] { content_.togglePinnedStructure(); });
    connect(add_, &QPushButton::clicked, this, [this] { content_.addStructure(); });
    connect(edit_, &QPushButton::clicked, this, [this] { content_.editStructure(); });
    connect(delete_, &QPushButton::clicked, this, [this] { content_.requestStructureDeletion(); });
    return items;
}

// Rebuilds the whole list: the definitions, a separator if there are any, a disabled heading, then
// the macros. It clears the stale flag and restores the selection, which clear() has dropped.
void FileWindowControlRow::refreshStructurePicker() {
    const auto& store = content_.structureStore();
    const auto& definitions = store.definitions.get();
    structPicker_->clear();
    for (const auto& definition : definitions) {
        // A definition without a size (it contains itself, holds an open
        // string or names a missing structure) is listed by its bare name.
        const auto size = structByteSize(definition.fields, definitions, {definition.name});
        const std::string title = size ? localizedFormat("struct_menu_label_format", {definition.name, *size}) : definition.name;
        // The data holds the bare name, whatever the title says about size, so a lookup by name
        // still works when a structure's size changes.
        structPicker_->addItem(QString::fromStdString(title), QString::fromStdString(definition.name));
    }
    if (!definitions.empty()) structPicker_->insertSeparator(structPicker_->count());
    structPicker_->addItem(uiText("structure_macro_section_label"));
    // The heading was added last, so it sits at count() - 1. Disabling its model item keeps it
    // from being picked as if it were a structure.
    if (auto* items = qobject_cast<QStandardItemModel*>(structPicker_->model()))
        items->item(structPicker_->count() - 1)->setEnabled(false);
    const std::pair<StructureListMacro, const char*> macros[] = {{StructureListMacro::dosFloppy, "structure_macro_dos_floppy"},
                                                                  {StructureListMacro::mbr, "structure_macro_mbr"},
                                                                  {StructureListMacro::vbr, "structure_macro_vbr"}};
    for (const auto& [macro, key] : macros) structPicker_->addItem(uiText(key), FileWindowContent::macroId(macro));
    structPickerStale_ = false;
    selectCurrentStructure();
}

// Shows the content's current value. An empty value, or a name missing from the list, gives index
// -1, which leaves the picker without a selection.
void FileWindowControlRow::selectCurrentStructure() {
    const QString current = QString::fromStdString(content_.structurePickerValue());
    structPicker_->setCurrentIndex(current.isEmpty() ? -1 : structPicker_->findData(current));
}

// The flag must be set before refresh(), which rebuilds the list at once in structure mode. In
// another mode the flag stays set until a refresh finds structure mode on, but the edit and delete
// buttons are updated right away.
void FileWindowControlRow::definitionsChanged() {
    structPickerStale_ = true;
    refresh();
}

// Rereads everything from settings, model and document, so it can be called after any change
// without saying what changed.
void FileWindowControlRow::refresh() {
    auto& s = content_.settings();
    auto& model = content_.model();
    const DisplayMode mode = s.displayMode.get();
    const std::int64_t count = content_.document().size();

    mode_->refresh();
    // Hex and structure views need no factory, so just these two options can be unavailable.
    // indexOf() turns the mode into its position in the picker.
    for (DisplayMode m : {DisplayMode::bitmap, DisplayMode::diff})
        mode_->widget()->setOptionEnabled(mode_->indexOf(m), content_.offersMode(m));
    inspectorItem_->setVisible(mode == DisplayMode::hex);
    inspectorButton_->setActive(model.isShowingDataInspector.get());
    // Offsets run from 0 to the last byte: 256 bytes give 0 to 255. An empty file would give -1 as
    // the upper end, so it is held at 0.
    offset_->setRange(0, std::max<std::int64_t>(count - 1, 0));
    offset_->setStep(model.offsetStep());
    offset_->refresh();

    for (QWidget* item : hexGroup_) item->setVisible(mode == DisplayMode::hex);
    for (QWidget* item : structGroup_) item->setVisible(mode == DisplayMode::structure);
    grouping_->refresh();
    endianness_->refresh();
    // Must follow the loop over hexGroup_, which shows the entire group. Single bytes have no byte
    // order, so the picker is hidden again for that grouping.
    endianness_->widget()->setVisible(mode == DisplayMode::hex && s.byteGrouping.get() != ByteGrouping::byte);
    encoding_->refresh();
    rowWidth_->refresh();

    // The bitmap items are not in the loops above; their controls are told here whether their mode
    // is on.
    bitmap_->refresh(mode == DisplayMode::bitmap);

    // Rebuilt only where it shows and after its entries changed: the row is
    // refreshed at every caret move, and each entry sizes its structure.
    if (mode == DisplayMode::structure) {
        // Both branches end in selectCurrentStructure(), as the rebuild calls it itself, so the
        // selection follows the settings either way.
        if (structPickerStale_) refreshStructurePicker();
        else selectCurrentStructure();
    }
    const auto& caret = s.caret.get();
    // The pin button looks pressed when some pin starts exactly at the caret's byte; a caret
    // further inside a pinned structure does not count, and without a caret nothing does.
    const auto& pins = s.pinnedStructs.get();
    const bool pinnedHere =
        caret && std::any_of(pins.begin(), pins.end(), [&](const PinnedStruct& p) { return p.offset == caret->byte; });
    // Needs an explicitly chosen name. The picker can show the first definition as a fallback
    // while no name is chosen, and then this button stays disabled.
    pin_->setEnabled(s.structureSelectedName.get().has_value());
    pin_->setCheckable(true);
    pin_->setChecked(pinnedHere);
    const bool hasDefinitions = !content_.structureStore().definitions.get().empty();
    edit_->setEnabled(hasDefinitions);
    delete_->setEnabled(hasDefinitions);

    byteCount_->setText(QString::fromStdString(localizedFormat("byte_count_format", {count})));
    const bool locked = s.isLocked.get();
    lock_->setIcon(symbolIcon(QString::fromLatin1(locked ? "lock.fill" : "lock.open.fill")));
    lock_->setText(uiText(locked ? "lock_button_locked" : "lock_button_unlocked"));
    lock_->setToolTip(uiText(locked ? "unlock_file_help" : "lock_file_help"));
    lock_->setCheckable(true);
    // Checked means unlocked, the reverse of the setting. setCheckable() comes first because Qt
    // ignores setChecked() on a button that is not checkable.
    lock_->setChecked(!locked);
}

void FileWindowControlRow::flashOffset() { offset_->flashRed(); }

// These accessors forward to the bitmap controls, which exist from the constructor on, whatever
// mode is shown.
LabeledPicker* FileWindowControlRow::pixelFormatPicker() const { return bitmap_->pixelFormatPicker(); }
LabeledPicker* FileWindowControlRow::colorOrderPicker() const { return bitmap_->colorOrderPicker(); }
BitmapPalettePicker* FileWindowControlRow::palettePicker() const { return bitmap_->palettePicker(); }
QCheckBox* FileWindowControlRow::rowAlignmentToggle() const { return bitmap_->rowAlignmentToggle(); }
IntStepperField* FileWindowControlRow::bitmapWidthField() const { return bitmap_->widthField(); }
IntStepperField* FileWindowControlRow::bitmapHeightField() const { return bitmap_->heightField(); }
QToolButton* FileWindowControlRow::zoomInButton() const { return bitmap_->zoomInButton(); }
QToolButton* FileWindowControlRow::zoomOutButton() const { return bitmap_->zoomOutButton(); }
QLabel* FileWindowControlRow::zoomText() const { return bitmap_->zoomText(); }
QToolButton* FileWindowControlRow::flipButton() const { return bitmap_->flipButton(); }

// Works from the settings alone and needs no row. It returns label and value pairs, or an empty
// list when the mode has nothing to report.
QStringList FileWindowControlRow::statusTexts(const HexViewSettings& s) {
    const auto& caret = s.caret.get();
    switch (s.displayMode.get()) {
    case DisplayMode::hex:
        // A selection takes precedence over the caret. Both its ends are included, hence the + 1:
        // low 16 and high 31 give offset 0x10 and a length of 16.
        if (const auto& selection = s.selection.get()) {
            const std::int64_t length = selection->high() - selection->low() + 1;
            return {uiText("status_offset_label"), hexText(selection->low()), uiText("status_length_label"),
                    QString::fromStdString(localizedFormat("byte_count_format", {length}))};
        }
        if (caret) return {uiText("status_position_label"), hexText(caret->byte)};
        return {};
    case DisplayMode::bitmap:
        // Bitmap mode reports the offset last stored for a click in the picture, not the caret, so
        // the two may differ.
        if (const auto& clicked = s.bitmapClickedOffset.get()) return {uiText("status_position_label"), hexText(*clicked)};
        return {};
    case DisplayMode::structure:
        if (caret) return {uiText("status_position_label"), hexText(caret->byte)};
        return {};
    case DisplayMode::diff:
    case DisplayMode::isoFinder: return {};
    }
    return {};
}

} // namespace kx
