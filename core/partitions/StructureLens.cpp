/*
 * Turns a lens and a byte offset into nodes to show or a screen to open. applyStructureLens first
 * places the offset in a sector through LensPosition, then branches on the lens. Volume,
 * partition-table and single-record lenses end in DiskPartitionNode values; the MFT and FAT lenses
 * return a screen carrying a boot record, made up here or taken from the caller's FAT context.
 * Some lenses read from the start of the sector and others at the exact offset, so check which one
 * a case uses before changing it.
 */
#include "partitions/StructureLens.h"

#include "filesystems/iso9660/ISO9660Format.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "foundation/Localizer.h"
#include "partitions/GPTPartitionTree.h"
#include "partitions/MBRPartitionTree.h"
#include "partitions/PartitionVolumeNodes.h"

#include <algorithm>
#include <limits>

namespace kx {
namespace {

constexpr std::uint8_t kMediaFixedDisk = 0xF8;

// Where a lens at a byte offset stands: the sector that holds the offset
// and how many sectors follow it to the end of the source. The sector size
// comes from the caller and may be anything; below 2 it counts bytes.
struct LensPosition {
    // Stays 1 for a zero or negative sector size, so the divisions below cannot divide by zero and
    // a negative size is not cast to a huge one.
    std::uint64_t unit = 1;
    std::uint64_t startSector = 0;
    std::uint64_t volumeSectors = 1;

