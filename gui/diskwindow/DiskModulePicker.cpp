/*
 * Shows the module at the session's selection in one combo box and its library in a disabled
 * second one. Changes to the session's history, display mode, analyzer, instructions or selected
 * address all lead to refresh, which hides the picker or brings its rows up to date. A user's
 * choice is handed to the session's code model, and the rows are then read back from the session.
 * listedFor_ and listedCurrent_ remember what the rows were made for, so that most of that work
 * can be skipped.
 */
#include "diskwindow/DiskModulePicker.h"

#include "diskwindow/DiskHeaderPicker.h"
#include "diskwindow/DiskWindowTexts.h"
#include "session/DiskSession.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>

#include <algorithm>

namespace kx {

namespace {

constexpr int kModulePickerMaxWidth = 240;
constexpr int kLibraryPickerMaxWidth = 140;
// The row shown when the selection lies in no module.
constexpr int kNoModuleTag = -1;

} // namespace

DiskModulePicker::DiskModulePicker(DiskSession& session, QWidget* parent)
    : QWidget(parent), session_(session),
      modules_(makeDiskHeaderPicker("module_picker_caption", "module_picker_help", kModulePickerMaxWidth, this)),
      library_(makeDiskHeaderPicker("module_library_caption", "module_library_help", kLibraryPickerMaxWidth, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(10);
    layout->addWidget(modules_);
    layout->addWidget(library_);
    layout->addStretch(1);
    // It only names the library of the module.
    library_->setEnabled(false);

    // QComboBox emits activated for a user's choice only, so filling the rows in refresh does not
    // come back here.
    connect(modules_, &QComboBox::activated, this, [this](int row) {
        const int tag = modules_->itemData(row).toInt();
        const auto current = session_.code().moduleAtSelection();
        // The row for no module and the module already selected ask nothing of the session.
        if (tag >= 0 && !(current && current->index == tag)) session_.code().showDisassemblyAtAddress(tag);
        // A choice that changed nothing shows the session's module again.
        listedFor_.reset();
        refresh();
    });
    auto changed = [this](const auto&) { refresh(); };
    subscriptions_.push_back(session_.history.subscribe(changed));
    subscriptions_.push_back(session_.currentIndex.subscribe(changed));
    subscriptions_.push_back(session_.hexSettings.displayMode.subscribe(changed));
    subscriptions_.push_back(session_.code().cachedAnalyzer.subscribe(changed));
    subscriptions_.push_back(session_.code().disassemblyInstructions.subscribe(changed));
    subscriptions_.push_back(session_.code().selectedDisassemblyAddress.subscribe(changed));
    refresh();
}

bool DiskModulePicker::applies(const DiskSession& session) {
    const auto screen = session.currentScreen();
    const auto& analyzer = session.code().cachedAnalyzer.get();
    return screen && screen->kind.kindCase() == DiskScreenKind::Case::disassembly && analyzer &&
           analyzer->debugSymbols();
}

void DiskModulePicker::refresh() {
    // When applies is true the analyzer is not null, which the calls on it further down depend on.
    const bool shown = applies(session_) && session_.hexSettings.displayMode.get() == DisplayMode::structure;
    setVisible(shown);
    if (!shown) {
        // Forgetting the analyzer makes the next visible refresh build the rows again.
        listedFor_.reset();
        return;
    }
    const auto current = session_.code().moduleAtSelection();
    // A PDB may list many modules: the rows are made again only when they change.
    const auto& analyzer = session_.code().cachedAnalyzer.get();
    const std::optional<std::int64_t> currentIndex = current ? std::optional(current->index) : std::nullopt;
    // The weak pointer keeps its control block: a new analyzer never compares equal to a gone one.
    const bool sameAnalyzer = !listedFor_.owner_before(analyzer) && !analyzer.owner_before(listedFor_);
    // Both must match: within one analyzer, a selection that moves to another module still changes
    // the current row, the library and perhaps the row for no module.
    if (sameAnalyzer && currentIndex == listedCurrent_) return;
    listedFor_ = analyzer;
    listedCurrent_ = currentIndex;
    auto modules = analyzer->modules();
    // The selected module may be absent from the analyzer's list. It is then put first, so that
    // the search for its index below finds a row.
    if (current && std::none_of(modules.begin(), modules.end(),
                                [&](const ExecutableModule& module) { return module.index == current->index; }))
        modules.insert(modules.begin(), *current);

    // Clearing and refilling would otherwise send index changes for states the user never chose.
    const QSignalBlocker moduleBlocker(modules_);
    modules_->clear();
    if (!current) modules_->addItem(uiText("module_none"), kNoModuleTag);
    for (const auto& module : modules)
        modules_->addItem(QString::fromStdString(module.name), QVariant::fromValue(static_cast<int>(module.index)));
    // Rows are found by their tag, not their position, because the row for no module or an
    // inserted module shifts the others down.
    modules_->setCurrentIndex(modules_->findData(current ? static_cast<int>(current->index) : kNoModuleTag));

    // The library box holds a single row, with the same text for no module as for a module without
    // a library.
    library_->clear();
    library_->addItem(current && current->library ? QString::fromStdString(*current->library) : uiText("module_none"));
}

} // namespace kx
