/*
 * Offers the commands of the active disk window to the shared action bridge and keeps their
 * enabled states current. Activating the window publishes them; deactivating or hiding it
 * withdraws them. In between, session changes queue one check that compares a fresh fingerprint()
 * with the published one and publishes again if they differ. The commands themselves look at the
 * session or the current screen when they are run, so a change that leaves the fingerprint equal
 * needs no new publishing.
 */
#include "diskwindow/DiskWindowActionPublisher.h"

#include "diskwindow/DiskHexScreen.h"
#include "diskwindow/DiskISOFinderScreen.h"
#include "diskwindow/DiskImagingFlow.h"
#include "diskwindow/DiskWindowServices.h"
#include "diskwindow/ToolPanelController.h"
#include "document/DiskWindowActionBridge.h"
#include "fsviews/FileURLMimeData.h"
#include "fsviews/ISOFinderView.h"
#include "session/DiskSession.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace kx {
namespace {

// Goes by the kind of the current history entry, without looking at the display mode.
bool showsDisassembly(const DiskSession& session) {
    const auto screen = session.currentScreen();
    return screen && screen->kind.kindCase() == DiskScreenKind::Case::disassembly;
}

} // namespace

DiskWindowActionPublisher::DiskWindowActionPublisher(QWidget& window, DiskSession& session,
                                                     DiskWindowServices& services, DiskImagingFlow& imaging,
                                                     CurrentScreen currentScreen, SheetHooks hooks, bool physicalDisk)
    : QObject(&window), window_(window), session_(session), services_(services), imaging_(&imaging),
      currentScreen_(std::move(currentScreen)), hooks_(std::move(hooks)), physicalDisk_(physicalDisk),
      editing_(session, services.pasteboard, [] { QApplication::beep(); }) {
    // Each observable that feeds the fingerprint leads to the same queued check, so a new fact in
    // fingerprint() needs its subscription here as well.
    auto changed = [this](const auto&) { scheduleFingerprintCheck(); };
    subscriptions_.push_back(session_.hexSettings.displayMode.subscribe(changed));
    subscriptions_.push_back(session_.hexSettings.selection.subscribe(changed));
    subscriptions_.push_back(session_.isoFinder().isoFinderSelection.subscribe(changed));
    subscriptions_.push_back(session_.source.subscribe(changed));
    subscriptions_.push_back(session_.rootNode.subscribe(changed));
    subscriptions_.push_back(session_.isUnlockedForEditing.subscribe(changed));
    subscriptions_.push_back(session_.isApplyingEdits.subscribe(changed));
    subscriptions_.push_back(session_.imaging().imagingProgress.subscribe(changed));
    subscriptions_.push_back(session_.code().cachedAnalyzer.subscribe(changed));
    subscriptions_.push_back(session_.history.subscribe(changed));
    subscriptions_.push_back(session_.currentIndex.subscribe(changed));
    subscriptions_.push_back(session_.code().selectedDisassemblyAddress.subscribe(changed));
    subscriptions_.push_back(session_.code().disassemblyInstructions.subscribe(changed));
    // The flow's own steps run outside the session's notifications.
    imaging_->onStateChange = [this] { checkFingerprint(); };
    // Nothing is published at this point; the filter does it when the window is activated.
    window_.installEventFilter(this);
}

// The flow's callback holds this object, so it is cleared while the flow still exists. Withdrawing
// then takes the commands off the bridge.
DiskWindowActionPublisher::~DiskWindowActionPublisher() {
    if (imaging_) imaging_->onStateChange = nullptr;
    withdraw();
}

// Gathers what decides the state of the commands in one comparable value. The values are
// positional and must keep the order of the struct's fields. Writing to an image is split by the
// kind of document: if it is possible, a physical disk sets the first of the two flags and an
// image the second, never both.
DiskActionsFingerprint DiskWindowActionPublisher::fingerprint() const {
    const bool analysed = session_.code().currentAnalyzer() != nullptr;
    const bool canWrite = imaging_ && imaging_->canWriteToImage();
    return {session_.hexSettings.displayMode.get(),
            session_.hexSettings.selection.get().has_value(),
            session_.isoFinder().isoFinderSelection.get().has_value(),
            session_.isEditingEnabled(),
            canWrite && physicalDisk_,
            canWrite && !physicalDisk_,
            hooks_.canPatch && hooks_.canPatch(),
            analysed,
            showsDisassembly(session_)};
}

