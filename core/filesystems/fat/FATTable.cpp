/*
 * Reads cluster-table entries from a volume and turns them into FATClusterValue through decode,
 * either as a run of rows or one entry at a time. Rows for a contiguous run are made by arithmetic
 * alone, without touching the source. Offsets are computed with checked or 64-bit math before each
 * read; a range read that is refused gives no rows, while one that comes back short gives the rows
 * it covers.
 */
#include "filesystems/fat/FATTable.h"

#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"

#include <algorithm>

namespace kx {

namespace {

// Bytes per entry for the tables with whole-byte entries; 0 makes readFATTable return no rows.
// FAT12 gets 0 too, but its own branch returns before asking.
int entryWidth(DiskFileSystemType type) {
    switch (type) {
    case DiskFileSystemType::fat32:
    case DiskFileSystemType::exFAT: return 4;
    case DiskFileSystemType::fat16: return 2;
    default: return 0;
    }
}

// Two 12-bit entries share three bytes. For 34 12 AB the even cluster takes the low nibble of the
// middle byte as its top digit, giving 0x234, and the odd one takes the high nibble as its lowest,
// giving 0xAB1.
std::uint32_t fat12Entry(ByteView group, std::int64_t cluster) {
    if (cluster % 2 == 0) return static_cast<std::uint32_t>((group[1] & 0x0F) << 8 | group[0]);
    return static_cast<std::uint32_t>(group[2] << 4 | group[1] >> 4);
}

// Reads that would not fit a signed count are refused rather than wrapped.
constexpr std::int64_t kMaxTableRead = std::int64_t{1} << 30;

} // namespace

std::vector<FATTableRow> readFATTable(SectorSource& source, std::uint64_t tableOffset, std::int64_t firstCluster,
                                      std::int64_t count, DiskFileSystemType type) {
    std::vector<FATTableRow> rows;
    if (firstCluster < 0 || count < 1) return rows;
    const auto first = static_cast<std::uint64_t>(firstCluster);
    const auto n = static_cast<std::uint64_t>(count);
    if (type == DiskFileSystemType::fat12) {
        const std::uint64_t firstGroup = first / 2;
        const auto lastCluster = checkedAdd(first, n - 1);
        if (!lastCluster) return rows;
        // Groups are read whole, even if the range starts or ends in the middle of one: clusters 5
        // to 8 touch groups 2 to 4, so 9 bytes are read from 6 bytes into the table.
        const std::uint64_t groups = *lastCluster / 2 - firstGroup + 1;
        const auto start = checkedAdd(tableOffset, firstGroup * 3);
        // Dividing the limit, not multiplying the count, keeps this test itself from overflowing.
        if (!start || groups > static_cast<std::uint64_t>(kMaxTableRead) / 3) return rows;
        const Bytes bytes = source.read(*start, static_cast<std::int64_t>(groups * 3));
        // Sized by the bytes that arrived, so a large count on a short read reserves little.
        rows.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes.size() / 3 * 2 + 2)));
        for (std::uint64_t c = first; c <= *lastCluster; ++c) {
            const std::uint64_t at = (c / 2 - firstGroup) * 3;
            // A group cut by a short read is dropped whole, even when its first two bytes would
            // hold the even entry.
            if (at + 3 > bytes.size()) break;
            const auto raw = fat12Entry(ByteView(bytes).subspan(at, 3), static_cast<std::int64_t>(c));
            rows.push_back({static_cast<std::int64_t>(c), FATClusterValue::decode(raw, static_cast<std::int64_t>(c), type)});
        }
        return rows;
    }
    const int width = entryWidth(type);
    if (width == 0) return rows;
    const auto byteCount = checkedMul<std::uint64_t>(n, width);
    const auto into = checkedMul<std::uint64_t>(first, width);
    if (!byteCount || !into || *byteCount > static_cast<std::uint64_t>(kMaxTableRead)) return rows;
    const auto start = checkedAdd(tableOffset, *into);
    if (!start) return rows;
    const Bytes bytes = source.read(*start, static_cast<std::int64_t>(*byteCount));
    // Rounds down, so a partial entry at the end of a short read is not decoded.
    const std::uint64_t available = bytes.size() / width;
    rows.reserve(static_cast<std::size_t>(std::min(available, n)));
    for (std::uint64_t i = 0; i < std::min(available, n); ++i) {
        const std::int64_t c = static_cast<std::int64_t>(first + i);
        const std::uint32_t raw = width == 4 ? readUInt32LE(bytes, static_cast<std::int64_t>(i * 4))
                                             : readUInt16LE(bytes, static_cast<std::int64_t>(i * 2));
        rows.push_back({c, FATClusterValue::decode(raw, c, type)});
    }
    return rows;
}

