/*
 * Puts the ISO finder's view into a display mode: the binding made in the constructor owns the
 * link to the session and gets this screen as its host. Entries come from the session's ISO
 * finder, folders are opened through DiskDirectoryActions, and files go to one of the two
 * callbacks passed in at construction.
 */
#include "diskwindow/DiskISOFinderScreen.h"

#include "diskwindow/DiskDirectoryActions.h"
#include "diskwindow/DiskWindowPrompts.h"
#include "diskwindow/DiskWindowTexts.h"
#include "fsviews/ISOFinderView.h"
#include "session/DiskSession.h"

#include <QDesktopServices>
#include <QUrl>
#include <QVBoxLayout>

namespace kx {

DiskISOFinderScreen::DiskISOFinderScreen(DiskSession& session, std::function<void(const QString&)> openDocument,
                                         std::function<bool(const QString&)> openExternally, QWidget* parent)
    : QWidget(parent), session_(session), openDocument_(std::move(openDocument)),
      openExternally_(std::move(openExternally)) {
    // An empty opener is replaced here, so openExternally can call it without a test.
    // openDocument_ gets no such default and is tested before its call.
    if (!openExternally_)
        openExternally_ = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    binding_ = new ISOFinderSessionBinding(session_, *this, this);
    layout->addWidget(&binding_->view());
}

std::vector<ISO9660DirectoryEntry> DiskISOFinderScreen::directoryEntries() {
    return session_.isoFinder().directoryEntries().get();
}

void DiskISOFinderScreen::openSubdirectory(const ISO9660DirectoryEntry& entry) {
    // The directory on show now, not when the finder was made: the finder
    // lives on while folders open inside it.
    const auto screen = session_.currentScreen();
    if (!screen) return;
    DiskDirectoryActions(session_, screen->kind).openISOSubdirectory(entry.extentLBA, entry.dataSize, entry.name);
}

void DiskISOFinderScreen::openDocument(const std::filesystem::path& file) {
    if (openDocument_) openDocument_(QString::fromStdString(file.string()));
}

void DiskISOFinderScreen::openExternally(const std::filesystem::path& file) {
    // A true result ends the matter. A refused open is told to the user with the file name alone,
    // not the whole path.
    if (openExternally_(QString::fromStdString(file.string()))) return;
    DiskWindowPrompts::shared().inform(this, uiText("iso_open_external_failed_title"),
                                       uiFormat("iso_open_external_failed_format",
                                                {file.filename().string()}));
}

} // namespace kx
