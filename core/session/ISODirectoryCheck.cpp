#include "session/ISODirectoryCheck.h"

#include "disk/SectorSource.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "foundation/ByteReaders.h"

#include <algorithm>
#include <deque>
#include <set>
#include <utility>

namespace kx {
namespace {

// Where the root directory record's extent field sits in a volume
// descriptor, and the descriptor types that hold one.
constexpr std::uint64_t kRootExtentField = 158;
constexpr std::uint64_t kRootDataSizeField = 166;
constexpr std::uint8_t kPrimaryDescriptorType = 1;
constexpr std::uint8_t kSupplementaryDescriptorType = 2;
constexpr std::int64_t kDescriptorBytes = 2048;
// A hostile image may hold any number of folders, or folders that lead back
// to their ancestors: the walk stops after this many and says so.
constexpr std::size_t kMaxFoldersWalked = 65536;

using Extent = std::pair<std::uint32_t, std::uint32_t>;  // LBA, data length

// The root extent a descriptor's root record names; nothing when the bytes
// there are no primary or supplementary descriptor.
std::optional<Extent> rootOfDescriptor(SectorSource& image, std::uint64_t descriptorOffset) {
    const Bytes descriptor = image.read(descriptorOffset, kDescriptorBytes);
    if (descriptor.size() != static_cast<std::size_t>(kDescriptorBytes)) return std::nullopt;
    // A terminator (or anything else) in the descriptor's place holds no root.
    static constexpr std::uint8_t kStandardIdentifier[] = {'C', 'D', '0', '0', '1'};
    if (!std::equal(std::begin(kStandardIdentifier), std::end(kStandardIdentifier), descriptor.begin() + 1))
        return std::nullopt;
    if (descriptor[0] != kPrimaryDescriptorType && descriptor[0] != kSupplementaryDescriptorType) return std::nullopt;
    return Extent{readUInt32LE(descriptor, kRootExtentField), readUInt32LE(descriptor, kRootDataSizeField)};
}

using Reach = ISODirectoryCheck::Reach;

Reach rootRecordNames(SectorSource& image, const ISODirectorySide& side) {
    const std::uint64_t field = side.parent.rootRecordByteOffset;
    if (field < kRootExtentField) return Reach::gone;
    return rootOfDescriptor(image, field - kRootExtentField) == Extent{side.extentLBA, side.dataSize} ? Reach::reachable
                                                                                                       : Reach::gone;
}

// The current root of the tree the side belongs to, by its naming.
std::optional<Extent> currentTreeRoot(SectorSource& image, bool useUCS2Names) {
    const auto descriptor =
        useUCS2Names ? scanISO9660VolumeDescriptorSet(image) : iso9660FindPrimaryDescriptorOffset(image);
    if (!descriptor) return std::nullopt;
    return rootOfDescriptor(image, *descriptor);
}

// Breadth first from the tree's root through folder records, each link
// matched on extent and length, until the parent is met; the parent must
// then name the folder.
Reach chainFromRootReaches(SectorSource& image, const ISODirectorySide& side, std::uint16_t sectorSize) {
    const auto root = currentTreeRoot(image, side.useUCS2Names);
    if (!root) return Reach::gone;
    const Extent parent{side.parent.extentLBA, side.parent.dataSize};
    const Extent folder{side.extentLBA, side.dataSize};
    std::deque<Extent> pending{*root};
    std::set<Extent> seen{*root};
    while (!pending.empty()) {
        if (seen.size() > kMaxFoldersWalked) return Reach::tooManyFolders;
        const Extent directory = pending.front();
        pending.pop_front();
        const auto entries =
            readISO9660Directory(image, directory.first, directory.second, sectorSize, 0, side.useUCS2Names);
        for (const auto& entry : entries) {
            if (!entry.isDirectory) continue;
            const Extent child{entry.extentLBA, entry.dataSize};
            if (directory == parent && child == folder) return Reach::reachable;
            if (seen.insert(child).second) pending.push_back(child);
        }
    }
    return Reach::gone;
}

} // namespace

Reach ISODirectoryCheck::reach(SectorSource& image, const ISODirectorySide& side, std::uint16_t sectorSize) {
    return side.parent.kind == ISOParentLocation::Kind::root ? rootRecordNames(image, side)
                                                             : chainFromRootReaches(image, side, sectorSize);
}

Reach ISODirectoryCheck::reach(SectorSource& image, const ISO9660EditedDirectory& directory,
                               std::uint16_t sectorSize) {
    const Reach shown = reach(image, directory.shown, sectorSize);
    if (shown != Reach::reachable || !directory.mirror) return shown;
    return reach(image, *directory.mirror, sectorSize);
}

std::optional<std::string> ISODirectoryCheck::refusalKey(Reach reach) {
    switch (reach) {
    case Reach::reachable: return std::nullopt;
    case Reach::gone: return "iso_write_stale_directory";
    case Reach::tooManyFolders: return "iso_write_too_many_folders";
    }
    return std::nullopt;
}

} // namespace kx
