/*
 * Reads the clusters of exFAT files and directories and turns directory bytes into records.
 * readExFATClusterChain gathers whole clusters, with their absolute offsets, from a contiguous run
 * or through the active table; readExFATDirectory then cuts those bytes into 32-byte slots, groups
 * file sets and uses the offsets to tell where each slot lies on the source. A file set yields its
 * name and a directory entry, whose first cluster, run flag and length are what streamExFATFile
 * takes to deliver the content. Problems are described by located diagnostics while whatever could
 * be read is still returned.
 */
#include "filesystems/exfat/ExFATDirectory.h"

#include "filesystems/DOSDateTime.h"
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"

#include <algorithm>

namespace kx {

namespace {

constexpr std::size_t kExFATSlotSize = 32;
constexpr std::uint64_t kUnbounded = ~std::uint64_t{0};
// Contiguous data is read in pieces of at most this many bytes.
constexpr std::uint64_t kRunPieceBytes = 64ull << 20;
// File directory entry fields.
constexpr std::int64_t kModifiedTimestampOffset = 12;
constexpr std::int64_t kModified10msIncrementOffset = 21;
// 199 steps of 10 ms are 1.99 s, just short of the two seconds between neighbouring timestamps.
constexpr int kMax10msIncrement = 199;

// Where a contiguous run was cut: the first cluster left unread.
LocatedDiagnostic exFATRunCut(const char* kind, std::uint32_t firstCluster, std::uint64_t count,
                              std::uint64_t firstOffset, std::uint64_t clusterSize) {
    const std::uint64_t cluster = std::uint64_t{firstCluster} + count;  // count is at most the volume's cluster count
    const auto into = checkedMul(count, clusterSize);
    LocatedDiagnostic cut;
    cut.kind = kind;
    cut.structure = "exfat_structure_cluster_run";
    cut.index = static_cast<std::int64_t>(cluster);
    // An offset that would overflow is left out; the cluster number in index and arguments still
    // says where the run was cut.
    cut.offset = into ? checkedAdd(firstOffset, *into) : std::nullopt;
    cut.length = clusterSize;
    cut.arguments = {cluster};
    return cut;
}

} // namespace

std::uint16_t ExFATSlot::setChecksum() const { return bytes.size() < 4 ? 0 : readUInt16LE(bytes, 2); }

// The first match wins. Comparing typeCode() ignores the in-use bit, so sets of deleted files
// resolve too. The pointer leads into secondaries and is valid only while that vector is
// unchanged.
const ExFATSlot* ExFATFileSet::streamExtension() const {
    for (const auto& slot : secondaries)
        if (slot.typeCode() == kExFATStreamExtensionCode) return &slot;
    return nullptr;
}

std::vector<ExFATSlot> ExFATFileSet::fileNameSlots() const {
    std::vector<ExFATSlot> slots;
    for (const auto& slot : secondaries)
        if (slot.typeCode() == kExFATFileNameCode) slots.push_back(slot);
    return slots;
}

// Each name slot holds 15 UTF-16 units from byte 2 on, filling it to byte 32, so a name of 20
// units takes two slots and leaves 10 units of padding. The length in byte 3 of the stream
// extension cuts that padding off; without a stream extension, trailing zero units are dropped
// instead.
std::string ExFATFileSet::name() const {
    std::u16string units;
    for (const auto& slot : secondaries) {
        if (slot.typeCode() != kExFATFileNameCode) continue;
        for (int i = 0; i < 15; ++i) units.push_back(static_cast<char16_t>(readUInt16LE(slot.bytes, 2 + 2 * i)));
    }
    if (const ExFATSlot* stream = streamExtension()) {
        const std::size_t length = readUInt8(stream->bytes, 3);
        if (units.size() > length) units.resize(length);
    } else {
        while (!units.empty() && units.back() == 0) units.pop_back();
    }
    return utf16UnitsToUTF8(units);
}

std::optional<ExFATDirectoryEntry> ExFATFileSet::directoryEntry() const {
    const ExFATSlot* stream = streamExtension();
    if (!stream || fileNameSlots().empty()) return std::nullopt;
    ExFATDirectoryEntry entry;
    entry.id = EntryID::make();
    entry.name = name();
    entry.attributes = readUInt16LE(primary.bytes, 4);
    entry.firstCluster = readUInt32LE(stream->bytes, 20);
    // Bit 1 of the stream extension's flags marks a contiguous file, which is read without
    // consulting the table.
    entry.noFatChain = (readUInt8(stream->bytes, 1) & 0x02) != 0;
    entry.dataLength = readUInt64LE(stream->bytes, 24);
    entry.modifiedTimestamp = readUInt32LE(primary.bytes, kModifiedTimestampOffset);
    entry.modified10msIncrement = readUInt8(primary.bytes, kModified10msIncrementOffset);
    return entry;
}

std::optional<std::chrono::sys_time<std::chrono::milliseconds>> ExFATDirectoryEntry::modificationTime() const {
    const auto date = exFATTimestampToDate(modifiedTimestamp);
    if (!date) return std::nullopt;
    // Values past 199 are out of range; they never reach the next timestamp.
    const int hundredths = std::min<int>(modified10msIncrement, kMax10msIncrement);
    // The timestamp counts in steps of two seconds, and the increment supplies the rest: 150 adds
    // 1500 ms.
    return std::chrono::sys_time<std::chrono::milliseconds>(*date) + std::chrono::milliseconds(10 * hundredths);
}

std::uint64_t ExFATDirectoryRecord::identity() const {
    return std::visit(
        [](const auto& record) -> std::uint64_t {
            using T = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<T, ExFATFileSet>) return record.primary.absoluteOffset;
            else if constexpr (std::is_same_v<T, ExFATSlot>) return record.absoluteOffset;
            else return record.slot.absoluteOffset;
        },
        content);
}

