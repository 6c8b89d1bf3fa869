#pragma once

#include "hexlayout/HexViewSettings.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <optional>

namespace kx {

// The hex mode shows a window of the source around the byte the user looks
// at, so that a whole disk read through an elevated dd is never held or read
// at once: a new window starts a little before its target on a sector
// boundary, scrolling up prepends a bounded chunk, and the window is cut
// back from its end to a cap.
inline constexpr std::uint64_t kHexWindowLeadIn = 0x80000;
inline constexpr std::int64_t kHexWindowLength = 0x400000;
inline constexpr std::int64_t kHexWindowPrecedingChunk = 0x200000;
inline constexpr std::int64_t kHexWindowCap = 0x2000000;

struct HexWindowPlacement {
    std::uint64_t target = 0;  // the byte to stand at, inside the source
    std::uint64_t base = 0;    // where the window's read starts
    bool operator==(const HexWindowPlacement&) const = default;
};

// The window for a jump to offset: the target is clamped to the last byte
// (0 on an empty source); the base lies the lead-in before it, not before 0,
// rounded down to the sector size.
HexWindowPlacement placeHexWindow(std::uint64_t offset, std::uint64_t totalByteCount, int sectorSize);

struct HexWindowChunk {
    std::uint64_t start = 0;
    std::int64_t count = 0;
    bool operator==(const HexWindowChunk&) const = default;
};

// The bytes to prepend to a window based at base; nothing at the start of
// the source. A sector-aligned base gives a sector-aligned start.
std::optional<HexWindowChunk> precedingHexWindowChunk(std::int64_t base);

// A window with the caret and selection that index into it.
struct HexWindowContents {
    Bytes data;
    std::int64_t base = 0;
    std::optional<CaretPosition> caret;
    std::optional<ByteSelection> selection;
};

// Puts chunk (read at placement.start, ending at base) in front of the
// window's bytes and cuts the result to kHexWindowCap from its end. The
// caret and the selection move with their bytes, so that an edit at the
// caret still lands on the byte the user chose; one whose bytes were cut is
// dropped. Nothing when the chunk is not exactly the gap before the window:
// its bytes would otherwise be shown at the wrong offsets.
std::optional<HexWindowContents> prependToHexWindow(ByteView data, std::int64_t base,
                                                    std::optional<CaretPosition> caret,
                                                    std::optional<ByteSelection> selection, ByteView chunk,
                                                    HexWindowChunk placement);

} // namespace kx
