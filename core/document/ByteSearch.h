#pragma once

#include "hexlayout/DisplayOptions.h"
#include "foundation/Bytes.h"
#include "foundation/CancelFlag.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kx {

class SectorSource;

enum class HexSearchMode { number, text };
enum class HexSearchDirection { forward, backward };

struct ParsedNumberQuery {
    std::uint64_t value = 0;
    int byteCount = 1;  // 1, 2, 4 or 8
    bool isHexadecimal = false;
    bool operator==(const ParsedNumberQuery&) const = default;
};

// Read size of a search over a sector source.
inline constexpr std::int64_t searchChunkSize = 4 * 1024 * 1024;

// "0x..." (1 to 16 digits, most significant byte first, width by digit
// count) or a plain decimal number (width by value, in the given byte order).
// Nothing is trimmed: any other character makes the query invalid.
std::optional<ParsedNumberQuery> parseNumberQuery(std::string_view query);
std::optional<Bytes> numberQueryBytes(std::string_view query, Endianness endianness);
// The query's bytes in the text encoding: Latin-1 (nothing for characters
// past U+00FF), UTF-16 low byte first, or UTF-8. Nothing for an empty query.
std::optional<Bytes> textQueryBytes(std::string_view query, TextEncodingMode encoding);

bool patternMatches(std::int64_t position, ByteView pattern, ByteView bytes);

// The first match in wrap-around order: forward from max(start, 0) to the
// end, then from 0; backward from min(start, last) down to 0, then from the
// last position down. Answers nothing when there is none or when cancelled.
std::optional<std::int64_t> findPattern(ByteView pattern, ByteView bytes, std::int64_t start,
                                        HexSearchDirection direction, const CancelFlag* cancel = nullptr);

// How a search over a sector source ended.
struct SourceSearchResult {
    std::optional<std::int64_t> position;
    // A read inside the searched range failed or came back short; the search
    // stopped there, so "no match" would not be true.
    bool readFailed = false;
    bool cancelled = false;
    bool operator==(const SourceSearchResult&) const = default;
};

// The same positions in the same order as findPattern over the first `limit`
// bytes of the source, read in chunks of chunkSize; `overlap` bytes
// (pattern length - 1) carry over so that matches across chunks are found.
// A long pass reads and scans on the caller's thread and on one thread of its
// own, which is joined before the call returns, whichever way it ends; the
// source is read one read at a time, in order (see InterleavedSliceReader).
SourceSearchResult findPatternInSource(SectorSource& source, ByteView pattern, std::int64_t start,
                                       HexSearchDirection direction, std::int64_t limit, std::int64_t chunkSize,
                                       std::int64_t overlap, const CancelFlag* cancel = nullptr);
// Positions from `last` down to `first`, reading from last + n down.
SourceSearchResult findPatternBackwardInSource(SectorSource& source, ByteView pattern, std::int64_t last,
                                               std::int64_t first, std::int64_t chunkSize, std::int64_t overlap,
                                               const CancelFlag* cancel = nullptr);

} // namespace kx
