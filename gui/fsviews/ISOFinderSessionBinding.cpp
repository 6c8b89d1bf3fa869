/*
 * Connects a finder view to a disk session in both directions. Each user action becomes a call on
 * the session's ISO model or on the host, and a change in any watched value leads to refresh(),
 * which builds a complete state and hands it to the view. Export and write results come back
 * through callbacks that can outlast the finder, so those that need the binding check a guarded
 * pointer first. The binding is a child of the view it makes and goes away with it.
 */
#include "fsviews/ISOFinderSessionBinding.h"

#include "fsviews/FileURLMimeData.h"
#include "fsviews/ISOFinderView.h"
#include "session/DiskSession.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>

#include <algorithm>

namespace kx {

ISOFinderSessionBinding::ISOFinderSessionBinding(DiskSession& session, ISOFinderHost& host, QWidget* parent)
    : session_(session), isoFinder_(session.isoFinder()), host_(host) {
    QPointer<ISOFinderSessionBinding> guard(this);
    // Wraps a completion so that the view is refreshed before done runs. The order matters: the
    // finder's completions read the error message or change note from the view's state, which
    // would be the old one without the refresh.
    auto refreshing = [guard](ISOFinderActions::Done done) {
        return [guard, done = std::move(done)](bool succeeded) {
            if (guard) guard->refresh();
            if (done) done(succeeded);
        };
    };
    ISOFinderActions actions;
    actions.onOpenSubdirectory = [this](const ISO9660DirectoryEntry& entry) {
        host_.openSubdirectory(entry);
        // The screen may now show another directory, so the listing is read again at once.
        refresh();
    };
    // Exports run in the background; what they open is opened once copied,
    // while this finder is still there.
    actions.onOpenInDefaultApp = [this, guard](const ISO9660DirectoryEntry& entry) {
        isoFinder_.exportISOFileForDefaultApp(entry, shownDirectory().sectorSize,
                                              [guard](std::optional<std::filesystem::path> copy) {
                                                  if (guard && copy) guard->host_.openExternally(*copy);
                                              });
    };
    actions.onOpenWithKestrelix = [this, guard](const ISO9660DirectoryEntry& entry) {
        // Sector size and name type are taken now, as the shown directory may be another one by
        // the time the copy ends.
        const auto shown = shownDirectory();
        isoFinder_.copyISOEntryOut(entry, shown.sectorSize, shown.useUCS2Names,
                                   [guard](std::optional<std::filesystem::path> copy) {
                                       if (guard && copy) guard->host_.openDocument(*copy);
                                   });
    };
    actions.onJumpToHex = [this](const ISO9660DirectoryEntry& entry) {
        // A recorded sector size of 0 counts as 1.
        const std::uint64_t sectorSize = std::max<std::uint16_t>(shownDirectory().sectorSize, 1);
        // Turns the extent's block number into a byte offset: block 20 with sectors of 2048 bytes
        // starts at 40960. Widening first keeps a large product from overflowing 32 bits.
        session_.showHex(std::uint64_t{entry.extentLBA} * sectorSize, entry.name, entry.dataSize);
    };
    actions.onCopyToPasteboard = [this](const ISO9660DirectoryEntry& entry) {
        const auto shown = shownDirectory();
        isoFinder_.copyISOEntryOut(entry, shown.sectorSize, shown.useUCS2Names,
                                   [](std::optional<std::filesystem::path> copy) {
                                       // No guard here: the copy reaches the clipboard even if the
                                       // finder has closed meanwhile. The clipboard takes
                                       // ownership of the released data.
                                       if (copy) QApplication::clipboard()->setMimeData(fileURLMimeData({*copy}).release());
                                   });
    };
    actions.onDragExport = [this](const ISO9660DirectoryEntry& entry,
                                  std::function<void(std::optional<std::filesystem::path>)> done) {
        const auto shown = shownDirectory();
        isoFinder_.copyISOEntryOut(entry, shown.sectorSize, shown.useUCS2Names, std::move(done));
    };
    actions.onCreateFolder = [this, refreshing](const std::string& name, ISOFinderActions::Done done) {
        isoFinder_.createISOFolder(name, refreshing(std::move(done)));
        // Reads the state right after the request as well as on completion, so what the request
        // changed at once is shown without waiting.
        refresh();
    };
    actions.onCreateFile = [this, refreshing](const std::string& name, ISOFinderActions::Done done) {
        isoFinder_.createISOFile(name, {}, refreshing(std::move(done)));
        refresh();
    };
    actions.onDelete = [this, refreshing](const ISO9660DirectoryEntry& entry, ISOFinderActions::Done done) {
        isoFinder_.deleteISOEntry(entry, refreshing(std::move(done)));
        refresh();
    };
    actions.onDropEntries = [this, refreshing](std::vector<std::filesystem::path> items, ISOFinderActions::Done done) {
        isoFinder_.importIntoISO(std::move(items), refreshing(std::move(done)));
        refresh();
    };
    // The selection lives in the model, so it outlasts this view.
    actions.onSelectionChanged = [this](std::optional<ISO9660DirectoryEntry> entry) {
        // An equal selection is not written back, so a click on the selected entry sets off no new
        // round through the model.
        if (isoFinder_.isoFinderSelection.get() != entry) isoFinder_.isoFinderSelection.set(std::move(entry));
    };

    view_ = new ISOFinderView(std::move(actions), parent);
    // Makes the view own the binding. The actions stored in the view hold a plain this, which
    // relies on the binding living as long as they can be called.
    setParent(view_);
    auto changed = [guard](const auto&) {
        if (guard) guard->refresh();
    };
    // These come after view_ is set, because refresh() uses it. Any of the ten values triggers the
    // same full refresh, whichever one changed.
    subscriptions_.push_back(session_.history.subscribe(changed));
    subscriptions_.push_back(session_.currentIndex.subscribe(changed));
    subscriptions_.push_back(session_.isUnlockedForEditing.subscribe(changed));
    subscriptions_.push_back(isoFinder_.directoryEntries().subscribe(changed));
    subscriptions_.push_back(session_.pendingEdits.subscribe(changed));
    subscriptions_.push_back(isoFinder_.isoFinderSelection.subscribe(changed));
    subscriptions_.push_back(isoFinder_.isoCopyOutProgress.subscribe(changed));
    subscriptions_.push_back(isoFinder_.isoImportProgress.subscribe(changed));
    subscriptions_.push_back(isoFinder_.lastISOWriteError.subscribe(changed));
    subscriptions_.push_back(isoFinder_.lastISOChangeNote.subscribe(changed));
    refresh();
}

ISOFinderSessionBinding::ShownDirectory ISOFinderSessionBinding::shownDirectory() const {
    const auto screen = session_.currentScreen();
    const auto* directory = screen ? screen->kind.as<DiskScreenKind::ISODirectory>() : nullptr;
    // Gives sector size 0 and no UCS-2 names when the current screen is missing or is not an ISO
    // directory; onJumpToHex allows for that 0.
    if (!directory) return {};
    return {directory->sectorSize, directory->useUCS2Names};
}

void ISOFinderSessionBinding::refresh() {
    // The state is built from scratch each time, so nothing from an earlier refresh can linger in
    // the view.
    ISOFinderState state;
    const auto screen = session_.currentScreen();
    state.directoryName = screen ? screen->title : std::string();
    state.entries = host_.directoryEntries();
    state.copyOutProgress = isoFinder_.isoCopyOutProgress.get();
    state.canCreate = isoFinder_.canModifyISO();
    state.lastWriteErrorMessage = isoFinder_.lastISOWriteError.get();
    state.lastChangeNote = isoFinder_.lastISOChangeNote.get();
    state.importProgress = isoFinder_.isoImportProgress.get();
    state.selection = isoFinder_.isoFinderSelection.get();
    view_->setState(std::move(state));
}

} // namespace kx
