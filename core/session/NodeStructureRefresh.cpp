#include "session/NodeStructureRefresh.h"

#include "foundation/ByteReaders.h"
#include "partitions/GPTPartitionTree.h"

#include <algorithm>

namespace kx {
namespace {

// ISO 9660 volume descriptors and APFS superblocks are read in this size.
constexpr std::int64_t kDescriptorReadBytes = 2048;

struct Rereader {
    SectorSource& source;
    const DiskPartitionNode& node;

    using Result = std::optional<DiskPartitionNodeKind>;

    Bytes firstSector() const { return source.readSector(node.startSector); }
    Bytes descriptorBytes() const { return source.read(node.startByteOffset, kDescriptorReadBytes); }

    Result operator()(const DiskPartitionNodeKind::MasterBootRecordSector&) const {
        return DiskPartitionNodeKind{DiskPartitionNodeKind::MasterBootRecordSector{MasterBootRecord::parse(firstSector())}};
    }
    Result operator()(const DiskPartitionNodeKind::ExtendedBootRecordSector& old) const {
        DiskPartitionNodeKind::ExtendedBootRecordSector fresh = old;
        fresh.record = MasterBootRecord::parse(firstSector());
        return DiskPartitionNodeKind{std::move(fresh)};
    }
    Result operator()(const DiskPartitionNodeKind::GPTHeaderSector& old) const {
        DiskPartitionNodeKind::GPTHeaderSector fresh;
        fresh.damagedPrimaryLBA = old.damagedPrimaryLBA;
        fresh.header = GPTHeader::parse(firstSector());
        // Count and size come from the disk: capped like the first analysis,
        // so a hostile header cannot make us read gigabytes.
        const std::int64_t entrySize =
            fresh.header.partitionEntrySize == 0 ? GPTPartitionEntry::kStandardSize : fresh.header.partitionEntrySize;
        const std::int64_t count = gptReadableEntryCount(fresh.header);
        const std::int64_t sectorSize = std::max(1, source.sectorSize());
        const std::int64_t sectors = std::max<std::int64_t>(1, (count * entrySize + sectorSize - 1) / sectorSize);
        const Bytes array = source.readSectors(fresh.header.partitionEntriesStartLBA, sectors);
        fresh.entries = GPTPartitionEntry::parseTable(array, entrySize, count);
        return DiskPartitionNodeKind{std::move(fresh)};
    }
    Result operator()(const DiskPartitionNodeKind::ISO9660&) const {
        return DiskPartitionNodeKind{
            DiskPartitionNodeKind::ISO9660{ISO9660PrimaryVolumeDescriptor::parse(descriptorBytes(), false)}};
    }
    Result operator()(const DiskPartitionNodeKind::ISO9660Joliet& old) const {
        return DiskPartitionNodeKind{DiskPartitionNodeKind::ISO9660Joliet{
            ISO9660PrimaryVolumeDescriptor::parse(descriptorBytes(), true), old.primary}};
    }
    Result operator()(const DiskPartitionNodeKind::Executable&) const { return std::nullopt; }
    Result operator()(const DiskPartitionNodeKind::Volume& old) const {
        DiskPartitionNodeKind::Volume fresh = old;
        switch (old.fsType) {
        case DiskFileSystemType::fat12:
        case DiskFileSystemType::fat16:
        case DiskFileSystemType::fat32:
            fresh.fat = FATBootRecord::parse(firstSector(), old.fsType == DiskFileSystemType::fat32);
            break;
        case DiskFileSystemType::exFAT:
            fresh.exFAT = ExFATBootRecord::parse(firstSector());
            break;
        case DiskFileSystemType::ntfs:
            fresh.ntfs = NTFSBootRecord::parse(firstSector());
            break;
        case DiskFileSystemType::apfs: {
            const Bytes block = descriptorBytes();
            if (auto container = APFSContainerSuperblock::parse(block)) {
                container->headerChecksum = readUInt64LE(block, 0);
                fresh.apfsContainer = std::move(container);
            }
            break;
        }
        default:
            return std::nullopt;
        }
        return DiskPartitionNodeKind{std::move(fresh)};
    }
    Result operator()(const DiskPartitionNodeKind::APFSVolume& old) const {
        const Bytes block = descriptorBytes();
        auto volume = APFSVolumeSuperblock::parse(block);
        if (!volume) return std::nullopt;
        volume->headerChecksum = readUInt64LE(block, 0);
        return DiskPartitionNodeKind{DiskPartitionNodeKind::APFSVolume{std::move(*volume), old.containerOffset}};
    }
};

} // namespace

std::optional<DiskPartitionNodeKind> rereadNodeKind(SectorSource& source, const DiskPartitionNode& node) {
    return std::visit(Rereader{source, node}, node.kind.value);
}

} // namespace kx
