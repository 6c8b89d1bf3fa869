#pragma once

#include "analysis/AnalyzerQueries.h"
#include "analysis/SearchHit.h"
#include "foundation/Bytes.h"
#include "foundation/CancelFlag.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// The text-string search over an executable's source bytes, read in 4 MiB
// steps with a 512-byte overlap so that memory stays bounded for whole disks.
namespace StringScanner {

inline constexpr std::size_t stride = 0x400000;
inline constexpr std::size_t overlap = 0x200;
inline constexpr std::size_t minimumRunLength = 4;
// Characters of a run shown in a hit.
inline constexpr std::size_t displayLimit = 160;

// One matching text run of a chunk.
struct Found {
    std::size_t offset = 0; // from the chunk start
    std::string text;       // display text
    bool isWide = false;    // UTF-16LE
    friend bool operator==(const Found&, const Found&) = default;
};

// The query in the forms the scanners compare with.
struct Query {
    std::string trimmed;
    // The lower-cased UTF-8 bytes, compared byte for byte with pure-ASCII
    // runs; absent when the query has bytes of 0x80 and above.
    std::optional<std::string> needle;
    // Case and diacritics folded, for runs with other characters.
    std::u16string folded;

    explicit Query(std::string_view query);
};

// A run that starts before the start limit and goes on past it: the next
// step sees its rest again and must not report it a second time.
struct Crossing {
    std::size_t end = 0;    // chunk position after the run
    bool matched = false;
    bool seenWhole = false; // ended before the chunk did
};

using ChunkReader = std::function<Bytes(std::uint64_t offset, std::size_t count)>;

// Runs of 8-bit text (tab, printable ASCII, bytes of 0x80 and above) that
// start below startLimit and contain the query. A run ends at each of the
// ascending chunk positions in breaks (where one file region ends and the
// next begins: text does not run from code into data).
std::vector<Found> scanSingleByte(ByteView chunk, const Query& query, std::size_t startLimit,
                                  std::optional<Crossing>* crossing = nullptr,
                                  const std::vector<std::size_t>& breaks = {});
// Runs of UTF-16LE units with a zero high byte, at even or odd positions.
std::vector<Found> scanUTF16(ByteView chunk, const Query& query, std::size_t startLimit,
                             std::optional<Crossing>* crossing = nullptr, const std::vector<std::size_t>& breaks = {});
// Whether the run, with A to Z lower-cased, holds the needle bytes.
bool asciiRunContains(ByteView run, std::string_view needle);

// Hits in ascending file offset, at most limit, skipping runs in code and in
// bytes that map to no address. Checks the cancel flag before each step and
// answers the hits found so far when it is set.
std::vector<SearchHit> search(std::string_view query, std::uint64_t totalByteCount, std::size_t limit,
                              const ChunkReader& read, const AnalyzerQueries& analyzer, const CancelFlag& cancel);

} // namespace StringScanner

} // namespace kx