ClusterChain readExFATClusterChain(SectorSource& source, std::uint32_t firstCluster, bool noFatChain,
                                   std::uint64_t dataLength, const ExFATBootRecord& record, std::uint64_t volumeStart,
                                   std::uint64_t maxBytes) {
    ClusterChain chain;
    // A record cut short is the more precise reason for a bad layout, so its own diagnostic goes
    // first and the general one is the fallback.
    auto unusableLayout = [&] {
        chain.cut = record.truncation(volumeStart).value_or(
            stopBeforeFirstCluster("exfat_layout_unusable", "exfat_structure_boot_sector", volumeStart));
        chain.cut->severity = LocatedDiagnostic::Severity::error;  // nothing of the directory was read
        return chain;
    };
    // A first cluster that no cluster of the heap can be. Its number is data
    // of the text, not an index: it counts no entries.
    auto outsideClusters = [&] {
        chain.cut = stopBeforeFirstCluster("exfat_first_cluster_outside", "exfat_structure_cluster_run", std::nullopt);
        chain.cut->arguments = {firstCluster};
        return chain;
    };
    // Shifts outside what exFAT allows would size absurd clusters; such a
    // boot sector describes no volume we can read.
    const auto clusterSize = record.validClusterByteSize();
    if (!clusterSize) return unusableLayout();
    const std::uint64_t sector = record.bytesPerSector();
    // The product cannot overflow: the accepted shifts keep a sector at 4096 bytes or less, and
    // the heap offset has 32 bits. Adding volumeStart can, hence the check.
    const auto heap = checkedAdd(volumeStart, sector * record.clusterHeapOffset);
    if (!heap) return unusableLayout();
    if (firstCluster < 2) return outsideClusters();
    // A length too large to count in clusters needs more than any cap.
    const std::uint64_t needed = clustersCovering(dataLength, *clusterSize).value_or(kUnbounded);
    // Rounds down so that whole clusters never exceed maxBytes: 256 MiB allow 65536 clusters of
    // 4096 bytes.
    const std::uint64_t capClusters = maxBytes / *clusterSize;

    if (noFatChain) {
        const auto first = checkedAdd(*heap, (std::uint64_t{firstCluster} - 2) * *clusterSize);
        if (!first) return outsideClusters();
        // The heap's last cluster is clusterCount + 1. With 100 clusters, a run from cluster 90
        // has 100 - 88 = 12 left, 90 to 101.
        const std::uint64_t inVolume =
            firstCluster - 2u < record.clusterCount ? record.clusterCount - (firstCluster - 2u) : 0;
        const std::uint64_t sourceEnd = source.totalByteCount();
        // Rounds up, so a last cluster the source holds only in part still counts: 5000 bytes left
        // with 4096-byte clusters give 4999 / 4096 + 1 = 2.
        const std::uint64_t inSource = *first < sourceEnd ? (sourceEnd - *first - 1) / *clusterSize + 1 : 0;
        const std::uint64_t wanted = std::max<std::uint64_t>(needed, 1);
        const std::uint64_t count = std::min({wanted, capClusters, inVolume, inSource});
        chain.truncated = count < wanted;
        // The limit that equals count is the one that stopped the run. When several tie, the cap
        // is named before the volume, and the volume before the source.
        if (chain.truncated) chain.cut = exFATRunCut(count == capClusters ? "exfat_run_capped"
                                                     : count == inVolume  ? "exfat_run_past_volume"
                                                                          : "exfat_run_past_source",
                                                     firstCluster, count, *first, *clusterSize);
        // The offsets are listed before reading, so after a short read there can be more of them
        // than clusters in bytes. readExFATDirectory goes by the bytes and leaves the surplus
        // unused.
        for (std::uint64_t i = 0; i < count; ++i) chain.clusterOffsets.push_back(*first + i * *clusterSize);
        // In pieces, so no single read outgrows what a source answers at once.
        const std::uint64_t piece = std::max<std::uint64_t>(1, kRunPieceBytes / *clusterSize) * *clusterSize;
        for (std::uint64_t at = 0; at < count * *clusterSize; at += piece) {
            const std::uint64_t length = std::min(piece, count * *clusterSize - at);
            const Bytes bytes = source.read(*first + at, static_cast<std::int64_t>(length));
            // Appended before the length test, so the part of a short read that did arrive is
            // kept.
            chain.bytes.insert(chain.bytes.end(), bytes.begin(), bytes.end());
            if (bytes.size() != length) {
                // The division finds the first cluster not read in full: a second piece starting
                // at 64 MiB that returns 10000 bytes gives 16384 + 2 clusters of 4096 bytes.
                chain.cut = exFATRunCut("exfat_run_unreadable", firstCluster, (at + bytes.size()) / *clusterSize, *first,
                                        *clusterSize);
                break;
            }
        }
        return chain;
    }
    // Follow the table the volume marks active.
    const auto table = checkedAdd(volumeStart, record.clusterTableLayout().fatAreaOffset);
    if (!table) return unusableLayout();
    // A length of 0 means the size is unknown, so the chain is followed to its end or to the cap.
    // Taking the smaller of both below also keeps the product within maxBytes.
    const std::uint64_t wanted = needed == 0 ? kUnbounded : needed;
    chain = walkClusterChain(source, *table, *heap, *clusterSize, firstCluster, DiskFileSystemType::exFAT,
                             std::min(wanted, capClusters) * *clusterSize);
    // A walk ended by the data's own length is complete.
    if (wanted <= capClusters && chain.truncated) {
        chain.truncated = false;
        chain.cut.reset();
    }
    // A chain that ends before the length its entry gives has lost the rest.
    if (!chain.cut && needed != 0 && wanted <= capClusters && chain.clusterOffsets.size() < needed) {
        // Turns the last offset back into a cluster number, the reverse of heap + (n - 2) * size.
        // With a count of 0 the diagnostic names the last cluster read, not the first one missing;
        // an empty chain falls back to cluster 2 at the heap's start.
        const std::uint64_t last = (chain.clusterOffsets.empty() ? *heap : chain.clusterOffsets.back()) - *heap;
        const std::uint64_t lastCluster = last / *clusterSize + 2;
        chain.cut = exFATRunCut("exfat_chain_short", static_cast<std::uint32_t>(lastCluster), 0,
                                chain.clusterOffsets.empty() ? *heap : chain.clusterOffsets.back(), *clusterSize);
        chain.cut->severity = LocatedDiagnostic::Severity::error;
    }
    return chain;
}

