/*
 * Lets the user reread the bytes at the current offset as another structure and keeps two pickers
 * in step with the screen shown. A choice goes to the session's openStructureLens() together with
 * the other picker's present value, then refresh() reads the session back into the pickers. The
 * same refresh() runs when the history, its index, the display mode or the cached analyzer
 * changes, and it also decides whether the panel is visible.
 */
#include "diskwindow/DiskStructureLensPanel.h"

#include "diskwindow/DiskHeaderPicker.h"
#include "diskwindow/DiskModulePicker.h"
#include "foundation/Localizer.h"
#include "partitions/StructureLens.h"
#include "session/DiskSession.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

#include <algorithm>

namespace kx {

namespace {

constexpr int kLensPickerMaxWidth = 240;
constexpr int kFileSystemPickerMaxWidth = 140;

// Gives the position of value in the array, or the array's size when it is absent; the same
// position serves as the picker's item index.
template <typename T, std::size_t N> int indexOf(const std::array<T, N>& all, T value) {
    return static_cast<int>(std::find(all.begin(), all.end(), value) - all.begin());
}

} // namespace

DiskStructureLensPanel::DiskStructureLensPanel(DiskSession& session, QWidget* parent)
    : QWidget(parent), session_(session),
      lensPicker_(makeDiskHeaderPicker("structure_lens_caption", "structure_lens_help", kLensPickerMaxWidth, this)),
      fileSystemPicker_(makeDiskHeaderPicker("structure_lens_fs_caption", "structure_lens_fs_help", kFileSystemPickerMaxWidth, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(10);
    layout->addWidget(lensPicker_);
    layout->addWidget(fileSystemPicker_);
    layout->addStretch(1);
    // Items are added in array order, so item index and array index agree; the handlers and
    // refresh() depend on that.
    for (StructureLens lens : kAllStructureLenses) lensPicker_->addItem(QString::fromStdString(localized(titleKey(lens))));
    for (ForcedFileSystemType type : kAllForcedFileSystemTypes)
        fileSystemPicker_->addItem(QString::fromStdString(localized(titleKey(type))));
    // The caps keep the header compact, but never cut a title: each picker
    // is at least as wide as its widest one.
    for (QComboBox* picker : {lensPicker_, fileSystemPicker_})
        picker->setMaximumWidth(std::max(picker->maximumWidth(), picker->sizeHint().width()));

    // Each choice is read against the selection of the screen shown now.
    connect(lensPicker_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(kAllStructureLenses.size())) return;
        session_.openStructureLens(kAllStructureLenses[index], session_.currentStructureLensSelection().second);
        // If the lens did not open, the picker still stands on the user's choice; this puts it
        // back to what the screen shows.
        refresh();
    });
    connect(fileSystemPicker_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(kAllForcedFileSystemTypes.size())) return;
        session_.openStructureLens(session_.currentStructureLensSelection().first, kAllForcedFileSystemTypes[index]);
        refresh();
    });
    auto changed = [this](const auto&) { refresh(); };
    subscriptions_.push_back(session_.history.subscribe(changed));
    subscriptions_.push_back(session_.currentIndex.subscribe(changed));
    subscriptions_.push_back(session_.hexSettings.displayMode.subscribe(changed));
    // Debug information arriving for the shown code puts the module picker in its place.
    subscriptions_.push_back(session_.code().cachedAnalyzer.subscribe(changed));
    refresh();
}

void DiskStructureLensPanel::refresh() {
    const auto [lens, type] = session_.currentStructureLensSelection();
    {
        // Matching the pickers to the screen is no choice by the user, so their signals stay
        // silent for these two calls.
        const QSignalBlocker lensBlocker(lensPicker_);
        const QSignalBlocker typeBlocker(fileSystemPicker_);
        lensPicker_->setCurrentIndex(indexOf(kAllStructureLenses, lens));
        fileSystemPicker_->setCurrentIndex(indexOf(kAllForcedFileSystemTypes, type));
    }
    // A screen that shows no recognised structure cannot be read as another.
    lensPicker_->setEnabled(lens != StructureLens::undefined);
    // Just these three lenses take a file system type; for another lens the picker shows the type
    // but cannot be changed.
    fileSystemPicker_->setEnabled(lens == StructureLens::volumeBootRecord || lens == StructureLens::fatDirectoryTable ||
                                  lens == StructureLens::fileAllocationTable);
    // The module picker takes this header's place when it applies, so the two do not show
    // together.
    setVisible(session_.hexSettings.displayMode.get() == DisplayMode::structure && session_.currentScreen() &&
               !DiskModulePicker::applies(session_));
}

} // namespace kx
