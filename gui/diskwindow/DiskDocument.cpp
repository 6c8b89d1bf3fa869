/*
 * Runs the life of one disk window, from creation through the hidden loading phase to the
 * questions asked before it closes. The static openers store a pending open, then
 * presentWhenLoaded registers the document, builds the window, runs the hook and hands the pending
 * open to the session; the window shows once the session reports that the open has ended. The
 * registry behind the static functions gains a document in presentWhenLoaded and loses it in the
 * destructor. Closing has two steps: mayClose only asks, while prepareToClose also drops the edits
 * and sees to mounting the disk again.
 */
#include "diskwindow/DiskDocument.h"

#include "disk/DeviceReference.h"
#include "disk/PrivilegedDeviceSectorSource.h"
#include "diskwindow/DiskRemount.h"
#include "diskwindow/DiskWindow.h"
#include "diskwindow/DiskWindowPrompts.h"
#include "diskwindow/DiskWindowServices.h"
#include "diskwindow/DiskWindowTexts.h"
#include "diskwindow/ReadOnlySourceFactory.h"
#include "session/AnalyzerSearchEngine.h"
#include "session/CustomNamesFileStore.h"
#include "filesystems/iso9660/ISO9660ImageBuilder.h"
#include "session/DiskSession.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <utility>
#include <chrono>

namespace kx {
namespace {

// The pointers do not own their documents; an entry stays valid because the destructor erases it.
// The static is built on first use, so it is ready whoever calls first.
std::vector<DiskDocument*>& registry() {
    static std::vector<DiskDocument*> documents;
    return documents;
}

} // namespace

DiskDocument::DiskDocument(DiskWindowServices& services, Kind kind, bool readOnly)
    : services_(services), kind_(kind) {
    // The environment is a local value, so wrapping its sources makes this one session read-only
    // and leaves the services as they were.
    DiskSessionEnvironment environment = services.sessionEnvironment();
    if (readOnly) environment.sources = std::make_shared<ReadOnlySourceFactory>(environment.sources);
    session_ = std::make_unique<DiskSession>(std::move(environment));
    session_->setCustomNamesStore(std::make_shared<CustomNamesFileStore>());
    session_->setCodeSearchEngine(std::make_shared<AnalyzerSearchEngine>());
}

DiskDocument::~DiskDocument() {
    // Leaves the registry before the window goes, so code run by the window's teardown no longer
    // finds this document there.
    std::erase(registry(), this);
    // While the window is torn down its close and hide events still ask for
    // the document's window: by then it is no DiskWindow any more.
    QPointer<DiskWindow> window = std::exchange(window_, nullptr);
    // The QPointer is null if the window was already destroyed, and deleting null does nothing.
    delete window.data();
}

DiskWindow* DiskDocument::window() const { return window_; }

const std::vector<DiskDocument*>& DiskDocument::documents() { return registry(); }

std::function<void(DiskDocument&)>& DiskDocument::presentHook() {
    static std::function<void(DiskDocument&)> hook;
    return hook;
}

void DiskDocument::setFilePath(const QString& path) {
    // An unchanged path emits nothing, so a listener that sets the same path again cannot start a
    // loop.
    if (path == filePath_) return;
    filePath_ = path;
    Q_EMIT filePathChanged(path);
}

DiskDocument* DiskDocument::openImage(DiskWindowServices& services, ImageOpen open) {
    auto* document = new DiskDocument(services, Kind::image, open.readOnly);
    // Copied before the move below, because startPendingOpen consumes the pending open while
    // analysisOverride() must still answer later.
    document->analysisOverride_ = open.analysisOverride;
    document->pendingImageOpen_ = std::move(open);
    document->presentWhenLoaded();
    return document;
}

DiskDocument* DiskDocument::openDevice(DiskWindowServices& services, DeviceOpen open) {
    auto* document = new DiskDocument(services, Kind::physicalDisk);
    // The device and the flag are kept apart from the pending open: prepareToClose and
    // noteRecentDeviceReference need them after the open has been consumed.
    document->device_ = open.device;
    document->openedForWriting_ = open.startUnlocked;
    document->pendingDeviceOpen_ = std::move(open);
    document->presentWhenLoaded();
    return document;
}

DiskDocument* DiskDocument::documentForImage(const QString& path) {
    // Canonical paths resolve links and relative parts, so two spellings of one file match.
    const QString wanted = QFileInfo(path).canonicalFilePath();
    for (DiskDocument* document : registry()) {
        const auto& url = document->session().sourceURL.get();
        if (document->kind() == Kind::image && url &&
            QFileInfo(QString::fromStdString(url->string())).canonicalFilePath() == wanted)
            return document;
    }
    return nullptr;
}

bool DiskDocument::closeAll() {
    // Iterates over a copy, because a document destroyed by closing erases itself from the
    // registry and would invalidate the iteration. The first window that refuses ends the loop;
    // those closed before it stay closed.
    const auto documents = registry();
    for (DiskDocument* document : documents)
        if (document->window_ && !document->window_->close()) return false;
    return true;
}

DiskDocument* DiskDocument::createNewISOImage(DiskWindowServices& services, QWidget* parent) {
    auto& prompts = DiskWindowPrompts::shared();
    const auto chosen = prompts.chooseNewISOPath(parent);
    if (!chosen) return nullptr;
    const QFileInfo info(*chosen);
    // The builder gets the file name up to its last dot, so disc.v2.iso gives disc.v2, and the
    // current time cut to whole seconds.
    const Bytes image = makeEmptyISO9660Image(
        info.completeBaseName().toStdString(),
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    // QSaveFile replaces the target only in commit, so a failed or short write leaves a file that
    // was already there untouched.
    QSaveFile file(*chosen);
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size())) ==
                             static_cast<qint64>(image.size()) &&
                         file.commit();
    if (!written) {
        prompts.inform(parent, uiText("new_iso_create_failed_title"), file.errorString());
        return nullptr;
    }
    // The two true values are startUnlocked and startInISOFinderMode; readOnly keeps its default
    // of false.
    return openImage(services, {chosen->toStdString(), std::nullopt, true, true});
}