FileStreamResult streamExFATFile(SectorSource& source, std::uint32_t firstCluster, bool noFatChain,
                                 std::uint64_t dataLength, const ExFATBootRecord& record, std::uint64_t volumeStart,
                                 const FileContentSink& sink) {
    FileStreamResult result;
    // Empty data is complete at once, before the layout or first cluster is looked at, since an
    // empty file needs no cluster.
    if (dataLength == 0) {
        result.complete = true;
        return result;
    }
    const auto clusterSize = record.validClusterByteSize();
    if (!clusterSize || firstCluster < 2) return result;
    const auto heap = checkedAdd(volumeStart, record.bytesPerSector() * record.clusterHeapOffset);
    if (!heap) return result;
    if (noFatChain) {
        // The run must lie within the volume's clusters.
        const std::uint64_t inVolume =
            firstCluster - 2u < record.clusterCount ? record.clusterCount - (firstCluster - 2u) : 0;
        const auto first = checkedAdd(*heap, (std::uint64_t{firstCluster} - 2) * *clusterSize);
        const auto available = checkedMul(inVolume, *clusterSize);
        // All or nothing, unlike readExFATClusterChain, which returns what fits: 10000 bytes with
        // only two 4096-byte clusters left in the volume are refused before the sink gets
        // anything.
        if (!first || !available || *available < dataLength) return result;
        result.complete = streamSourceRange(source, *first, dataLength, sink, result);
        return result;
    }
    const auto table = checkedAdd(volumeStart, record.clusterTableLayout().fatAreaOffset);
    if (!table) return result;
    return streamClusterChain(source, *table, *heap, *clusterSize, firstCluster, DiskFileSystemType::exFAT, dataLength,
                              sink);
}

