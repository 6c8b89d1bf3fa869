#include "disk/PendingEditOverlay.h"

#include <algorithm>

namespace kx {

Bytes PendingEditOverlay::read(SectorSource& source, std::uint64_t offset, std::int64_t count) const {
    Bytes bytes = source.read(offset, count);
    layOver(offset, bytes);
    return bytes;
}

void PendingEditOverlay::layOver(std::uint64_t offset, Bytes& bytes) const {
    const std::uint64_t length = bytes.size();
    for (const auto& edit : edits_) {
        // Positions as distances from offset, so no sum can wrap.
        const std::uint64_t editLength = edit.bytes.size();
        std::uint64_t from = 0;  // first index into edit.bytes
        std::uint64_t to = 0;    // first index into bytes
        if (edit.offset >= offset) {
            to = edit.offset - offset;
            if (to >= length) continue;
        } else {
            from = offset - edit.offset;
            if (from >= editLength) continue;
        }
        const std::uint64_t n = std::min(editLength - from, length - to);
        std::copy_n(edit.bytes.begin() + static_cast<std::ptrdiff_t>(from), n,
                    bytes.begin() + static_cast<std::ptrdiff_t>(to));
    }
}

std::optional<std::uint8_t> PendingEditOverlay::byteAt(std::uint64_t offset) const {
    // The last edit that reaches the byte is the one the disk keeps.
    for (auto edit = edits_.rbegin(); edit != edits_.rend(); ++edit)
        if (offset >= edit->offset && offset - edit->offset < edit->bytes.size())
            return edit->bytes[static_cast<std::size_t>(offset - edit->offset)];
    return std::nullopt;
}

} // namespace kx
