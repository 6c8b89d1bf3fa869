#include "filesystems/apfs/APFSContainerSuperblock.h"

#include "foundation/ByteReaders.h"
#include "filesystems/apfs/APFSObject.h"
#include "filesystems/apfs/APFSObjectMap.h"
#include "foundation/CheckedMath.h"

namespace kx {
namespace {

// The descriptor area is read in one piece; a size beyond this comes only
// from a damaged or crafted superblock.
constexpr std::uint64_t kMaximumDescriptorAreaBytes = 512ull << 20;

} // namespace

std::optional<APFSContainerSuperblock> APFSContainerSuperblock::parse(ByteView b) {
    if (b.size() < 984) return std::nullopt;
    if (!(b[32] == 'N' && b[33] == 'X' && b[34] == 'S' && b[35] == 'B')) return std::nullopt;
    APFSContainerSuperblock s;
    s.transactionID = readUInt64LE(b, 16);
    s.blockSize = readUInt32LE(b, 36);
    s.blockCount = readUInt64LE(b, 40);
    s.features = readUInt64LE(b, 48);
    s.readOnlyCompatibleFeatures = readUInt64LE(b, 56);
    s.incompatibleFeatures = readUInt64LE(b, 64);
    s.uuid = readUUIDString(b, 72);
    s.nextObjectID = readUInt64LE(b, 88);
    s.nextTransactionID = readUInt64LE(b, 96);
    s.checkpointDescriptorBlocks = readUInt32LE(b, 104);
    s.checkpointDataBlocks = readUInt32LE(b, 108);
    s.checkpointDescriptorBase = readUInt64LE(b, 112);
    s.checkpointDataBase = readUInt64LE(b, 120);
    s.objectMapOID = readUInt64LE(b, 160);
    for (int slot = 0; slot < 100; ++slot) {
        auto oid = readUInt64LE(b, 184 + 8 * slot);
        if (oid != 0) s.fileSystemOIDs.push_back(oid);
    }
    return s;
}

APFSContainerSuperblock APFSContainerSuperblock::newestCheckpoint(SectorSource& source, std::uint64_t containerOffset) const {
    std::uint64_t count = checkpointDescriptorBlocks;
    if (count == 0 || count > 99999 || blockSize == 0) return *this;
    auto areaBytes = count * blockSize;
    if (areaBytes > kMaximumDescriptorAreaBytes) return *this;
    auto offset = apfsBlockOffset(containerOffset, checkpointDescriptorBase, blockSize);
    if (!offset) return *this;
    auto area = source.read(*offset, static_cast<std::int64_t>(areaBytes));
    if (area.size() != areaBytes) return *this;

    APFSContainerSuperblock best = *this;
    for (std::uint64_t i = 0; i < count; ++i) {
        ByteView block(area.data() + i * blockSize, blockSize);
        if ((readUInt32LE(block, 24) & 0xFFFF) != 1) continue;
        if (!verifyAPFSObjectChecksum(block)) continue;
        auto copy = parse(block);
        if (!copy) continue;
        copy->headerChecksum = readUInt64LE(block, 0);
        if (copy->transactionID > best.transactionID) best = *copy;
    }
    return best;
}

std::vector<APFSContainerSuperblock::ResolvedVolume> APFSContainerSuperblock::resolveVolumes(SectorSource& source,
                                                                                             std::uint64_t containerOffset) const {
    std::vector<ResolvedVolume> volumes;
    auto map = APFSObjectMap::readAt(source, containerOffset, blockSize, objectMapOID, 5);
    if (!map) return volumes;
    for (auto oid : fileSystemOIDs) {
        auto mapping = map->resolve(oid, transactionID, source, containerOffset, blockSize, 2);
        if (mapping) volumes.push_back({oid, mapping->physicalAddress});
    }
    return volumes;
}

} // namespace kx
