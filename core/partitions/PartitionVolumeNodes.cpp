/*
 * Builds the tree node of a partition from its first bytes: it detects the file system, parses the
 * matching boot record and stores the result in the node. makeVolumeNode runs these steps; for an
 * APFS container it goes on to the newest checkpoint and has apfsVolumeNodes add the volumes as
 * children, each with what apfsObjectMapFindings reports about it. makeAPFSVolumeNode covers a
 * volume superblock that is read by itself. Sector numbers become byte offsets through
 * sectorByteOffset, and one that does not fit is replaced by an offset no source reaches.
 */
#include "partitions/PartitionVolumeNodes.h"

#include "filesystems/apfs/APFSNodeCache.h"
#include "filesystems/apfs/APFSObject.h"
#include "filesystems/apfs/APFSObjectMap.h"
#include "filesystems/apfs/APFSVolumeSuperblock.h"
#include "filesystems/fat/FATVolumeLabelEntry.h"
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kx {

namespace {

constexpr const char* kUnnamedAPFSVolumeTitle = "APFS-Volume";
constexpr std::int64_t kFreeStandingAPFSVolumeBytes = 4096;
constexpr int kAPFSVolumeReadAttempts = 2;

// An offset that does not fit lies past every source, so reads there fail.
constexpr std::uint64_t kUnreachableOffset = std::numeric_limits<std::uint64_t>::max();

DiskPartitionNode apfsVolumeNode(APFSVolumeSuperblock volume, std::uint64_t byteOffset, std::uint64_t containerOffset,
                                 std::uint64_t startSector, std::uint64_t sectorCount) {
    DiskPartitionNode node;
    // Taken before volume is moved into the kind below, which would leave the name empty or
    // unspecified.
    node.title = apfsVolumeNodeTitle(volume);
    node.startSector = startSector;
    node.sectorCount = sectorCount;
    node.kind.value = DiskPartitionNodeKind::APFSVolume{std::move(volume), containerOffset};
    node.startByteOffset = byteOffset;
    return node;
}

// What the volume's object map holds against it: a map that cannot be read
// or whose checksum is wrong, or that does not map the catalog's root. Such
// a volume lists nothing, or lists from a block that may be damaged.
std::vector<LocatedDiagnostic> apfsObjectMapFindings(const APFSVolumeSuperblock& volume, SectorSource& source,
                                                     std::uint64_t containerOffset, int blockSize) {
    // An impossible block size gives no findings, which here means that the map was not looked at.
    if (blockSize <= 0 || blockSize > kAPFSMaximumBlockSize) return {};
    APFSFindingList met;
    const auto map = APFSObjectMap::read(source, containerOffset, blockSize, volume, &met);
    // A physical tree is addressed by its block number and needs no map; otherwise the root's
    // object identifier has to resolve through the map, or the catalog cannot be reached.
    if (map && !apfsTreeTypeIsPhysical(volume.rootTreeType)) {
        APFSNodeCache nodes(source, containerOffset, blockSize);
        // A rootToXID other than 0 takes the place of the volume's own transaction in the lookup.
        const std::uint64_t xid = volume.rootToXID != 0 ? volume.rootToXID : volume.transactionID;
        if (!map->resolve(volume.rootTreeOID, xid, nodes, 1, &met))
            met.add({APFSReadDiagnostic::Kind::unresolvedObject, APFSReadDiagnostic::Structure::volumeObjectMap,
                     map->treeBlock, apfsBlockOffset(containerOffset, map->treeBlock, blockSize).value_or(0),
                     volume.rootTreeOID});
    }
    // Findings met while reading the map are passed on even when no map came back.
    std::vector<LocatedDiagnostic> findings;
    for (const auto& finding : met.items()) findings.push_back(locatedDiagnostic(finding));
    return findings;
}

// The volumes of a container found at containerOffset, in the container's order.
std::vector<DiskPartitionNode> apfsVolumeNodes(const APFSContainerSuperblock& container, std::uint64_t containerOffset,
                                               SectorSource& source, std::int64_t sectorSize) {
    std::vector<DiskPartitionNode> nodes;
    const std::int64_t blockSize = container.blockSize;
    // A block of 4096 bytes takes 8 sectors of 512. A block smaller than a sector would give 0, so
    // at least 1 is used. The division needs a sectorSize above 0, which makeVolumeNode ensures.
    const std::uint64_t blockSectors = std::max<std::uint64_t>(static_cast<std::uint64_t>(blockSize / sectorSize), 1);
    for (const auto& resolved : container.resolveVolumes(source, containerOffset)) {
        auto offset = apfsBlockOffset(containerOffset, resolved.physicalBlock, blockSize);
        // A volume that cannot be located, read or parsed is left out and the loop goes on, so one
        // damaged volume does not hide the others and the list may be shorter than the
        // container's.
        if (!offset) continue;
        auto block = readAPFSObjectVerified(source, *offset, blockSize, kAPFSVolumeReadAttempts);
        if (!block) continue;
        auto volume = APFSVolumeSuperblock::parse(*block);
        if (!volume) continue;
        // An APFS object starts with its 8-byte checksum; the value is kept as stored on the disk.
        volume->headerChecksum = readUInt64LE(*block, 0);
        // Has to run before the next statement, which moves the volume away.
        auto findings = apfsObjectMapFindings(*volume, source, containerOffset, static_cast<int>(blockSize));
        nodes.push_back(apfsVolumeNode(std::move(*volume), *offset, containerOffset,
                                       *offset / static_cast<std::uint64_t>(sectorSize), blockSectors));
        nodes.back().diagnostics = std::move(findings);
    }
    return nodes;
}

} // namespace

std::string volumeNodeTitle(std::string name, DiskFileSystemType fsType) {
    if (fsType != DiskFileSystemType::unknown) name += " (" + displayName(fsType) + ")";
    return name;
}

std::string apfsVolumeNodeTitle(const APFSVolumeSuperblock& volume) {
    return volume.volumeName.empty() ? std::string(kUnnamedAPFSVolumeTitle) : volume.volumeName;
}

std::int64_t volumeProbeSectorCount(std::int64_t sectorSize) {
    if (sectorSize < 1) return 1;
    // Rounds up so that the sectors cover all of kVolumeProbeBytes; a sector larger than that
    // still gives 1.
    return std::max<std::int64_t>((kVolumeProbeBytes + sectorSize - 1) / sectorSize, 1);
}

Bytes readVolumeProbe(SectorSource& source, std::uint64_t startSector, std::int64_t sectorSize) {
    return source.readSectors(startSector, volumeProbeSectorCount(sectorSize));
}

ByteView probeFirstSector(ByteView probe, std::int64_t sectorSize) {
    // Limited to the probe's own length, since a failed or short read may hold less than one
    // sector; an empty probe gives an empty view.
    return probe.first(std::min<std::size_t>(probe.size(), static_cast<std::size_t>(std::max<std::int64_t>(sectorSize, 1))));
}

std::optional<std::uint64_t> sectorByteOffset(std::uint64_t sector, std::int64_t sectorSize) {
    if (sectorSize < 1) return std::nullopt;
    // No value comes back when the product leaves 64 bits: sector 2^55 times 512 is 2^64, one more
    // than fits.
    return checkedMul(sector, static_cast<std::uint64_t>(sectorSize));
}

DiskPartitionNode makeVolumeNode(std::string title, std::uint64_t startSector, std::uint64_t sectorCount,
                                 std::optional<MBRPartitionEntry> mbrEntry, std::optional<GPTPartitionEntry> gptEntry,
                                 std::optional<std::int64_t> partitionIndex, SectorSource& source,
                                 std::int64_t sectorSize, std::optional<DiskFileSystemType> forcedType) {
    // Raised to at least 1 because apfsVolumeNodes divides by it.
    sectorSize = std::max<std::int64_t>(sectorSize, 1);
    const std::uint64_t startByteOffset = sectorByteOffset(startSector, sectorSize).value_or(kUnreachableOffset);
    // A failed read is an empty probe: every test below then sees no bytes,
    // never a sector of zeros.
    const Bytes probe = readVolumeProbe(source, startSector, sectorSize);
    // Both views point into probe, which must therefore outlive their use in the switch below.
    const ByteView leading(probe);
    const ByteView firstSector = probeFirstSector(leading, sectorSize);

    DiskPartitionNodeKind::Volume volume;
    // A forced type is taken without a look at the bytes, so the parsers below may meet data of
    // another kind.
    volume.fsType = forcedType ? *forcedType : detectVolumeFileSystemType(firstSector, leading);
    volume.mbrEntry = std::move(mbrEntry);
    volume.gptEntry = std::move(gptEntry);

    // Stays unset unless an APFS container is parsed; a container whose volumes all fail gets an
    // empty list instead.
    std::optional<std::vector<DiskPartitionNode>> children;
    switch (volume.fsType) {
    case DiskFileSystemType::fat12:
    case DiskFileSystemType::fat16:
    case DiskFileSystemType::fat32: {
        // The flag is needed because the FAT32 boot record has a different layout after the fields
        // it shares with FAT12 and FAT16. The label slots lie in the root directory, so finding
        // them takes the parsed record and further reads.
        volume.fat = FATBootRecord::parse(firstSector, volume.fsType == DiskFileSystemType::fat32);
        volume.fatLabelSlots = fatRootLabelSlots(source, startByteOffset, *volume.fat, volume.fsType);
        break;
    }
    case DiskFileSystemType::exFAT: volume.exFAT = ExFATBootRecord::parse(firstSector); break;
    case DiskFileSystemType::ntfs: volume.ntfs = NTFSBootRecord::parse(firstSector); break;
    case DiskFileSystemType::apfs:
        // Parsed from the whole probe, as a container superblock is longer than a 512-byte sector.
        if (auto parsed = APFSContainerSuperblock::parse(leading)) {
            parsed->headerChecksum = readUInt64LE(leading, 0);
            volume.apfsContainer = parsed->newestCheckpoint(source, startByteOffset);
            // The volumes come from the newest checkpoint, since the superblock at the container's
            // start may be an older copy.
            children = apfsVolumeNodes(*volume.apfsContainer, startByteOffset, source, sectorSize);
        }
        break;
    case DiskFileSystemType::hfsPlus:
    case DiskFileSystemType::unknown: break;
    }
    DiskPartitionNode node;
    // fsType is read here, before volume is moved into the node.
    node.title = volumeNodeTitle(std::move(title), volume.fsType);
    node.startSector = startSector;
    node.sectorCount = sectorCount;
    node.kind.value = std::move(volume);
    node.children = std::move(children);
    node.startByteOffset = startByteOffset;
    node.partitionIndex = partitionIndex;
    return node;
}

std::optional<DiskPartitionNode> makeAPFSVolumeNode(std::uint64_t byteOffset, SectorSource& source) {
    const Bytes block = source.read(byteOffset, kFreeStandingAPFSVolumeBytes);
    auto volume = APFSVolumeSuperblock::parse(block);
    if (!volume) return std::nullopt;
    volume->headerChecksum = readUInt64LE(block, 0);
    // No container is known here, so the volume's own offset also serves as the container offset,
    // and the node gets start sector 0 and a count of 1. The object map is not checked, so the
    // node carries no diagnostics.
    return apfsVolumeNode(std::move(*volume), byteOffset, byteOffset, 0, 1);
}

} // namespace kx
