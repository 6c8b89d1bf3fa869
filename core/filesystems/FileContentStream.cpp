/*
 * Feeds a sink with a stretch of a source or with zeros, piece by piece, reusing one buffer for
 * all pieces. Both functions count a piece in the result only after the sink has accepted it.
 */
#include "filesystems/FileContentStream.h"

#include "foundation/CheckedMath.h"
#include "foundation/PageAlignedBuffer.h"

#include <algorithm>
#include <span>

namespace kx {

bool streamSourceRange(SectorSource& source, std::uint64_t offset, std::uint64_t length, const FileContentSink& sink,
                       FileStreamResult& result, std::uint64_t pieceBytes) {
    if (!checkedAdd(offset, length)) return false;
    if (length == 0) return true;
    // At least 1, since a piece size of 0 would keep the loop from advancing.
    const auto size = static_cast<std::size_t>(std::min({length, std::max<std::uint64_t>(pieceBytes, 1), kFileStreamPieceBytes}));
    PageAlignedBuffer buffer(size);
    while (length > 0) {
        const std::uint64_t count = std::min<std::uint64_t>(length, size);
        const std::span<std::uint8_t> piece = buffer.first(static_cast<std::size_t>(count));
        // A short read drops the whole piece; the sink gets none of its bytes.
        if (source.readInto(offset, piece) != count) return false;
        if (!sink(piece)) return false;
        result.bytesDelivered += count;
        offset += count;
        length -= count;
    }
    return true;
}

bool streamZeros(std::uint64_t length, const FileContentSink& sink, FileStreamResult& result) {
    // One block serves all pieces: 600 KiB goes out as 256, 256 and 88 KiB.
    const Bytes zeros(static_cast<std::size_t>(std::min(length, kFileStreamPieceBytes)), 0);
    while (length > 0) {
        const std::uint64_t count = std::min<std::uint64_t>(length, zeros.size());
        if (!sink(ByteView(zeros).first(static_cast<std::size_t>(count)))) return false;
        result.bytesDelivered += count;
        length -= count;
    }
    return true;
}

} // namespace kx
