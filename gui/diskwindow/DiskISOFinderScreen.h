#pragma once

#include "fsviews/ISOFinderSessionBinding.h"
#include "session/DiskScreen.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace kx {

class DiskSession;
class ISOFinderView;

// The ISO finder display mode: the icon grid of the ISO directory on
// screen, bound to the session. Folders open as new history screens that
// keep the finder; files open in this program through openDocument, or in
// the desktop's application for them through openExternally.
class DiskISOFinderScreen final : public QWidget, private ISOFinderHost {
    Q_OBJECT
public:
    DiskISOFinderScreen(DiskSession& session, std::function<void(const QString&)> openDocument,
                        std::function<bool(const QString&)> openExternally, QWidget* parent = nullptr);

    ISOFinderView& finder() const { return binding_->view(); }

private:
    std::vector<ISO9660DirectoryEntry> directoryEntries() override;
    void openSubdirectory(const ISO9660DirectoryEntry& entry) override;
    void openDocument(const std::filesystem::path& file) override;
    void openExternally(const std::filesystem::path& file) override;

    DiskSession& session_;
    std::function<void(const QString&)> openDocument_;
    std::function<bool(const QString&)> openExternally_;
    ISOFinderSessionBinding* binding_;
};

} // namespace kx
