/*
 * Works out, without writing anything, the byte edits that set one cluster-table entry in the main
 * table and its mirrors. fatEntryWrites first decides whether the link's target must be ended,
 * then lets addEntryWrites encode each entry by file system type. Both encodings share one growing
 * list of staged edits, so the second sees the bytes the first one set.
 */
#include "session/FATEntryWrites.h"

#include "filesystems/fat/FATClusterValue.h"
#include "filesystems/fat/FATTable.h"
#include "foundation/ByteWriters.h"
#include "foundation/CheckedMath.h"

#include <limits>

namespace kx {
namespace {

std::uint32_t endOfChainValue(DiskFileSystemType type) {
    switch (type) {
    case DiskFileSystemType::fat12: return 0xFFF;
    // Entries are 32 bits wide here but only the low 28 hold the value, so the top four stay
    // clear.
    case DiskFileSystemType::fat16: return 0xFFFF;
    case DiskFileSystemType::fat32: return 0x0FFFFFFF;
    default: return 0xFFFFFFFF;
    }
}

// Adds to written (and to staged, which later reads see) the writes of one entry.
void addEntryWrites(SectorSource& source, std::vector<PendingEditOverlay::Edit>& staged,
                    std::vector<PendingEditOverlay::Edit>& written, std::uint64_t n, std::uint32_t value,
                    const ClusterTableLayout& layout, DiskFileSystemType fsType, std::uint64_t volumeStart) {
    // Each edit goes into both lists: staged feeds the later reads, written is what the caller
    // gets back.
    auto add = [&](std::uint64_t offset, Bytes bytes) {
        staged.push_back({offset, bytes});
        written.push_back({offset, std::move(bytes)});
    };
    std::vector<std::uint64_t> copies{layout.fatAreaOffset};
    copies.insert(copies.end(), layout.mirrorFATOffsets.begin(), layout.mirrorFATOffsets.end());
    for (const std::uint64_t copy : copies) {
        const auto base = checkedAdd(volumeStart, copy);
        if (!base) continue;
        auto current = [&](std::uint64_t at, std::int64_t count) { return PendingEditOverlay(staged).read(source, at, count); };
        switch (fsType) {
        case DiskFileSystemType::fat12: {
            // Two entries share three bytes. Entry 4 starts at byte 6 and entry 5 at byte 7, so
            // byte 7 holds the high bits of entry 4 in its low half and the low bits of entry 5 in
            // its high half. Setting entry 4 to 0xABC writes BC and then A into that low half;
            // setting entry 5 writes C into the high half and then AB.
            const auto p = checkedAdd(*base, n / 2 * 3 + n % 2);
            // The entry also needs the byte after p, which would wrap to 0 at the largest offset.
            if (!p || *p == std::numeric_limits<std::uint64_t>::max()) break;
            const Bytes shared = current(n % 2 == 0 ? *p + 1 : *p, 1);
            if (shared.size() != 1) break;
            if (n % 2 == 0) {
                add(*p, {static_cast<std::uint8_t>(value & 0xFF)});
                add(*p + 1, {static_cast<std::uint8_t>((shared[0] & 0xF0) | ((value >> 8) & 0x0F))});
            } else {
                add(*p, {static_cast<std::uint8_t>((shared[0] & 0x0F) | ((value << 4) & 0xF0))});
                add(*p + 1, {static_cast<std::uint8_t>((value >> 4) & 0xFF)});
            }
            break;
        }
        case DiskFileSystemType::fat16:
            if (const auto p = checkedAdd(*base, n * 2)) add(*p, littleEndianBytes(value & 0xFFFF, 2));
            break;
        case DiskFileSystemType::fat32: {
            const auto p = checkedAdd(*base, n * 4);
            if (!p) break;
            const Bytes present = current(*p, 4);
            if (present.size() != 4) break;
            // Keeps the top four bits already in the entry, which are not part of the cluster
            // value.
            const std::uint32_t top = std::uint32_t(present[3] & 0xF0) << 24;
            add(*p, littleEndianBytes((value & 0x0FFFFFFF) | top, 4));
            break;
        }
        case DiskFileSystemType::exFAT:
            if (const auto p = checkedAdd(*base, n * 4)) add(*p, littleEndianBytes(value, 4));
            break;
        default: break;
        }
    }
}

} // namespace

std::vector<PendingEditOverlay::Edit> fatEntryWrites(SectorSource& source, std::vector<PendingEditOverlay::Edit> staged,
                                                     std::int64_t cluster, std::uint32_t value,
                                                     const ClusterTableLayout& layout, DiskFileSystemType fsType,
                                                     std::uint64_t volumeStart, bool follow) {
    std::vector<PendingEditOverlay::Edit> written;
    // Entry numbers are kept to 32 bits, so the multiplications by 2 and 4 above cannot overflow.
    if (cluster < 0 || cluster > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return written;
    const auto n = static_cast<std::uint64_t>(cluster);

    // Linking to a free cluster ends the chain there, once.
    std::optional<std::uint32_t> terminate;
    const auto firstFAT = checkedAdd(volumeStart, layout.fatAreaOffset);
    if (follow && firstFAT) {
        const auto decoded = FATClusterValue::decode(value, cluster, fsType);
        const auto target = decoded.payload();
        // Clusters are numbered from 2, so with a clusterCount of 100 the last valid target is
        // 101. A link to itself is left out, since ending the target would overwrite the value
        // being set.
        if (decoded.kind() == FATClusterValue::Kind::next && target && *target >= 2 && *target != n &&
            *target < layout.clusterCount + 2) {
            const PendingEditOverlay overlay(staged);
            const auto present = readFATClusterValue(*target, *firstFAT, fsType, source, &overlay);
            if (present && present->kind() == FATClusterValue::Kind::free) terminate = *target;
        }
    }
    // The link goes first and the terminator is worked out over it. On FAT12, linking 4 to 5
    // changes byte 7 twice, and the second edit must keep the half set by the first.
    addEntryWrites(source, staged, written, n, value, layout, fsType, volumeStart);
    if (terminate) addEntryWrites(source, staged, written, *terminate, endOfChainValue(fsType), layout, fsType, volumeStart);
    return written;
}

} // namespace kx
