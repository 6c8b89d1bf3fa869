/*
 * Maps each primary folder's extent to its present place in both trees, by walking the image from
 * the primary root with the Joliet root beside it. A folder is paired with the Joliet folder of
 * the same name under its paired parent, and has no mirror when there is no single match. read()
 * does all the image access; follow() is a lookup by extent that first translates the old root's
 * extent to the new one.
 */
#include "session/ISORetrofitLayout.h"

#include "disk/SectorSource.h"
#include "filesystems/iso9660/ISO9660ImageEditor.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "foundation/ByteReaders.h"

#include <set>
#include <utility>
#include <vector>

namespace kx {
namespace {

// The root directory record starts at byte 156 of a descriptor; its extent lies 2 bytes in and its
// data size 10 bytes in.
constexpr std::uint64_t kRootExtentField = 158;
constexpr std::uint64_t kRootDataSizeField = 166;
constexpr std::int64_t kDescriptorBytes = 2048;
// A hostile image may hold any number of folders, or folders that lead back
// to their ancestors: the walk stops at these.
constexpr std::size_t kMaxFolders = 65536;

// The one folder of this name in a listing; nothing when none or several.
std::optional<ISO9660DirectoryEntry> onlyFolderNamed(const std::vector<ISO9660DirectoryEntry>& entries,
                                                     const std::string& name) {
    std::optional<ISO9660DirectoryEntry> found;
    for (const auto& entry : entries) {
        if (!entry.isDirectory || entry.name != name) continue;
        // Two folders of one name cannot be told apart, and picking one could pair a folder with
        // the wrong Joliet copy.
        if (found) return std::nullopt;
        found = entry;
    }
    return found;
}

} // namespace

std::optional<ISORetrofitLayout> ISORetrofitLayout::read(SectorSource& image, std::uint32_t oldPrimaryRoot,
                                                         std::uint16_t sectorSize) {
    const auto primary = readISO9660PrimaryVolumeDescriptor(image);
    if (!primary) return std::nullopt;
    ISORetrofitLayout layout;
    layout.oldPrimaryRoot_ = oldPrimaryRoot;
    layout.primaryRoot_ = primary->rootEntryFirstDataSector;
    ISO9660EditedDirectory root{{layout.primaryRoot_, primary->rootEntrySizeOfData, false,
                                 ISOParentLocation::root(iso9660PrimaryRootRecordOffset)},
                                std::nullopt};
    if (const auto joliet = scanISO9660VolumeDescriptorSet(image)) {
        // After a short read the root keeps no mirror, and so no folder below it gets one.
        const Bytes descriptor = image.read(*joliet, kDescriptorBytes);
        if (descriptor.size() == static_cast<std::size_t>(kDescriptorBytes))
            root.mirror = ISODirectorySide{readUInt32LE(descriptor, kRootExtentField),
                                           readUInt32LE(descriptor, kRootDataSizeField), true,
                                           ISOParentLocation::root(*joliet + kRootExtentField)};
    }
    // Both trees side by side, breadth first; the Joliet copy of a folder
    // has the folder's name.
    std::vector<ISO9660EditedDirectory> pending{root};
    // The root counts as seen from the start, so an entry that leads back to it is not walked
    // again.
    std::set<std::uint32_t> seen{root.shown.extentLBA};
    while (!pending.empty() && layout.directories_.size() < kMaxFolders) {
        // Copied, since pop_back destroys the element. The folder found last is taken first.
        const ISO9660EditedDirectory folder = pending.back();
        pending.pop_back();
        layout.directories_[folder.shown.extentLBA] = folder;
        const auto& shown = folder.shown;
        const auto primaryEntries =
            readISO9660Directory(image, shown.extentLBA, shown.dataSize, sectorSize, 0, false);
        std::vector<ISO9660DirectoryEntry> jolietEntries;
        if (folder.mirror)
            jolietEntries = readISO9660Directory(image, folder.mirror->extentLBA, folder.mirror->dataSize, sectorSize,
                                                 0, true);
        for (const auto& entry : primaryEntries) {
            // Extents are marked when queued, not when visited, so none is queued twice and a loop
            // from A to B and back to A ends here. The first entry that leads to an extent fixes
            // its recorded parent.
            if (!entry.isDirectory || !seen.insert(entry.extentLBA).second) continue;
            ISO9660EditedDirectory child{{entry.extentLBA, entry.dataSize, false,
                                          ISOParentLocation::directory(shown.extentLBA, shown.dataSize)},
                                         std::nullopt};
            // A child left without a mirror passes that on: no Joliet listing is read for it, so
            // its subfolders find no match.
            if (folder.mirror)
                if (const auto copy = onlyFolderNamed(jolietEntries, entry.name))
                    child.mirror = ISODirectorySide{
                        copy->extentLBA, copy->dataSize, true,
                        ISOParentLocation::directory(folder.mirror->extentLBA, folder.mirror->dataSize)};
            pending.push_back(std::move(child));
        }
    }
    return layout;
}

std::optional<ISO9660EditedDirectory> ISORetrofitLayout::follow(const ISO9660EditedDirectory& before) const {
    // The map is keyed by primary extents, so a directory shown from the Joliet tree cannot be
    // looked up.
    if (before.shown.useUCS2Names) return std::nullopt;
    // If the root moved from extent 20 to 900, a directory opened at 20 is looked up at 900, while
    // one at 35 is still looked up at 35.
    const std::uint32_t extent = before.shown.extentLBA == oldPrimaryRoot_ ? primaryRoot_ : before.shown.extentLBA;
    const auto found = directories_.find(extent);
    if (found == directories_.end()) return std::nullopt;
    return found->second;
}

} // namespace kx
