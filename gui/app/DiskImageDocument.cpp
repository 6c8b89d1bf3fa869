/*
 * Stands in for a disk document in the controller's list and forwards commands and quit questions
 * to it. The disk document is held weakly, so each method copes with its absence; once it is
 * destroyed, the entry has the controller remove it.
 */
#include "app/DiskImageDocument.h"

#include "app/DocumentController.h"
#include "diskwindow/DiskDocument.h"
#include "diskwindow/DiskImagingFlow.h"
#include "diskwindow/DiskWindow.h"
#include "session/DiskSession.h"

#include <QApplication>

namespace kx {

DiskImageDocument::DiskImageDocument(DocumentController& controller, DiskDocument& disk)
    : GeneralDocument(controller), disk_(&disk) {
    setPath(disk.filePath());
    connect(&disk, &DiskDocument::filePathChanged, this, [this](const QString& path) { setPath(path); });
    // The explicit this-> is needed because the constructor's parameter of the same name hides the
    // accessor.
    connect(&disk, &QObject::destroyed, this, [this] { this->controller().removeDocument(this); });
    // Both observed values decide whether a copy can be saved, so a change in either makes the
    // commands be checked again.
    auto changed = [this](const auto&) { Q_EMIT commandsChanged(); };
    subscriptions_.push_back(disk.session().source.subscribe(changed));
    subscriptions_.push_back(disk.session().imaging().imagingProgress.subscribe(changed));
}

DiskImageDocument::~DiskImageDocument() = default;

QMainWindow* DiskImageDocument::documentWindow() const { return disk_ ? disk_->window() : nullptr; }

bool DiskImageDocument::canSaveImageCopy() const {
    if (!disk_) return false;
    const DiskSession& session = disk_->session();
    return session.source.get() && !session.imaging().imagingProgress.get();
}

bool DiskImageDocument::validate(DocumentAction action) const {
    return action == DocumentAction::duplicate && canSaveImageCopy();
}

void DiskImageDocument::perform(DocumentAction action) {
    if (action != DocumentAction::duplicate) return;
    DiskWindow* window = disk_ ? disk_->window() : nullptr;
    // Checks again instead of relying on an earlier validate, since the state may have changed
    // since.
    if (!canSaveImageCopy() || !window || !window->imagingFlow()) {
        QApplication::beep();
        return;
    }
    window->imagingFlow()->beginWriteToImage();
}

bool DiskImageDocument::askToQuit() {
    // With no disk or no window there is nothing to ask about, which counts as consent.
    return !disk_ || !disk_->window() || disk_->mayClose(disk_->window());
}

bool DiskImageDocument::closeForQuit() {
    if (disk_ && disk_->session().hasPendingEdits()) disk_->session().discardPendingEdits();
    return GeneralDocument::closeForQuit();
}

} // namespace kx