void DiskWindowActionPublisher::publish() {
    // The bridge is shared by all windows, so one in the background must not replace the active
    // window's commands.
    if (!window_.isActiveWindow()) return;
    const DiskActionsFingerprint facts = fingerprint();
    // Remembered for checkFingerprint(), which compares later states with what the bridge was last
    // given.
    published_ = facts;
    const bool analysed = facts.canShowCallGraph;
    QPointer<DiskWindowActionPublisher> self(this);
    // Each command finds the window again when chosen; a closed one does nothing.
    auto run = [self](void (DiskWindowActionPublisher::*step)()) {
        return [self, step] {
            if (self) (self.data()->*step)();
        };
    };
    // Takes a pointer to the hook member and not the hook itself, so the hook is looked up in the
    // live publisher and an empty one is skipped.
    auto hook = [self](std::function<void()> SheetHooks::*member) {
        return [self, member] {
            if (self && self->hooks_.*member) (self->hooks_.*member)();
        };
    };
    auto showPanel = [self](ToolPanelController::Kind kind) {
        return [self, kind] {
            if (self) ToolPanelController::show(kind, self->session_, self->services_.executor, &self->window_);
        };
    };

    DiskWriteActions write;
    // Writing a device and saving a copy of an image differ in their flags but share one command,
    // since the flow's beginWriteToImage() serves both.
    write.canWriteDeviceToImage = facts.canWriteDeviceToImage;
    write.canSaveImageCopy = facts.canSaveImageCopy;
    write.writeDeviceToImage = [self] {
        if (self && self->imaging_) self->imaging_->beginWriteToImage();
    };
    // The find bar belongs to the hex screen; elsewhere Find has nothing to open.
    std::optional<HexSearchActions> search;
    if (facts.displayMode == DisplayMode::hex) search = HexSearchActions{run(&DiskWindowActionPublisher::openFindBar)};
    HexEditorActions edit;
    edit.copy = run(&DiskWindowActionPublisher::copySelection);
    edit.paste = run(&DiskWindowActionPublisher::pasteBytes);
    // Hex mode needs a selected range and the finder a selected entry; a selection left over from
    // the other mode does not count.
    edit.canCopy = (facts.displayMode == DisplayMode::hex && facts.hasHexSelection) ||
                   (facts.displayMode == DisplayMode::isoFinder && facts.hasISOSelection);
    // The finder imports pasted files; Edit > Paste holds its key.
    edit.canPaste = (facts.displayMode == DisplayMode::hex || facts.displayMode == DisplayMode::isoFinder) &&
                    facts.isEditingUnlocked;
    DisassembleActions code;
    code.canDisassemble = analysed;
    code.disassemble = [self] {
        if (self) self->session_.code().showEntryPointDisassembly();
    };
    code.canPatch = facts.canPatch;
    code.patch = hook(&SheetHooks::beginPatch);
    code.canName = facts.canName;
    code.name = hook(&SheetHooks::beginNaming);
    code.canShowCallGraph = analysed;
    code.showCallGraph = [self] {
        // The value is read when the command is chosen, so it toggles the state of that moment and
        // not the one at publishing.
        if (self) self->session_.code().setShowsCallGraph(!self->session_.code().showsCallGraph.get());
    };
    // Code is searched when a disassembly is shown and an analyzer exists; on other screens the
    // flag is off, though the search command itself stays enabled with an analyzer.
    code.searchesCode = facts.canName && analysed;
    code.canSearch = analysed;
    code.search = showPanel(ToolPanelController::Kind::search);
    code.canGoTo = session_.source.get() != nullptr;
    code.goTo = showPanel(ToolPanelController::Kind::goTo);

    auto& bridge = DiskWindowActionBridge::shared();
    // The token stands for this window at the bridge; withdraw() uses the same one.
    bridge.setKeyWindow(windowToken_);
    bridge.setDiskWriteActions(std::move(write));
    bridge.setHexSearchActions(std::move(search));
    bridge.setHexEditorActions(std::move(edit));
    bridge.setDisassembleActions(std::move(code));
}

// published_ keeps its value, which does no harm: the next activation publishes without comparing.
void DiskWindowActionPublisher::withdraw() { DiskWindowActionBridge::shared().unregister(windowToken_); }

// Copies the finder's entry if the finder mode, a selected entry and an ISO directory screen come
// together, because sector size and name encoding come from that directory. In all other cases the
// hex selection is copied.
void DiskWindowActionPublisher::copySelection() {
    const auto screen = session_.currentScreen();
    const auto* directory = screen ? screen->kind.as<DiskScreenKind::ISODirectory>() : nullptr;
    const auto& entry = session_.isoFinder().isoFinderSelection.get();
    if (session_.hexSettings.displayMode.get() == DisplayMode::isoFinder && entry && directory) {
        // The entry goes on the clipboard as a file, once it is copied out.
        auto toClipboard = [](std::optional<std::filesystem::path> copy) {
            // If no copy was made, the clipboard keeps what it had. setMimeData() takes ownership
            // of the object, hence the release().
            if (copy) QApplication::clipboard()->setMimeData(fileURLMimeData({*copy}).release());
        };
        session_.isoFinder().copyISOEntryOut(*entry, directory->sectorSize, directory->useUCS2Names, toClipboard);
        return;
    }
    editing_.copyHexSelection();
}

void DiskWindowActionPublisher::pasteBytes() {
    // The cast recognises the finder by the view really shown, and its own paste takes files; with
    // another view or none the hex editing takes the bytes.
    if (auto* finder = qobject_cast<DiskISOFinderScreen*>(currentScreen_ ? currentScreen_() : nullptr)) {
        finder->finder().paste();
        return;
    }
    editing_.pasteBytes();
}

void DiskWindowActionPublisher::openFindBar() {
    // The screen may have changed since the command was published; if it is no hex screen, nothing
    // happens.
    if (auto* hex = qobject_cast<DiskHexScreen*>(currentScreen_ ? currentScreen_() : nullptr)) hex->openFindBar();
}

// Observes the window without consuming anything: the base class returns false, so the events
// still reach the window.
bool DiskWindowActionPublisher::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_) {
        switch (event->type()) {
        case QEvent::WindowActivate:
            publish();
            break;
        // A close the window refuses keeps it shown and its commands.
        case QEvent::WindowDeactivate:
        case QEvent::Hide:
            withdraw();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Gathers a burst of changes into one check: if three observables change in one step, the first
// queues the check and the other two return early. The check runs from the event loop, when the
// whole step is done, and so does not see a half-changed session.
void DiskWindowActionPublisher::scheduleFingerprintCheck() {
    if (checkQueued_) return;
    checkQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the check, so a change that the check itself sets off can queue another.
        checkQueued_ = false;
        checkFingerprint();
    });
}

void DiskWindowActionPublisher::checkFingerprint() {
    // An inactive window needs no check, since its next activation publishes in any case.
    if (!window_.isActiveWindow() || fingerprint() == published_) return;
    publish();
}

} // namespace kx
