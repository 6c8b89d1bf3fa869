#pragma once

#include "filesystems/ntfs/NTFSMFTRecord.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kx {

struct NTFSRecordWrite {
    std::uint64_t offset = 0;
    Bytes bytes;
    bool operator==(const NTFSRecordWrite&) const = default;
};

// Where an edit of a fixed-up record goes on disk. The last two bytes of
// every sector of a stored record hold the update sequence number; their
// real values live in the update sequence array. Bytes of an edit that fall
// there are written into their array slot instead, so the record is not
// torn. Nothing when a slot lies outside the array the header describes.
std::optional<std::vector<NTFSRecordWrite>> ntfsRecordWrites(const NTFSMFTRecord& record, std::uint32_t sectorSize,
                                                             std::uint64_t offset, const Bytes& bytes);

} // namespace kx
