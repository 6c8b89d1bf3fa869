/*
 * Reads a container's superblock, moves on to its newest checkpoint and finds the volumes it
 * names. read() parses block 0, then newestCheckpoint() searches the descriptor area for a valid
 * copy with a higher transaction ID. resolveVolumes() looks the volume IDs up in the object map at
 * the transaction ID of the record it is called on, so it should be called on the result of read()
 * to see the latest state. Damage is reported as findings while the work goes on with what could
 * be read.
 */
#include "filesystems/apfs/APFSContainerSuperblock.h"

#include "foundation/ByteReaders.h"
#include "filesystems/apfs/APFSNodeCache.h"
#include "filesystems/apfs/APFSObject.h"
#include "filesystems/apfs/APFSObjectMap.h"
#include "foundation/CheckedMath.h"

#include <algorithm>

namespace kx {
namespace {

using Kind = APFSReadDiagnostic::Kind;
using Structure = APFSReadDiagnostic::Structure;

// Descriptor areas hold a few hundred blocks; reading stops after this many
// bytes, which only a damaged or crafted superblock asks for.
constexpr std::uint64_t kMaximumDescriptorAreaBytes = 32ull << 20;
// Block 0 is read in this size first; its block size field tells the rest.
constexpr std::int64_t kFirstReadBytes = 4096;
constexpr int kSuperblockAttempts = 5;

} // namespace

std::optional<APFSContainerSuperblock> APFSContainerSuperblock::parse(ByteView b) {
    // The slot table below ends at 184 + 100 * 8 = 984, so this check covers every read in the
    // function.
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
        // Empty slots are dropped, so an index into fileSystemOIDs is not a slot number: slots 7,
        // 0, 9 become the list 7, 9.
        if (oid != 0) s.fileSystemOIDs.push_back(oid);
    }
    return s;
}

std::optional<APFSContainerSuperblock> APFSContainerSuperblock::read(SectorSource& source, std::uint64_t containerOffset,
                                                                     APFSFindingList* findings) {
    auto first = readAPFSObjectVerified(source, containerOffset, kFirstReadBytes, kSuperblockAttempts);
    if (!first) return std::nullopt;
    auto superblock = parse(*first);
    if (!superblock) return std::nullopt;
    // The checksum covers the whole block, which may be larger than the first read.
    Bytes block = std::move(*first);
    std::int64_t size = superblock->blockSize;
    // A block size up to 4096 needs no second read. One above the maximum, or a failed second
    // read, leaves the first bytes in use for the checksum.
    if (size > kFirstReadBytes && size <= kAPFSMaximumBlockSize) {
        if (auto whole = readAPFSObjectVerified(source, containerOffset, size, kSuperblockAttempts))
            block = std::move(*whole);
    }
    superblock->headerChecksum = readUInt64LE(block, 0);
    if (findings && !verifyAPFSObjectChecksum(block))
        findings->add({Kind::badChecksum, Structure::containerSuperblock, 0, containerOffset, 0});
    return superblock->newestCheckpoint(source, containerOffset, findings);
}

APFSContainerSuperblock APFSContainerSuperblock::newestCheckpoint(SectorSource& source, std::uint64_t containerOffset,
                                                                  APFSFindingList* findings) const {
    std::uint64_t count = checkpointDescriptorBlocks;
    // A count of at most 99999 times a 32-bit block size also keeps the product below from
    // overflowing 64 bits.
    if (count == 0 || count > 99999 || blockSize == 0 || blockSize > std::uint64_t{kAPFSMaximumBlockSize}) return *this;
    // An area that does not lie wholly in the source is no area.
    auto areaOffset = apfsBlockOffset(containerOffset, checkpointDescriptorBase, blockSize);
    if (!areaOffset || !rangeFits(*areaOffset, count * blockSize, source.totalByteCount())) return *this;
    // With blocks of 4096 bytes the bound is 8192 blocks: a count of 10000 reads 8192 of them and
    // adds the areaCapped finding.
    std::uint64_t readable = std::min<std::uint64_t>(count, kMaximumDescriptorAreaBytes / blockSize);
    if (readable < count && findings)
        findings->add({Kind::areaCapped, Structure::checkpointDescriptorArea, checkpointDescriptorBase, *areaOffset, 0});

    APFSContainerSuperblock best = *this;
    for (std::uint64_t i = 0; i < readable; ++i) {
        auto offset = *areaOffset + i * blockSize;
        auto block = source.read(offset, blockSize);
        // A short read gives up the search as a whole: this record is returned, even when best
        // already holds a newer copy.
        if (block.size() != blockSize) return *this;
        // The low 16 bits are the object type, and 1 is a container superblock. Testing it before
        // the checksum keeps the area's other blocks from adding findings.
        if ((readUInt32LE(block, 24) & 0xFFFF) != 1) continue;
        if (!verifyAPFSObjectChecksum(block)) {
            if (findings) findings->add({Kind::badChecksum, Structure::checkpointDescriptorArea, checkpointDescriptorBase + i, offset, 0});
            continue;
        }
        auto copy = parse(block);
        if (!copy) continue;
        copy->headerChecksum = readUInt64LE(block, 0);
        // The comparison is strict, so on equal transaction IDs the record found first stays,
        // beginning with this one.
        if (copy->transactionID > best.transactionID) best = *copy;
    }
    return best;
}

std::vector<APFSContainerSuperblock::ResolvedVolume> APFSContainerSuperblock::resolveVolumes(SectorSource& source,
                                                                                             std::uint64_t containerOffset,
                                                                                             APFSFindingList* findings) const {
    std::vector<ResolvedVolume> volumes;
    if (blockSize == 0 || blockSize > std::uint64_t{kAPFSMaximumBlockSize}) return volumes;
    auto map = APFSObjectMap::readAt(source, containerOffset, static_cast<int>(blockSize), objectMapOID, 5, findings,
                                     Structure::containerObjectMap);
    if (!map) return volumes;
    // One cache for every volume: a mapping node whose checksum fails costs
    // its retries once, not once per volume.
    APFSNodeCache nodes(source, containerOffset, static_cast<int>(blockSize));
    for (auto oid : fileSystemOIDs) {
        // Resolving at this record's own transaction ID gives the volumes as of this checkpoint.
        auto mapping = map->resolve(oid, transactionID, nodes, 2, findings, Structure::containerObjectMap);
        if (mapping) {
            volumes.push_back({oid, mapping->physicalAddress});
        } else if (findings) {
            // The finding points at the map's tree, where the mapping was sought, and carries the
            // ID that has none. An offset that cannot be computed is given as 0.
            findings->add({Kind::unresolvedObject, Structure::containerObjectMap, map->treeBlock,
                           apfsBlockOffset(containerOffset, map->treeBlock, blockSize).value_or(0), oid});
        }
    }
    return volumes;
}

} // namespace kx
