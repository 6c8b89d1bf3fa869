#pragma once

#include "disk/SectorSource.h"
#include "foundation/Bytes.h"

#include <cstdint>

namespace kx {

// The disk session's view of a source with the user's staged edits laid
// over it. The cluster-table reader reads through it so the table shows
// what it will be once the edits are written.
class PendingEditOverlay {
public:
    virtual ~PendingEditOverlay() = default;
    // What source.read(offset, count) returns, with every staged edit that
    // overlaps the range written over it in staging order. Writes nothing.
    virtual Bytes overlayPendingEdits(std::uint64_t offset, std::int64_t count, SectorSource& source) const = 0;
};

} // namespace kx
