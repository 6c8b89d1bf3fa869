/*
 * Connects the disk windows with the rest of the program through function objects. The constructor
 * fills the services that disk windows call to reach the controller, then the shared redirects
 * that lead back from the program to the disk windows. One more hook wraps each presented disk
 * document in an entry that the controller lists and whose window it places. The lambdas refer to
 * the controller and to this object, so the controller must outlive it, and the destructor takes
 * the hooks back.
 */
#include "app/DiskDocumentHooks.h"

#include "app/DocumentController.h"
#include "app/OpenRedirects.h"
#include "app/PhysicalDiskDocument.h"
#include "disk/DeviceReference.h"
#include "diskwindow/DirectoryScreenRegistration.h"
#include "diskwindow/DiskChooserWindow.h"
#include "diskwindow/DiskDocument.h"
#include "diskwindow/DiskImageProbe.h"
#include "diskwindow/DiskWindow.h"
#include "partitions/PartitionTypeCatalog.h"

#include <QApplication>

namespace kx {
namespace {

DiskAnalysisOverride analysisOverride(StructureListMacro macro) {
    switch (macro) {
    case StructureListMacro::mbr: return DiskAnalysisOverride::mbr;
    case StructureListMacro::vbr: return DiskAnalysisOverride::vbr;
    // Leaves the switch for the return below, which also covers a value outside the listed cases.
    case StructureListMacro::dosFloppy: break;
    }
    return DiskAnalysisOverride::dosFloppy;
}

// Brings the window of an image that is open already forward.
bool bringForward(const QString& path) {
    DiskDocument* open = DiskDocument::documentForImage(path);
    // An open document without a window counts as not found, so the caller goes on to open the
    // image.
    if (!open || !open->window()) return false;
    open->window()->show();
    open->window()->raise();
    open->window()->activateWindow();
    return true;
}

} // namespace

DiskDocumentHooks::DiskDocumentHooks(DocumentController& controller, std::shared_ptr<DiskUtility> utility,
                                     std::shared_ptr<DiskSourceFactory> sources)
    : services_{controller.executor(), controller.settings(), controller.pasteboard(), std::move(utility),
                std::move(sources), std::make_shared<PartitionCatalogNaming>(), {}, {}, {}, {}, {}} {
    services_.openFilesWithPanel = [&controller] { controller.openDocumentsWithPanel(); };
    services_.noteRecentDocument = [&controller](const QString& path) { controller.noteRecentDocument(path); };
    services_.showDiskChooser = [this] { DiskChooserWindow::showChooser(services_); };
    services_.openDocument = [&controller](const QString& path) { controller.openDocument(path, true, {}); };
    registerDirectoryScreens();

    OpenRedirects& hooks = OpenRedirects::shared();
    hooks.opensAsDiskImage = [](SectorSource& source) { return kx::opensAsDiskImage(source); };
    hooks.openDiskImage = [this](const QString& path) {
        if (!bringForward(path))
            DiskDocument::openImage(services_, {path.toStdString(), std::nullopt, false, false, false});
    };
    // Each re-open is a document of its own, with the analysis it asks for.
    hooks.reopenAsDiskImage = [this](const DiskImageReopen& request) {
        DiskDocument::openImage(services_, {request.path.toStdString(), analysisOverride(request.analysis),
                                            request.startUnlocked, false, request.readOnly});
    };
    // A file that reads as a reference leads to its password prompt, any other to the plain
    // chooser; the cancel callback is passed on either way.
    hooks.openDeviceReference = [this](const QString& path, std::function<void()> onCancel) {
        if (auto reference = DeviceReference::readFile(path.toStdString()))
            DiskChooserWindow::showPasswordPrompt(services_, *reference, std::move(onCancel));
        else
            DiskChooserWindow::showChooser(services_, std::move(onCancel));
    };
    // Copies the function assigned above, so that assignment has to come first.
    hooks.showDiskChooser = services_.showDiskChooser;
    hooks.createNewISOImage = [this] { DiskDocument::createNewISOImage(services_, QApplication::activeWindow()); };
    // The controller owns the new entry, while the disk document stays outside its ownership.
    DiskDocument::presentHook() = [&controller](DiskDocument& disk) {
        GeneralDocument* document = disk.kind() == DiskDocument::Kind::physicalDisk
                                        ? new PhysicalDiskDocument(controller, disk)
                                        : new DiskImageDocument(controller, disk);
        controller.addDocument(document);
        controller.placeNewWindow(*disk.window());
    };
}

// The loop walks a copy of the list, so it holds even if deleting a document takes it off the
// original. The hooks are emptied because the shared redirects outlive this object and their
// lambdas would keep a dangling pointer to it.
DiskDocumentHooks::~DiskDocumentHooks() {
    // Windows still open go first; they use the services.
    for (DiskDocument* document : std::vector(DiskDocument::documents())) delete document;
    if (auto* chooser = DiskChooserWindow::current()) delete chooser;
    OpenRedirects& hooks = OpenRedirects::shared();
    hooks.opensAsDiskImage = nullptr;
    hooks.openDiskImage = nullptr;
    hooks.reopenAsDiskImage = nullptr;
    hooks.openDeviceReference = nullptr;
    hooks.showDiskChooser = nullptr;
    hooks.createNewISOImage = nullptr;
    DiskDocument::presentHook() = nullptr;
}

} // namespace kx
