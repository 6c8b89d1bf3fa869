/*
 * Turns a GPT header and its entry array into a flat list of nodes, the header first and then one
 * volume per used entry. Both public node functions check the signature and then share
 * nodesOfHeader, which reads a bounded part of the array, records where reading stopped and builds
 * the nodes. An empty list therefore means that no header was found, not that the table has no
 * partitions.
 */
#include "partitions/GPTPartitionTree.h"

#include "foundation/CheckedMath.h"
#include "partitions/PartitionDiagnostic.h"
#include "partitions/PartitionTypeCatalog.h"
#include "partitions/PartitionVolumeNodes.h"

#include <algorithm>
#include <limits>

namespace kx {

namespace {

constexpr const char* kGPTHeaderTitle = "GPT Header";

std::int64_t entrySize(const GPTHeader& header) {
    return header.partitionEntrySize == 0 ? GPTPartitionEntry::kStandardSize
                                          : static_cast<std::int64_t>(header.partitionEntrySize);
}

std::vector<DiskPartitionNode> nodesOfHeader(std::uint64_t headerLBA, GPTHeader header,
                                             std::optional<std::uint64_t> damagedPrimaryLBA, SectorSource& source,
                                             std::int64_t sectorSize) {
    std::vector<DiskPartitionNode> nodes;
    // Both factors are capped, so the product and the sector count cannot wrap.
    const std::int64_t size = entrySize(header);
    // Is 0 when the entries are too large, which skips the read but still produces the header node
    // and its diagnostic.
    const std::int64_t count = gptReadableEntryCount(header);
    std::vector<GPTPartitionEntry> entries;
    std::int64_t readCount = 0;
    if (count > 0) {
        const std::int64_t arrayBytes = count * size;
        // Rounds up to whole sectors: 128 entries of 128 bytes are 16384 bytes, or 32 sectors of
        // 512.
        const std::int64_t sectors = std::max<std::int64_t>((arrayBytes + sectorSize - 1) / sectorSize, 1);
        const Bytes array = source.readSectors(header.partitionEntriesStartLBA, sectors);
        // A short read lowers this below count, and only whole entries are counted.
        readCount = std::min<std::int64_t>(count, static_cast<std::int64_t>(array.size()) / size);
        entries = GPTPartitionEntry::parseTable(array, size, count);
    }
    // The first entry left unread, when the array has more than were read.
    std::optional<LocatedDiagnostic> cut;
    if (readCount < static_cast<std::int64_t>(header.numberOfPartitionEntries)) {
        // The order matters: for oversized entries count and readCount are both 0, so the second
        // test could not tell them from a capped array. With 10000 entries of 128 bytes, count is
        // 8192; reading them all reports the cap, reading fewer reports the disk's end.
        const char* kind = size > kMaxGPTEntrySize ? "partition_gpt_entry_too_large"
                           : readCount < count     ? "partition_gpt_entries_past_disk"
                                                   : "partition_gpt_entries_capped";
        const auto arrayStart = sectorByteOffset(header.partitionEntriesStartLBA, sectorSize);
        // Points at the first unread entry, and stays empty when the offset does not fit 64 bits.
        const auto at = arrayStart ? checkedAdd<std::uint64_t>(*arrayStart, static_cast<std::uint64_t>(readCount * size))
                                   : std::nullopt;
        cut = partitionDiagnostic(kind, "partition_structure_gpt_entries", readCount, at,
                                  static_cast<std::uint64_t>(size));
    }

    DiskPartitionNode headerNode;
    headerNode.title = kGPTHeaderTitle;
    headerNode.startSector = headerLBA;
    headerNode.sectorCount = 1;
    headerNode.startByteOffset = sectorByteOffset(headerLBA, sectorSize).value_or(std::numeric_limits<std::uint64_t>::max());
    // The header is moved away here, so nothing below may use it. The entries are copied because
    // the loop below moves each one into its volume node.
    headerNode.kind.value = DiskPartitionNodeKind::GPTHeaderSector{std::move(header), entries, damagedPrimaryLBA};
    if (cut) headerNode.diagnostics.push_back(std::move(*cut));
    nodes.push_back(std::move(headerNode));

    for (auto& entry : entries) {
        std::string title = gptPartitionName(entry);
        // endLBA is inclusive, so 2048 to 4095 is 2048 sectors. An end before the start gives 0,
        // and a count that would overflow is held at the maximum.
        const std::uint64_t sectorCount =
            entry.endLBA >= entry.startLBA
                ? checkedAdd<std::uint64_t>(entry.endLBA - entry.startLBA, 1).value_or(std::numeric_limits<std::uint64_t>::max())
                : 0;
        // Start and slot are copied out first because the call below moves the entry away, and
        // argument evaluation order is not fixed.
        const std::uint64_t start = entry.startLBA;
        const std::int64_t slot = entry.slotIndex;
        nodes.push_back(makeVolumeNode(std::move(title), start, sectorCount, std::nullopt, std::move(entry), slot,
                                       source, sectorSize));
    }
    return nodes;
}

} // namespace

std::string gptPartitionName(const GPTPartitionEntry& entry) {
    return entry.name.empty() ? gptPartitionTypeName(entry.typeGUID) : entry.name;
}

std::int64_t gptReadableEntryCount(const GPTHeader& header) {
    const std::int64_t size = entrySize(header);
    if (size > kMaxGPTEntrySize) return 0;
    // The cap allows 8192 entries of 128 bytes but only 256 of 4096.
    return std::min<std::int64_t>(header.numberOfPartitionEntries, kMaxGPTEntryArrayBytes / size);
}

std::vector<DiskPartitionNode> gptPartitionNodes(std::uint64_t headerLBA, SectorSource& source, std::int64_t sectorSize) {
    sectorSize = std::max<std::int64_t>(sectorSize, 1);
    GPTHeader header = GPTHeader::parse(source.readSector(headerLBA));
    if (!header.signatureValid) return {};
    return nodesOfHeader(headerLBA, std::move(header), std::nullopt, source, sectorSize);
}

LocatedDiagnostic gptHeaderMissingDiagnostic(std::uint64_t headerLBA, std::int64_t sectorSize) {
    return partitionDiagnostic("partition_gpt_header_missing", "partition_structure_gpt_header", std::nullopt,
                               sectorByteOffset(headerLBA, std::max<std::int64_t>(sectorSize, 1)), 0);
}

std::vector<DiskPartitionNode> gptPartitionNodesOrBackup(std::uint64_t headerLBA, SectorSource& source,
                                                         std::int64_t sectorSize) {
    sectorSize = std::max<std::int64_t>(sectorSize, 1);
    auto nodes = gptPartitionNodes(headerLBA, source, sectorSize);
    const std::uint64_t diskSectors = source.totalByteCount() / static_cast<std::uint64_t>(sectorSize);
    // The backup is looked for only when the last sector lies beyond headerLBA. With headerLBA 1,
    // a disk of 2 sectors ends at the sector just tried, so the empty list is returned.
    if (!nodes.empty() || diskSectors <= headerLBA + 1) return nodes;
    const std::uint64_t backupLBA = diskSectors - 1;
    GPTHeader backup = GPTHeader::parse(source.readSector(backupLBA));
    if (!backup.signatureValid) return nodes;
    // Passing headerLBA as the damaged primary is what marks the resulting header node as a
    // backup.
    return nodesOfHeader(backupLBA, std::move(backup), headerLBA, source, sectorSize);
}

} // namespace kx
