/*
 * Shows one directory, FAT table or MFT record screen as a property grid, with its listing's
 * diagnostics below. The location comes from screen_, fixed at construction, while the entries are
 * read from the session on every render. rowsOf picks the view for the screen's kind and returns
 * its nodes with an ID for the content. Changes to the load generation, the staged edits, the lock
 * or a running apply each lead to a full render. The rows get a plain pointer to actions_, so the
 * actions object has to live as long as they do.
 */
#include "diskwindow/DiskDirectoryScreen.h"

#include "diskwindow/DiskDirectoryActions.h"
#include "fsviews/APFSDirectoryView.h"
#include "fsviews/ExFATDirectoryView.h"
#include "fsviews/FATDirectoryTableView.h"
#include "fsviews/FATTableView.h"
#include "fsviews/ISODirectoryTableView.h"
#include "fsviews/NTFSDirectoryView.h"
#include "fsviews/NTFSMFTRecordView.h"
#include "propertygrid/DiagnosticText.h"
#include "propertygrid/PropertyGridView.h"
#include "session/DiskSession.h"

#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>

namespace kx {

namespace {

using K = DiskScreenKind;

struct ScreenRows {
    std::vector<PropertyNodePtr> nodes;
    std::string contentID;
};

// The view is given up to its listing, which then need not copy its entries.
template <typename View> ScreenRows listed(View view) {
    // The ID has to be read first: the next line moves the view into its listing, and after that
    // its fields can't be relied on.
    std::string contentID = view.contentID();
    return {std::move(view).listing().nodes(), std::move(contentID)};
}

// Cuts the loaded rows down to the cluster and value pairs the table view takes, in the same order
// and with duplicates kept.
std::vector<std::pair<std::int64_t, FATClusterValue>> tableEntries(const std::vector<FATTableRow>& rows) {
    std::vector<std::pair<std::int64_t, FATClusterValue>> entries;
    entries.reserve(rows.size());
    for (const auto& row : rows) entries.emplace_back(row.cluster, row.value);
    return entries;
}

// Builds the rows from what the session has loaded now. It starts no loading itself, so a screen
// whose listing has not arrived gets whatever the model holds at that moment.
ScreenRows rowsOf(DiskSession& session, const DiskScreen& screen, DiskDirectoryActions* actions) {
    const std::int64_t generation = session.loadGeneration.get();
    // Nothing may be staged while an apply writes.
    const bool editable = session.isEditingEnabled() && !session.isApplyingEdits.get();
    const DiskFileSystemScreensModel& loaded = session.fileSystems();
    const auto& kind = screen.kind;
    if (const auto* directory = kind.as<K::Directory>()) {
        // The values are matched by position, so their order here has to follow the view's.
        return listed(FATDirectoryTableView{loaded.directorySlots.get(), directory->fat, directory->fsType,
                                            directory->volumeStartOffset, directory->offset, generation, editable,
                                            actions});
    }
    if (const auto* table = kind.as<K::FATTable>()) {
        return listed(FATTableView{tableEntries(loaded.fatTableEntries.get()), table->fat.clusterTableLayout(),
                                   table->fsType, table->volumeStartOffset, generation, editable, actions});
    }
    if (const auto* table = kind.as<K::ExFATTable>()) {
        // exFAT shares the table view and the loaded entries with FAT. Only the layout differs,
        // and the type is named here because the screen has no field for it.
        return listed(FATTableView{tableEntries(loaded.fatTableEntries.get()), table->exFAT.clusterTableLayout(),
                                   DiskFileSystemType::exFAT, table->volumeStartOffset, generation, editable,
                                   actions});
    }
    if (const auto* apfs = kind.as<K::APFSDirectory>()) {
        APFSDirectoryView view;
        view.inode = apfs->inode;
        view.directoryName = screen.title;
        view.entries = loaded.apfsDirectoryEntries.get();
        // These flags come from the session's loaded state, not from the screen, so they can
        // change from one render to the next.
        view.rootIsPhysicallyAddressed = loaded.apfsRootIsPhysicallyAddressed.get();
        view.dataVolumeIsEncrypted = loaded.apfsDataVolumeIsEncrypted.get();
        view.currentVolumeIsEncrypted = loaded.apfsCurrentVolumeIsEncrypted.get();
        view.isKnownVolumesMountPoint = session.isKnownVolumesMountPoint();
        view.loadGeneration = generation;
        view.isEditable = editable;
        view.actions = actions;
        return listed(std::move(view));
    }
    if (const auto* ntfs = kind.as<K::NTFSDirectory>()) {
        NTFSDirectoryView view;
        view.mftRecordNumber = ntfs->mftRecordNumber;
        view.directoryName = screen.title;
        view.entries = loaded.ntfsDirectoryEntries.get();
        view.loadGeneration = generation;
        view.isEditable = editable;
        view.actions = actions;
        return listed(std::move(view));
    }
    if (const auto* record = kind.as<K::NTFSMFTRecord>()) {
        NTFSMFTRecordView view;
        view.mftRecordNumber = record->mftRecordNumber;
        view.record = loaded.ntfsMFTRecord.get();
        view.ntfs = record->ntfs;
        view.volumeStartOffset = record->volumeStartOffset;
        view.loadGeneration = generation;
        view.isEditable = editable;
        view.actions = actions;
        // This view is not given up to a listing as the others are: both values are read from it
        // while it is whole, so their order does not matter.
        return {view.nodes(), view.contentID()};
    }
    if (const auto* exFAT = kind.as<K::ExFATDirectory>()) {
        ExFATDirectoryView view;
        view.firstCluster = exFAT->firstCluster;
        view.directoryName = screen.title;
        view.records = loaded.exFATDirectoryRecords.get();
        view.loadGeneration = generation;
        view.isEditable = editable;
        view.actions = actions;
        return listed(std::move(view));
    }
    if (const auto* iso = kind.as<K::ISODirectory>()) {
        // The ISO view takes no editable flag, so the lock does not reach its rows.
        return listed(ISODirectoryTableView{iso->extentLBA, screen.title, loaded.isoDirectoryEntries.get(),
                                            generation, actions});
    }
    // A kind without a view here gives no rows and an empty ID, which render shows as an empty
    // grid.
    return {};
}

} // namespace

// The actions copy the kind from screen_, because the parameter has already been moved from. For
// that, screen_ has to be initialized before actions_, so it must be declared first in the class.
DiskDirectoryScreen::DiskDirectoryScreen(DiskSession& session, DiskScreen screen, SettingsStore& settings,
                                         QWidget* parent)
    : QWidget(parent), session_(session), screen_(std::move(screen)),
      actions_(std::make_unique<DiskDirectoryActions>(session, screen_.kind)),
      grid_(new PropertyGridView(settings, this)), diagnostics_(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(grid_);
    diagnostics_->setWordWrap(true);
    // Keeps diagnostic text that looks like markup from being interpreted as such.
    diagnostics_->setTextFormat(Qt::PlainText);
    diagnostics_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    diagnostics_->hide();
    layout->addWidget(diagnostics_);
    // The observed values have different types, so the lambda accepts any of them and ignores it;
    // render reads the session again.
    auto rerender = [this](const auto&) { render(); };
    subscriptions_.push_back(session_.loadGeneration.subscribe(rerender));
    // An edit is staged from inside a row's commit; rebuilding the rows at
    // once would destroy the row whose commit is still running, so the new
    // rows come on the next turn of the event loop.
    subscriptions_.push_back(session_.pendingEdits.subscribe([this](const auto&) {
        // Counted at once, though the render comes later. Two edits staged in one turn raise the
        // revision from 2 to 4 and queue two renders, and both build their ID with 4.
        ++editsRevision_;
        // With this as the context object, Qt drops the queued call if the screen is destroyed
        // before it runs.
        QMetaObject::invokeMethod(this, [this] { render(); }, Qt::QueuedConnection);
    }));
    subscriptions_.push_back(session_.isUnlockedForEditing.subscribe(rerender));
    subscriptions_.push_back(session_.isApplyingEdits.subscribe(rerender));
    // Shows what is already loaded, without waiting for the first change.
    render();
}

DiskDirectoryScreen::~DiskDirectoryScreen() = default;

void DiskDirectoryScreen::render() {
    auto rows = rowsOf(session_, screen_, actions_.get());
    // The ID joins the listing's own ID, the edit revision and the lock state. A listing "dir"
    // after two edits has "dir#2#e" while it can be edited, and "dir#2#r" when it is locked or an
    // apply runs. The test for the last letter has to stay the same as the one for editable in
    // rowsOf, or the ID would not follow the editors.
    PropertyGridView::Content content;
    content.nodes = std::move(rows.nodes);
    // Staged bytes and the lock change the rows' editors.
    content.contentID = rows.contentID + "#" + std::to_string(editsRevision_) + "#" +
                        (session_.isEditingEnabled() && !session_.isApplyingEdits.get() ? "e" : "r");
    grid_->setContent(content);

    QStringList lines;
    // Asked again on every render, so messages of an earlier load do not stay. Each takes one
    // line, and with none the label is hidden and the grid gets its space.
    for (const auto& diagnostic : session_.fileSystems().listingDiagnostics(screen_))
        lines << diagnosticText(diagnostic);
    diagnostics_->setText(lines.join(QLatin1Char('\n')));
    diagnostics_->setVisible(!lines.isEmpty());
}

} // namespace kx