std::vector<ExFATDirectoryRecord> readExFATDirectory(ByteView bytes, std::uint64_t clusterByteSize,
                                                     const std::vector<std::uint64_t>& clusterOffsets,
                                                     std::vector<LocatedDiagnostic>* diagnostics) {
    std::vector<ExFATDirectoryRecord> records;
    if (bytes.size() < kExFATSlotSize || clusterByteSize < 1 || clusterOffsets.empty()) return records;
    // Bytes after the last whole slot are ignored.
    const std::size_t slotCount = bytes.size() / kExFATSlotSize;
    // Maps a position in the gathered bytes to its place on the source. With 4096-byte clusters,
    // slot 130 starts at 4160, which is 64 bytes into the second cluster. Positions beyond the
    // listed clusters count on from the last one.
    auto slotAt = [&](std::size_t index) {
        const std::uint64_t p = static_cast<std::uint64_t>(index) * kExFATSlotSize;
        const std::uint64_t k = std::min<std::uint64_t>(p / clusterByteSize, clusterOffsets.size() - 1);
        ExFATSlot slot;
        slot.absoluteOffset = clusterOffsets[k] + (p - k * clusterByteSize);
        slot.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(p),
                          bytes.begin() + static_cast<std::ptrdiff_t>(p + kExFATSlotSize));
        return slot;
    };
    const auto report = [diagnostics](const char* kind, std::uint64_t at) {
        if (!diagnostics) return;
        LocatedDiagnostic diagnostic;
        diagnostic.kind = kind;
        diagnostic.structure = "exfat_structure_directory";
        diagnostic.offset = at;
        diagnostic.length = kExFATSlotSize;
        diagnostics->push_back(std::move(diagnostic));
    };
    std::size_t i = 0;
    while (i < slotCount) {
        ExFATSlot slot = slotAt(i);
        // The end marker is the last record, whatever follows it. The scan below looks for one
        // in-use slot and reports it once, at the marker's own offset.
        if (slot.entryType() == 0) {
            // Nothing after the end is ever in use; an entry that is says
            // the end marker is a damaged slot.
            for (std::size_t later = i + 1; later < slotCount; ++later)
                if (bytes[later * kExFATSlotSize] & 0x80) {
                    report("exfat_directory_entries_after_end", slot.absoluteOffset);
                    break;
                }
            records.push_back({ExFATEndMarker{std::move(slot)}});
            break;
        }
        const std::size_t count = slot.bytes[1];
        // The code matches with or without the in-use bit, so deleted files are grouped as well.
        // The last secondary, i + count, must still be inside the buffer: with 128 slots, a count
        // of 2 fits at slot 125 but not at 126.
        if (slot.typeCode() == 0x05 && count >= 1 && i + count < slotCount) {
            ExFATFileSet set{std::move(slot), {}};
            // Secondaries are taken by count alone, which leaves the checksum to reveal a wrong
            // grouping. It is compared only for live sets, because clearing an in-use bit changes
            // a summed byte. A set that fails is reported and still recorded.
            for (std::size_t j = 1; j <= count; ++j) set.secondaries.push_back(slotAt(i + j));
            // A live set whose checksum fails was grouped or changed wrongly.
            if (set.primary.isInUse() && exFATEntrySetChecksum(set.primary, set.secondaries) != set.primary.setChecksum())
                report("exfat_set_checksum_mismatch", set.primary.absoluteOffset);
            records.push_back({std::move(set)});
            i += 1 + count;
            continue;
        }
        // A live file entry whose set cannot be taken: its file is not listed.
        if (slot.typeCode() == 0x05 && slot.isInUse()) report("exfat_set_unreadable", slot.absoluteOffset);
        // Only this slot is consumed, so slots that would have belonged to an incomplete set are
        // examined one by one and become records of their own.
        records.push_back({std::move(slot)});
        ++i;
    }
    return records;
}

// Rotates the 16-bit sum right by one bit, then adds the next byte, so the order of the slots
// matters. After 0x85, adding 0x02 first turns 0x0085 into 0x8042 and then gives 0x8044.
std::uint16_t exFATEntrySetChecksum(const ExFATSlot& primary, const std::vector<ExFATSlot>& secondaries) {
    std::uint16_t checksum = 0;
    auto add = [&](std::uint8_t b) {
        checksum = static_cast<std::uint16_t>(((checksum & 1) << 15) + (checksum >> 1) + b);
    };
    // Bytes 2 and 3 of the primary slot hold the stored checksum and cannot be part of it;
    // secondaries are summed whole.
    for (std::size_t i = 0; i < primary.bytes.size(); ++i)
        if (i != 2 && i != 3) add(primary.bytes[i]);
    for (const auto& slot : secondaries)
        for (std::uint8_t b : slot.bytes) add(b);
    return checksum;
}

} // namespace kx