void DiskDocument::presentWhenLoaded() {
    registry().push_back(this);
    window_ = new DiskWindow(*this);
    if (auto& hook = presentHook())
        hook(*this);
    else
        window_->resize(900, 560);
    keepRunningUntilShown_ = std::make_unique<QEventLoopLocker>();
    startPendingOpen();
    // The callback can run after the document is gone, so it holds a guarded pointer. The window
    // is checked separately, since it can go before the document does.
    QPointer<DiskDocument> self = this;
    session_->whenOpened([self] {
        if (!self) return;
        if (self->window_) self->window_->show();
        // Released only after the window is shown; earlier, the program could end with no window
        // open. It is released even when the window is gone.
        self->keepRunningUntilShown_.reset();
    });
}

void DiskDocument::startPendingOpen() {
    // The exchange empties the member before the session is called, so a nested or second call
    // finds nothing to start.
    if (auto open = std::exchange(pendingImageOpen_, std::nullopt)) {
        session_->openImage(open->path, open->analysisOverride, open->startUnlocked, open->startInISOFinderMode);
    } else if (auto device = std::exchange(pendingDeviceOpen_, std::nullopt)) {
        // The password leaves the document here; the session wipes it after use.
        session_->openDevice(device->device, std::move(device->password), device->targetPartitionSlot,
                             device->startUnlocked);
    }
}

// The two refusals come before the question about staged edits, so the user is not asked to drop
// edits for a window that cannot close anyway.
bool DiskDocument::mayClose(QWidget* parent) {
    auto& prompts = DiskWindowPrompts::shared();
    // Closing would let the write go on while the disk is mounted again.
    if (session_->isApplyingEdits.get()) {
        prompts.inform(parent, uiText("disk_busy_writing_title"), uiText("disk_close_refused_writing"));
        return false;
    }
    // The copy reads the source the window owns.
    if (session_->imaging().imagingProgress.get()) {
        prompts.inform(parent, uiText("disk_busy_writing_title"), uiText("disk_close_refused_imaging"));
        return false;
    }
    return !session_->hasPendingEdits() || askToDropEdits(parent);
}

// Only asks; the edits stay staged until the caller drops them.
bool DiskDocument::askToDropEdits(QWidget* parent) {
    return DiskWindowPrompts::shared().confirm(
        parent, uiText("discard_edits_confirm_title"),
        uiFormat("discard_edits_confirm_body", {static_cast<std::int64_t>(session_->pendingEdits.get().size())}),
        uiText("action_discard_edits"));
}

bool DiskDocument::prepareToClose(QWidget* parent) {
    // Nothing is changed before this answer, so a refused close leaves edits and mount state as
    // they were.
    if (!mayClose(parent)) return false;
    if (session_->hasPendingEdits()) session_->discardPendingEdits();
    if (kind_ == Kind::physicalDisk && session_->isUnlockedForEditing.get()) {
        session_->remountDeviceIfNeeded();
    } else if (openedForWriting_ && device_ && !session_->source.get()) {
        // The open failed (a wrong password): the session never had the disk,
        // but the chooser left it unmounted for this window.
        mountInBackground(services_.executor, services_.diskUtility, device_->bsdName);
    }
    return true;
}

bool DiskDocument::confirmDroppingEdits(QWidget* parent) {
    if (!session_->hasPendingEdits()) return true;
    if (!askToDropEdits(parent)) return false;
    session_->discardPendingEdits();
    return true;
}

void DiskDocument::noteRecentDeviceReference() {
    // The stored path marks the work as done. It is set only after the file was written, so a
    // failed write is tried again at the next call, and a disk that never opened is not entered.
    if (recentReferencePath_ || !device_ || !session_->source.get()) return;
    auto path = DeviceReference::writeFile(DeviceReference::initFromDevice(*device_));
    if (!path) return;
    recentReferencePath_ = *path;
    if (services_.noteRecentDocument) services_.noteRecentDocument(QString::fromStdString(path->string()));
}

} // namespace kx
