#pragma once

#include "disk/SectorSource.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kx {

// The disk session's staged edits laid over a source: what its bytes will be
// once the edits are written. Edits may overlap; a later one wins, as it
// does on the disk, where they are written in this order.
class PendingEditOverlay {
public:
    struct Edit {
        std::uint64_t offset = 0;
        Bytes bytes;
    };

    PendingEditOverlay() = default;
    explicit PendingEditOverlay(std::vector<Edit> edits) : edits_(std::move(edits)) {}

    // source.read(offset, count) with the edits written over it; never
    // longer than that read. Writes nothing.
    Bytes read(SectorSource& source, std::uint64_t offset, std::int64_t count) const;
    // Writes the edits over bytes that stand at offset.
    void layOver(std::uint64_t offset, Bytes& bytes) const;
    // The staged byte at offset; none where no edit reaches.
    std::optional<std::uint8_t> byteAt(std::uint64_t offset) const;

private:
    std::vector<Edit> edits_;
};

} // namespace kx
