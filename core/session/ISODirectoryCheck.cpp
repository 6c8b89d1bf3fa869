#include "session/ISODirectoryCheck.h"

#include "disk/SectorSource.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "foundation/ByteReaders.h"

#include <algorithm>

namespace kx {
namespace {

// Where the root directory record's extent field sits in a volume
// descriptor, and the descriptor types that hold one.
constexpr std::uint64_t kRootExtentField = 158;
constexpr std::uint64_t kRootDataSizeField = 166;
constexpr std::uint8_t kPrimaryDescriptorType = 1;
constexpr std::uint8_t kSupplementaryDescriptorType = 2;
constexpr std::int64_t kDescriptorBytes = 2048;

bool rootRecordNames(SectorSource& image, const ISODirectorySide& side) {
    const std::uint64_t field = side.parent.rootRecordByteOffset;
    if (field < kRootExtentField) return false;
    const std::uint64_t descriptorOffset = field - kRootExtentField;
    const Bytes descriptor = image.read(descriptorOffset, kDescriptorBytes);
    if (descriptor.size() != static_cast<std::size_t>(kDescriptorBytes)) return false;
    // A terminator (or anything else) in the descriptor's place holds no root.
    static constexpr std::uint8_t kStandardIdentifier[] = {'C', 'D', '0', '0', '1'};
    if (!std::equal(std::begin(kStandardIdentifier), std::end(kStandardIdentifier), descriptor.begin() + 1))
        return false;
    if (descriptor[0] != kPrimaryDescriptorType && descriptor[0] != kSupplementaryDescriptorType) return false;
    return readUInt32LE(descriptor, kRootExtentField) == side.extentLBA &&
           readUInt32LE(descriptor, kRootDataSizeField) == side.dataSize;
}

bool parentListsFolder(SectorSource& image, const ISODirectorySide& side, std::uint16_t sectorSize) {
    const auto& parent = side.parent;
    const auto entries =
        readISO9660Directory(image, parent.extentLBA, parent.dataSize, sectorSize, 0, side.useUCS2Names);
    return std::any_of(entries.begin(), entries.end(), [&](const ISO9660DirectoryEntry& entry) {
        return entry.isDirectory && entry.extentLBA == side.extentLBA && entry.dataSize == side.dataSize;
    });
}

} // namespace

bool ISODirectoryCheck::isReachable(SectorSource& image, const ISODirectorySide& side, std::uint16_t sectorSize) {
    return side.parent.kind == ISOParentLocation::Kind::root ? rootRecordNames(image, side)
                                                             : parentListsFolder(image, side, sectorSize);
}

bool ISODirectoryCheck::isReachable(SectorSource& image, const ISO9660EditedDirectory& directory,
                                    std::uint16_t sectorSize) {
    return isReachable(image, directory.shown, sectorSize) &&
           (!directory.mirror || isReachable(image, *directory.mirror, sectorSize));
}

} // namespace kx
