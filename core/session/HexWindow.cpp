/*
 * Does the arithmetic for the hex view's window: where it starts for a jump, which bytes come
 * before it, and how a chunk read there is joined on. The functions hold no state and read no
 * source; the chunk from precedingHexWindowChunk is read elsewhere and handed to
 * prependToHexWindow.
 */
#include "session/HexWindow.h"

#include <algorithm>

namespace kx {

HexWindowPlacement placeHexWindow(std::uint64_t offset, std::uint64_t totalByteCount, int sectorSize) {
    HexWindowPlacement placement;
    placement.target = totalByteCount > 0 ? std::min(offset, totalByteCount - 1) : 0;
    placement.base = placement.target >= kHexWindowLeadIn ? placement.target - kHexWindowLeadIn : 0;
    // With 512-byte sectors, a target of 0x90010 gives 0x10010 after the lead-in and 0x10000 after
    // rounding.
    if (sectorSize > 0) placement.base -= placement.base % static_cast<std::uint64_t>(sectorSize);
    return placement;
}

std::optional<HexWindowChunk> precedingHexWindowChunk(std::int64_t base) {
    if (base <= 0) return std::nullopt;
    // The last chunk is shorter: a base of 0x300000 gives 0x200000 bytes from 0x100000, and the
    // next call gives the 0x100000 bytes from 0.
    const std::int64_t count = std::min(base, kHexWindowPrecedingChunk);
    return HexWindowChunk{static_cast<std::uint64_t>(base - count), count};
}

std::optional<HexWindowContents> prependToHexWindow(ByteView data, std::int64_t base,
                                                    std::optional<CaretPosition> caret,
                                                    std::optional<ByteSelection> selection, ByteView chunk,
                                                    HexWindowChunk placement) {
    if (placement.count <= 0 || chunk.size() != static_cast<std::size_t>(placement.count) ||
        static_cast<std::int64_t>(placement.start) + placement.count != base)
        return std::nullopt;
    const std::int64_t shift = placement.count;
    // Built in one piece of at most the cap; the old bytes past it are never copied.
    const std::size_t length = std::min(chunk.size() + data.size(), static_cast<std::size_t>(kHexWindowCap));
    HexWindowContents window;
    window.data.reserve(length);
    window.data.insert(window.data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::min(chunk.size(), length)));
    window.data.insert(window.data.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length - window.data.size()));
    window.base = static_cast<std::int64_t>(placement.start);

    const auto end = static_cast<std::int64_t>(length);
    if (caret) {
        // Positions index into the window, so they grow by the chunk's length.
        caret->byte += shift;
        if (caret->byte < end) window.caret = caret;
    }
    if (selection) {
        selection->anchor += shift;
        selection->current += shift;
        // Testing the higher end drops a selection that is only partly cut, rather than shortening
        // it.
        if (selection->high() < end) window.selection = selection;
    }
    return window;
}

} // namespace kx
