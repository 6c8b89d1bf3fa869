#pragma once

#include "disk/SectorSource.h"
#include "foundation/Bytes.h"
#include "foundation/LocatedDiagnostic.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace kx {

// Takes one piece of a file's contents, in file order; false stops the read
// (the caller was cancelled or could not write).
using FileContentSink = std::function<bool(ByteView piece)>;

// The largest piece a streaming read holds and hands on: contiguous
// clusters or runs are read in pieces of up to this many bytes. Small
// enough that a piece is still in the processor's cache when the sink
// takes it after the kernel's copy, which keeps a copy-out at the page
// cache's pace; larger pieces only cost memory traffic.
inline constexpr std::uint64_t kFileStreamPieceBytes = 256ull << 10;

struct FileStreamResult {
    std::uint64_t bytesDelivered = 0;
    // Every byte of the file was read and taken by the sink; false after a
    // short read, a broken chain or run list, or a sink that stopped.
    bool complete = false;
    // Where and why the file's data stopped before its end, where the
    // reader can say (a chain that breaks, loops or runs into a directory).
    std::optional<LocatedDiagnostic> cut;
};

// Hands length bytes from offset to the sink in pieces of at most
// pieceBytes (at most kFileStreamPieceBytes), all read into one page-aligned
// buffer that is never zero-filled; stops at a short read or when the sink says so. Adds to
// result and answers whether everything was delivered.
bool streamSourceRange(SectorSource& source, std::uint64_t offset, std::uint64_t length, const FileContentSink& sink,
                       FileStreamResult& result, std::uint64_t pieceBytes = kFileStreamPieceBytes);

// Hands length zero bytes to the sink (a sparse stretch), in pieces.
bool streamZeros(std::uint64_t length, const FileContentSink& sink, FileStreamResult& result);

} // namespace kx
