/*
 * Builds the root node of a source's partition tree by trying recognisers one after another until
 * one fits. analyzeDiskStructure either obeys an override or calls the root functions in turn,
 * where nullopt means "not mine" and passes control to the next test. An MBR root takes its
 * children from the GPT or MBR tree functions, while a whole-source volume goes through
 * makeVolumeNode. No state is kept between calls, so each test reads what it needs from the
 * SectorSource again.
 */
#include "partitions/DiskStructureAnalysis.h"

#include "executables/ExecutableFormat.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "foundation/Localizer.h"
#include "partitions/GPTPartitionTree.h"
#include "partitions/MBRPartitionTree.h"
#include "partitions/PartitionVolumeNodes.h"

#include <algorithm>

namespace kx {

namespace {

constexpr std::uint64_t kISO9660DescriptorOffset = 0x8000;
constexpr std::int64_t kISO9660DescriptorBytes = 2048;
constexpr std::uint64_t kGPTHeaderLBA = 1;
constexpr std::uint64_t kPCDOSDisketteSectors = 320;
constexpr std::int64_t kExecutableMagicBytes = 4;

// Held to at least 1 because callers divide by it.
std::int64_t sectorSizeOf(SectorSource& source) { return std::max(source.sectorSize(), 1); }

// Callers choose what children mean: nullopt makes the root a leaf, while an empty vector marks a
// container that yielded nothing.
DiskPartitionNode masterBootRecordRoot(std::string title, MasterBootRecord record,
                                       std::optional<std::vector<DiskPartitionNode>> children) {
    DiskPartitionNode root;
    root.title = std::move(title);
    root.sectorCount = 1;
    root.kind.value = DiskPartitionNodeKind::MasterBootRecordSector{std::move(record)};
    root.children = std::move(children);
    return root;
}

// Sector 0 as an MBR, protective or plain, whatever its signature.
DiskPartitionNode mbrRoot(SectorSource& source, MasterBootRecord record) {
    const std::int64_t sectorSize = sectorSizeOf(source);
    // One protective entry in any slot is enough to choose GPT; plain entries beside it then get
    // no nodes of their own.
    const bool protective = std::any_of(record.entries.begin(), record.entries.end(), [](const MBRPartitionEntry& e) {
        return e.typeByte == kMBRTypeGPTProtective;
    });
    if (protective) {
        auto children = gptPartitionNodesOrBackup(kGPTHeaderLBA, source, sectorSize);
        // A header that is found yields at least its own node, so empty means that neither the
        // primary nor the backup had a valid signature. This has to be tested before children is
        // moved into the root.
        const bool noHeader = children.empty();
        auto root = masterBootRecordRoot("Master Boot Record (GPT Protective)", std::move(record), std::move(children));
        if (noHeader) root.diagnostics.push_back(gptHeaderMissingDiagnostic(kGPTHeaderLBA, sectorSize));
        return root;
    }
    std::vector<LocatedDiagnostic> diagnostics;
    // Runs before record is moved into the root. The diagnostics go to a local first because the
    // root does not exist yet.
    auto children = mbrPartitionNodes(record, source, sectorSize, &diagnostics);
    auto root = masterBootRecordRoot("Master Boot Record", std::move(record), std::move(children));
    root.diagnostics = std::move(diagnostics);
    return root;
}

std::optional<DiskPartitionNode> iso9660Root(SectorSource& source) {
    auto primary = readISO9660PrimaryVolumeDescriptor(source);
    if (!primary) return std::nullopt;
    const auto sectorSize = static_cast<std::uint64_t>(sectorSizeOf(source));

    DiskPartitionNode root;
    root.title = "ISO9660 Primary Volume Descriptor";
    // Converts the byte offset to the source's sectors: 0x8000 is sector 64 with 512-byte sectors
    // and 16 with 2048-byte ones.
    root.startSector = kISO9660DescriptorOffset / sectorSize;
    root.sectorCount = 1;
    root.startByteOffset = kISO9660DescriptorOffset;
    if (auto jolietOffset = scanISO9660VolumeDescriptorSet(source)) {
        DiskPartitionNode joliet;
        joliet.title = "ISO9660 Joliet Supplementary Volume Descriptor";
        joliet.startSector = *jolietOffset / sectorSize;
        joliet.sectorCount = 1;
        joliet.startByteOffset = *jolietOffset;
        joliet.kind.value = DiskPartitionNodeKind::ISO9660Joliet{
            ISO9660PrimaryVolumeDescriptor::parse(source.read(*jolietOffset, kISO9660DescriptorBytes), true), *primary};
        root.children.emplace().push_back(std::move(joliet));
    }
    // Moved only here, after the Joliet node has taken its copy of the primary descriptor.
    root.kind.value = DiskPartitionNodeKind::ISO9660{std::move(*primary)};
    return root;
}

// A fixed record filled in by hand, with nothing read from the disk. Its layout puts the data area
// at sector 7: 1 reserved sector, 2 FATs of 1 sector, and 64 root entries of 32 bytes, which fill
// 4 sectors. The 320 sectors of 512 bytes make 160 KiB.
FATBootRecord pcDOSDisketteBootRecord() {
    FATBootRecord record;
    record.bytesPerSector = 512;
    record.sectorsPerCluster = 1;
    record.reservedSectors = 1;
    record.numberOfFATs = 2;
    record.rootDirEntries = 64;
    record.totalSectors = kPCDOSDisketteSectors;
    record.sectorsPerFAT = 1;
    record.mediaDescriptor = 0xFE;
    record.sectorsPerTrack = 8;
    record.numberOfHeads = 1;
    record.bootSignatureValid = false;
    record.bootSignatureHex = "0000";
    record.reservedBeforeSignature = "0000";
    return record;
}

} // namespace

// Treats the whole source as one volume from sector 0 without asking whether a file system is
// there. The division drops a partial last sector, so 1000 bytes in 512-byte sectors count as 1.
// The empty arguments say that no MBR entry, GPT entry or partition index stands behind the node.
DiskPartitionNode forcedVolumeRoot(SectorSource& source) {
    const std::int64_t sectorSize = sectorSizeOf(source);
    return makeVolumeNode(localized("disk_node_title"), 0, source.totalByteCount() / static_cast<std::uint64_t>(sectorSize),
                          std::nullopt, std::nullopt, std::nullopt, source, sectorSize);
}

DiskPartitionNode pcDOSDisketteRoot() {
    DiskPartitionNodeKind::Volume volume;
    volume.fsType = DiskFileSystemType::fat12;
    volume.fat = pcDOSDisketteBootRecord();
    DiskPartitionNode root;
    root.title = localized("pcdos_1_0_diskette_title");
    root.sectorCount = kPCDOSDisketteSectors;
    root.kind.value = std::move(volume);
    return root;
}

// The probe only decides whether sector 0 starts a known file system; the node itself is then
// built by forcedVolumeRoot, the same way as for the vbr override.
std::optional<DiskPartitionNode> volumeBootRecordRoot(SectorSource& source) {
    const std::int64_t sectorSize = sectorSizeOf(source);
    const Bytes probe = readVolumeProbe(source, 0, sectorSize);
    if (detectVolumeFileSystemType(probeFirstSector(probe, sectorSize), probe) == DiskFileSystemType::unknown)
        return std::nullopt;
    return forcedVolumeRoot(source);
}

std::optional<DiskPartitionNode> executableRoot(SectorSource& source) {
    // These four bytes are checked first so that the large read below happens only when some
    // format claims them.
    const Bytes magic = source.read(0, kExecutableMagicBytes);
    const auto& formats = executableFormats();
    if (std::none_of(formats.begin(), formats.end(), [&](const ExecutableFormat& f) { return f.matchesMagic(magic); }))
        return std::nullopt;
    // The minimum is taken unsigned, before the cast, so a huge source cannot become a negative
    // length. The cap of 0x20000000 bytes is 512 MiB.
    const auto length = static_cast<std::int64_t>(
        std::min<std::uint64_t>(source.totalByteCount(), static_cast<std::uint64_t>(kMaxAnalysedExecutableBytes)));
    const Bytes image = source.read(0, length);
    auto inspection = inspectExecutable(image);
    if (!inspection) return std::nullopt;
    const auto sectorSize = static_cast<std::uint64_t>(sectorSizeOf(source));
    DiskPartitionNode root;
    root.title = inspection->format;
    // Rounds up over the bytes actually read: 1000 bytes in 512-byte sectors give 2.
    root.sectorCount = (image.size() + sectorSize - 1) / sectorSize;
    root.kind.value = DiskPartitionNodeKind::Executable{std::move(*inspection)};
    return root;
}

DiskPartitionNode analyzeDiskStructure(SectorSource& source, std::optional<DiskAnalysisOverride> analysisOverride) {
    if (analysisOverride) {
        switch (*analysisOverride) {
        // Parses sector 0 as an MBR without looking at its boot signature, unlike the automatic
        // path below.
        case DiskAnalysisOverride::mbr: return mbrRoot(source, MasterBootRecord::parse(source.readSector(0)));
        case DiskAnalysisOverride::vbr: return forcedVolumeRoot(source);
        case DiskAnalysisOverride::dosFloppy: return pcDOSDisketteRoot();
        }
    }
    // Comes first because a hybrid ISO image also carries a signed MBR in sector 0 and would
    // otherwise be taken for a plain disk.
    if (auto root = iso9660Root(source)) return std::move(*root);
    // Must precede the MBR test: volume boot sectors commonly end in the same 55 AA signature, and
    // their boot code would be read as partition entries.
    if (auto root = volumeBootRecordRoot(source)) return std::move(*root);
    MasterBootRecord record = MasterBootRecord::parse(source.readSector(0));
    if (record.hasValidBootSignature) return mbrRoot(source, std::move(record));
    if (auto root = executableRoot(source)) return std::move(*root);
    return masterBootRecordRoot(localized("mbr_no_valid_signature_title"), std::move(record), std::nullopt);
}

} // namespace kx