    // Offset 1000 with 512-byte sectors in a 4096-byte source gives startSector 1, 8 sectors in
    // total and volumeSectors 7, the sector at the offset included. A partial sector at the end of
    // the source is not counted.
    LensPosition(std::uint64_t offset, std::int64_t sectorSize, std::uint64_t totalBytes) {
        if (sectorSize >= 2) unit = static_cast<std::uint64_t>(sectorSize);
        startSector = offset / unit;
        const std::uint64_t totalSectors = totalBytes / unit;
        // Comparing before subtracting keeps the unsigned difference from wrapping; an offset at
        // or past the last whole sector still gets a length of one.
        volumeSectors = totalSectors > startSector ? totalSectors - startSector : 1;
    }
    // Never wraps: startSector × unit is at most the offset.
    std::uint64_t startByteOffset() const { return startSector * unit; }
};

// A GPT entry wins over an MBR one. With neither, the empty result lets the caller put in its own
// fallback title.
std::optional<std::string> entryTitle(const std::optional<MBRPartitionEntry>& mbr,
                                      const std::optional<GPTPartitionEntry>& gpt) {
    if (gpt) return gpt->name.empty() ? std::string("Partition") : gpt->name;
    if (mbr) return std::string("Partition");
    return std::nullopt;
}

// startByteOffset is passed apart from the position because some lenses keep the exact offset,
// which may lie inside the sector that startSector names.
DiskPartitionNode lensNode(std::string title, const LensPosition& at, std::uint64_t startByteOffset,
                           DiskPartitionNodeKind kind) {
    DiskPartitionNode node;
    node.title = std::move(title);
    node.startSector = at.startSector;
    node.sectorCount = 1;
    node.kind = std::move(kind);
    node.startByteOffset = startByteOffset;
    return node;
}

StructureLensNodes single(DiskPartitionNode node) { return {std::move(node), {}}; }

// Types that are not FAT, undefined among them, end up as FAT16, so a FAT screen has a width for
// its table entries whatever was forced.
DiskFileSystemType fatScreenType(ForcedFileSystemType type) {
    switch (type) {
    case ForcedFileSystemType::fat12: return DiskFileSystemType::fat12;
    case ForcedFileSystemType::fat32: return DiskFileSystemType::fat32;
    default: return DiskFileSystemType::fat16;
    }
}

// Parses the sector as an MBR and hangs the partitions it leads to below one node. The children
// and diagnostics are gathered first, because the record they are built from is moved into the
// node afterwards.
StructureLensNodes masterBootRecordNodes(SectorSource& source, const LensPosition& at, std::int64_t sectorSize) {
    MasterBootRecord record = MasterBootRecord::parse(source.read(at.startByteOffset(), static_cast<std::int64_t>(at.unit)));
    // One protective entry anywhere in the table is enough to follow the GPT instead of the MBR
    // entries.
    const bool protective = std::any_of(record.entries.begin(), record.entries.end(), [](const MBRPartitionEntry& e) {
        return e.typeByte == kMBRTypeGPTProtective;
    });
    std::vector<DiskPartitionNode> children;
    std::vector<LocatedDiagnostic> diagnostics;
    if (!protective) {
        children = mbrPartitionNodes(record, source, sectorSize, &diagnostics, at.startByteOffset());
    } else if (at.startSector < std::numeric_limits<std::uint64_t>::max()) {
        // The GPT header is looked for in the sector right after the record, relative to the lens
        // and not to the source. The check above keeps the + 1 from wrapping to sector 0.
        children = gptPartitionNodes(at.startSector + 1, source, sectorSize);
        if (children.empty()) diagnostics.push_back(gptHeaderMissingDiagnostic(at.startSector + 1, sectorSize));
    }
    // record is given away here; nothing below may read it.
    auto node = lensNode(protective ? "Master Boot Record (GPT Protective)" : "Master Boot Record", at,
                         at.startByteOffset(), {DiskPartitionNodeKind::MasterBootRecordSector{std::move(record)}});
    node.children = std::move(children);
    node.diagnostics = std::move(diagnostics);
    return single(std::move(node));
}

// Opens the first node of the GPT tree as the primary and passes the others on as siblings, in
// their order.
StructureLensNodes gptNodes(SectorSource& source, const LensPosition& at, std::int64_t sectorSize) {
    auto nodes = gptPartitionNodes(at.startSector, source, sectorSize);
    // The bytes are shown as a header all the same, saying that none is there;
    // an entry array cut short is said by the header node that was read.
    if (nodes.empty()) {
        GPTHeader header = GPTHeader::parse(source.read(at.startByteOffset(), static_cast<std::int64_t>(at.unit)));
        auto node = lensNode("GPT Header", at, at.startByteOffset(),
                             {DiskPartitionNodeKind::GPTHeaderSector{std::move(header), {}, std::nullopt}});
        node.diagnostics.push_back(gptHeaderMissingDiagnostic(at.startSector, sectorSize));
        return single(std::move(node));
    }
    StructureLensNodes result{std::move(nodes.front()), {}};
    // The list is not empty here, so begin() + 1 is valid; it skips the front node, which was
    // moved out on the line before.
    result.siblings.assign(std::make_move_iterator(nodes.begin() + 1), std::make_move_iterator(nodes.end()));
    return result;
}

ISO9660PrimaryVolumeDescriptor descriptorAt(SectorSource& source, std::uint64_t offset, bool joliet) {
    return ISO9660PrimaryVolumeDescriptor::parse(source.read(offset, iso9660DescriptorSize), joliet);
}

} // namespace

std::string_view titleKey(StructureLens lens) {
    switch (lens) {
    case StructureLens::undefined: return "structure_lens_undefined";
    case StructureLens::volumeBootRecord: return "structure_lens_volume_boot_record";
    case StructureLens::exFATMainBootRegion: return "structure_lens_exfat_main_boot_region";
    case StructureLens::apfsContainer: return "structure_lens_apfs_container";
    case StructureLens::apfsVolume: return "structure_lens_apfs_volume";
    case StructureLens::masterBootRecord: return "structure_lens_master_boot_record";
    case StructureLens::extendedBootRecord: return "structure_lens_extended_boot_record";
    case StructureLens::gptPartitionsTable: return "structure_lens_gpt_table";
    case StructureLens::gptPartitionEntries: return "structure_lens_gpt_entries";
    case StructureLens::masterFileTable: return "structure_lens_mft";
    case StructureLens::fatDirectoryTable: return "structure_lens_fat_directory";
    case StructureLens::fileAllocationTable: return "structure_lens_fat_table";
    case StructureLens::primaryVolumeDescriptor: return "structure_lens_iso9660_pvd";
    case StructureLens::jolietSupplementaryVolumeDescriptor: return "structure_lens_iso9660_joliet_svd";
    }
    // Reached just for a value outside the enumerators. The switch has no default, so compilers
    // that warn about unhandled enumerators can point out a newly added lens.
    return "structure_lens_undefined";
}

std::string_view titleKey(ForcedFileSystemType type) {
    switch (type) {
    case ForcedFileSystemType::undefined: return "structure_lens_fs_undefined";
    case ForcedFileSystemType::fat12: return "structure_lens_fs_fat12";
    case ForcedFileSystemType::fat16: return "structure_lens_fs_fat16";
    case ForcedFileSystemType::fat32: return "structure_lens_fs_fat32";
    case ForcedFileSystemType::exFAT: return "structure_lens_fs_exfat";
    case ForcedFileSystemType::ntfs: return "structure_lens_fs_ntfs";
    case ForcedFileSystemType::apfs: return "structure_lens_fs_apfs";
    }
    return "structure_lens_fs_undefined";
}

// The empty result for undefined is what makes makeVolumeNode detect the file system instead of
// taking a forced one.
std::optional<DiskFileSystemType> diskFileSystemType(ForcedFileSystemType type) {
    switch (type) {
    case ForcedFileSystemType::undefined: return std::nullopt;
    case ForcedFileSystemType::fat12: return DiskFileSystemType::fat12;
    case ForcedFileSystemType::fat16: return DiskFileSystemType::fat16;
    case ForcedFileSystemType::fat32: return DiskFileSystemType::fat32;
    case ForcedFileSystemType::exFAT: return DiskFileSystemType::exFAT;
    case ForcedFileSystemType::ntfs: return DiskFileSystemType::ntfs;
    case ForcedFileSystemType::apfs: return DiskFileSystemType::apfs;
    }
    return std::nullopt;
}

// Inverts diskFileSystemType by trying each forced type, so the two mappings cannot drift apart.
// The undefined entry yields an empty optional, which equals no type and is passed over.
ForcedFileSystemType forcedFileSystemType(DiskFileSystemType type) {
    for (const auto forced : kAllForcedFileSystemTypes)
        if (diskFileSystemType(forced) == type) return forced;
    return ForcedFileSystemType::undefined;
}

// Fields not set here keep the defaults of FATBootRecord.
FATBootRecord madeUpFATBootRecord() {
    FATBootRecord record;
    record.bytesPerSector = 512;
    record.sectorsPerCluster = 1;
    record.mediaDescriptor = kMediaFixedDisk;
    record.bootSignatureHex = "0000";
    record.reservedBeforeSignature = "0000";
    return record;
}

NTFSBootRecord madeUpNTFSBootRecord() {
    NTFSBootRecord record;
    // 512 bytes × 8 sectors makes the 4096-byte cluster.
    record.bytesPerSector = 512;
    record.sectorsPerCluster = 8;
    record.unusedNumberOfFATs = "00";
    record.unusedRootEntryCount = "0000";
    record.unusedTotalSectors16 = "0000";
    record.mediaDescriptor = kMediaFixedDisk;
    record.unusedSectorsPerFAT = "0000";
    record.unusedTotalSectors32 = "00000000";
    record.reservedCurrentHead = "00";
    record.reservedBeforeExtendedFields = "00";
    // A negative count is the exponent of a size in bytes. It is needed because 1024 bytes is less
    // than one 4096-byte cluster and no positive cluster count can express it.
    record.clustersPerMFTRecord = -10;  // 2^10-byte records
    record.reservedAfterMFTRecordSize = "000000";
    record.clustersPerIndexRecord = -10;
    record.reservedAfterIndexRecordSize = "000000";
    record.bootSignatureHex = "0000";
    return record;
}

std::optional<StructureLensResult> applyStructureLens(StructureLens lens, ForcedFileSystemType forcedType,
                                                      std::uint64_t offset, SectorSource& source,
                                                      std::int64_t sectorSize,
                                                      std::optional<MBRPartitionEntry> mbrEntry,
                                                      std::optional<GPTPartitionEntry> gptEntry,
                                                      std::optional<StructureLensFATContext> fatContext) {
    // From here on at.unit takes the place of sectorSize, so the functions called below get a size
    // of at least 1.
    const LensPosition at(offset, sectorSize, source.totalByteCount());
    // Shared by the three lenses that open a volume; they differ in the fallback title and the
    // forced type. It captures by reference and must not outlive this call.
    const auto volume = [&](std::string fallbackTitle, std::optional<DiskFileSystemType> type) {
        // The title of a partition entry goes before the fallback. Detection and parsing work on
        // whole sectors, from at.startSector to the end of the source.
        auto node = makeVolumeNode(entryTitle(mbrEntry, gptEntry).value_or(std::move(fallbackTitle)), at.startSector,
                                   at.volumeSectors, mbrEntry, gptEntry, std::nullopt, source,
                                   static_cast<std::int64_t>(at.unit), type);
        // A lens inside a sector opens the volume at that sector's start.
        node.startByteOffset = at.startByteOffset();
        return StructureLensResult{single(std::move(node))};
    };
    // Without a context the volume is taken to start at the offset itself, with the made-up
    // record; with one, the geometry and start of the volume the user came from are kept.
    const StructureLensFATContext fat = fatContext.value_or(StructureLensFATContext{madeUpFATBootRecord(), offset});

    switch (lens) {
    case StructureLens::undefined:
        return std::nullopt;
    case StructureLens::volumeBootRecord:
        return volume(localized("disk_node_title"), diskFileSystemType(forcedType));
    // The lens itself names the file system, so forcedType is ignored here and for the APFS
    // container.
    case StructureLens::exFATMainBootRegion:
        return volume("exFAT Main Boot Region", DiskFileSystemType::exFAT);
    case StructureLens::apfsContainer:
        return volume(localized("disk_node_title"), DiskFileSystemType::apfs);
    // The superblock is looked for at the exact offset, not at the start of the sector.
    case StructureLens::apfsVolume:
        if (auto node = makeAPFSVolumeNode(offset, source)) return StructureLensResult{single(std::move(*node))};
        return std::nullopt;
    case StructureLens::masterBootRecord:
        return masterBootRecordNodes(source, at, static_cast<std::int64_t>(at.unit));
    // The record is shown on its own: the bytes at the exact offset are parsed, one unit long, and
    // no chain of further records is followed.
    case StructureLens::extendedBootRecord:
        return single(lensNode("Extended Boot Record", at, offset,
                               {DiskPartitionNodeKind::ExtendedBootRecordSector{
                                   MasterBootRecord::parse(source.read(offset, static_cast<std::int64_t>(at.unit))), 0, 0,
                                   DiskPartitionNodeKind::ChainEnd::none}}));
    // Both lenses give the same nodes and expect the sector of the GPT header, even when the
    // entries are what is wanted.
    case StructureLens::gptPartitionsTable:
    case StructureLens::gptPartitionEntries:
        return gptNodes(source, at, static_cast<std::int64_t>(at.unit));
    // The offset is passed as the volume's start, so the made-up boot record leads to MFT record 0
    // right there.
    case StructureLens::masterFileTable:
        return StructureLensScreen{localized("mft_record_title"),
                                   StructureLensScreen::MFTRecord{madeUpNTFSBootRecord(), offset}};
    // The directory is read at the lens offset, while clusters are located from the volume's
    // start, which differs when a context was given.
    case StructureLens::fatDirectoryTable:
        return StructureLensScreen{localized("fat_root_directory_label"),
                                   StructureLensScreen::FATDirectory{offset, fat.fat, fatScreenType(forcedType),
                                                                     fat.volumeStartOffset}};
    // The screen takes no offset of its own. The lens offset counts just as the volume start used
    // when there is no context; otherwise the table of the context's volume is opened.
    case StructureLens::fileAllocationTable:
        return StructureLensScreen{localized("fat_table_label"),
                                   StructureLensScreen::FATTable{fat.fat, fatScreenType(forcedType),
                                                                 fat.volumeStartOffset}};
    case StructureLens::primaryVolumeDescriptor:
        return single(lensNode("ISO9660 Primary Volume Descriptor", at, offset,
                               {DiskPartitionNodeKind::ISO9660{descriptorAt(source, offset, false)}}));
    // The Joliet node also carries a primary descriptor, which is searched for in the source and
    // not at the offset. If none is found, the bytes at iso9660DescriptorSetStart are parsed as
    // one anyway, so primary holds a value when it is dereferenced below.
    case StructureLens::jolietSupplementaryVolumeDescriptor: {
        auto primary = readISO9660PrimaryVolumeDescriptor(source);
        if (!primary) primary = descriptorAt(source, iso9660DescriptorSetStart, false);
        return single(lensNode("ISO9660 Joliet Supplementary Volume Descriptor", at, offset,
                               {DiskPartitionNodeKind::ISO9660Joliet{descriptorAt(source, offset, true),
                                                                     std::move(*primary)}}));
    }
    }
    return std::nullopt;
}

} // namespace kx
