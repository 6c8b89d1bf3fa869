#pragma once

#include "filesystems/iso9660/ISO9660DirectoryEntry.h"
#include "foundation/Observable.h"

#include <QObject>

#include <filesystem>
#include <optional>
#include <vector>

class QWidget;

namespace kx {

class DiskSession;
class ISOFinderModel;
class ISOFinderView;

// What the finder needs of the disk window beyond the session: the listing
// of the directory on screen and the ways to open things.
class ISOFinderHost {
public:
    virtual ~ISOFinderHost() = default;
    virtual std::vector<ISO9660DirectoryEntry> directoryEntries() = 0;
    virtual void openSubdirectory(const ISO9660DirectoryEntry& entry) = 0;
    virtual void openDocument(const std::filesystem::path& file) = 0;
    virtual void openExternally(const std::filesystem::path& file) = 0;
};

// Makes a finder over a disk session: the session's state becomes the
// finder's state, and the finder's actions become the session's ISO
// operations (every import through the session's one queue, every export
// into a private folder of its own).
class ISOFinderSessionBinding final : public QObject {
    Q_OBJECT
public:
    ISOFinderSessionBinding(DiskSession& session, ISOFinderHost& host, QWidget* parent);

    ISOFinderView& view() const { return *view_; }
    // Reads the session and the listing again.
    void refresh();

private:
    struct ShownDirectory {
        std::uint16_t sectorSize = 0;
        bool useUCS2Names = false;
    };
    ShownDirectory shownDirectory() const;

    DiskSession& session_;
    ISOFinderModel& isoFinder_;
    ISOFinderHost& host_;
    ISOFinderView* view_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kx