// Gives nothing for a type without a table, an offset past 64 bits or a short read, so a caller
// never gets a value built from part of an entry.
std::optional<FATClusterValue> readFATClusterValue(std::uint32_t cluster, std::uint64_t tableOffset,
                                                   DiskFileSystemType type, SectorSource& source,
                                                   const PendingEditOverlay* overlay) {
    std::uint64_t into = 0;
    std::int64_t count = 0;
    switch (type) {
    case DiskFileSystemType::fat32:
    case DiskFileSystemType::exFAT: into = std::uint64_t{cluster} * 4; count = 4; break;
    case DiskFileSystemType::fat16: into = std::uint64_t{cluster} * 2; count = 2; break;
    // Reads just the two bytes the entry touches: cluster 5 lies at 2 * 3 + 1 = 7. Loaded
    // little-endian, an odd entry fills the upper 12 bits and an even one the lower 12, hence the
    // shift or mask below.
    case DiskFileSystemType::fat12: into = std::uint64_t{cluster} / 2 * 3 + cluster % 2; count = 2; break;
    default: return std::nullopt;
    }
    const auto offset = checkedAdd(tableOffset, into);
    if (!offset) return std::nullopt;
    const Bytes bytes = overlay ? overlay->read(source, *offset, count) : source.read(*offset, count);
    if (bytes.size() != static_cast<std::size_t>(count)) return std::nullopt;
    std::uint32_t raw = 0;
    if (count == 4) raw = readUInt32LE(bytes, 0);
    else raw = readUInt16LE(bytes, 0);
    if (type == DiskFileSystemType::fat12) raw = cluster % 2 == 0 ? (raw & 0x0FFF) : (raw >> 4);
    return FATClusterValue::decode(raw, cluster, type);
}

// Lowest byte first: 0x0FFF in two bytes is FF 0F. Bytes past the fourth stay 0, since shifting a
// 32-bit value that far is undefined; a negative count gives no bytes.
Bytes fatEntryBytes(std::uint32_t value, int byteCount) {
    Bytes bytes(static_cast<std::size_t>(std::max(0, byteCount)), 0);
    for (int i = 0; i < byteCount && i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

// A page starting outside the run gives no rows; it is not moved to the run's start.
std::vector<FATTableRow> fatTablePageRows(std::int64_t pageStart, std::int64_t runFirst, std::int64_t runLast,
                                          std::int64_t pageSize) {
    std::vector<FATTableRow> rows;
    if (pageSize < 1 || pageStart > runLast || pageStart < runFirst) return rows;
    // Comparing distances avoids overflow in pageStart + pageSize. For a run 10 to 14, a page of 4
    // from 13 ends at 14: 13 points to 14, and 14 has no next.
    const std::int64_t last = pageStart + std::min(pageSize - 1, runLast - pageStart);
    for (std::int64_t c = pageStart; c <= last; ++c) {
        std::optional<std::uint32_t> next;
        if (c < runLast) next = static_cast<std::uint32_t>(c + 1);
        rows.push_back({c, FATClusterValue::implicit(next)});
    }
    return rows;
}

} // namespace kx
