#include "filesystems/FileContentStream.h"

#include "foundation/CheckedMath.h"

#include <algorithm>

namespace kx {

bool streamSourceRange(SectorSource& source, std::uint64_t offset, std::uint64_t length, const FileContentSink& sink,
                       FileStreamResult& result) {
    if (!checkedAdd(offset, length)) return false;
    while (length > 0) {
        const std::uint64_t count = std::min(length, kFileStreamPieceBytes);
        const Bytes piece = source.read(offset, static_cast<std::int64_t>(count));
        if (piece.size() != count) return false;
        if (!sink(piece)) return false;
        result.bytesDelivered += count;
        offset += count;
        length -= count;
    }
    return true;
}

bool streamZeros(std::uint64_t length, const FileContentSink& sink, FileStreamResult& result) {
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
