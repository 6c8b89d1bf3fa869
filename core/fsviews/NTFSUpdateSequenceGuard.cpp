/*
 * Splits an edit of a record into disk writes, sending bytes that fall on a sector's last two
 * positions to their update sequence array slots. One pass keeps the edit's byte order, and a
 * single slot out of range cancels the whole result.
 */
#include "fsviews/NTFSUpdateSequenceGuard.h"

namespace kx {

std::optional<std::vector<NTFSRecordWrite>> ntfsRecordWrites(const NTFSMFTRecord& record, std::uint32_t sectorSize,
                                                             std::uint64_t offset, const Bytes& bytes) {
    if (sectorSize < 4)
        return std::nullopt;
    const std::uint64_t start = record.absoluteOffset;
    const auto& header = record.header;
    std::vector<NTFSRecordWrite> writes;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::uint64_t target = offset + i;
        if (target >= start) {
            const std::uint64_t position = target - start;
            const std::uint64_t inSector = position % sectorSize;
            if (inSector >= sectorSize - 2) {
                const std::uint64_t sector = position / sectorSize;
                // Slot 0 is the sequence number itself; sector n's bytes sit in slot n + 1.
                if (sector + 1 >= header.updateSequenceArraySize)
                    return std::nullopt;
                // With 512-byte sectors and the array at 48, position 510 goes to start + 50 and
                // position 1023 to start + 53.
                target = start + header.updateSequenceArrayOffset + 2 * (sector + 1) + (inSector - (sectorSize - 2));
            }
        }
        // A target that doesn't follow the previous one opens a new write, so positions 509 to 512
        // become three writes.
        if (writes.empty() || writes.back().offset + writes.back().bytes.size() != target)
            writes.push_back({target, {}});
        writes.back().bytes.push_back(bytes[i]);
    }
    return writes;
}

} // namespace kx
