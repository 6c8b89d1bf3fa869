/*
 * Computes and checks the Fletcher-64 checksum of APFS blocks, reads blocks with retries until it
 * holds, and turns block numbers into byte offsets. Computing and verifying share one pass over
 * everything after the first eight bytes, so the two cannot drift apart. A read that never
 * verifies still hands back its bytes, which is why callers run the verification again to learn
 * what they got.
 */
#include "filesystems/apfs/APFSObject.h"

#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"

#include <chrono>
#include <thread>

namespace kx {
namespace {

// The sums run modulo 2^32 - 1, so a word of 0xFFFFFFFF counts the same as 0.
constexpr std::uint64_t kModulus = 0xFFFFFFFFull;

struct FletcherSums {
    std::uint64_t sum1 = 0;
    std::uint64_t sum2 = 0;
    void add(std::uint32_t word) {
        sum1 = (sum1 + word) % kModulus;
        sum2 = (sum2 + sum1) % kModulus;
    }
};

FletcherSums sumsFrom8(ByteView block) {
    FletcherSums sums;
    for (std::size_t i = 8; i + 4 <= block.size(); i += 4) sums.add(readUInt32LE(block, static_cast<std::int64_t>(i)));
    return sums;
}

} // namespace

std::optional<std::uint64_t> computeAPFSObjectChecksum(ByteView block) {
    if (block.size() < 16 || block.size() % 4 != 0) return std::nullopt;
    auto sums = sumsFrom8(block);
    // These words bring both sums to zero when added after the body. Body words 1, 0 give sums 1
    // and 2, so c1 is kModulus - 3 and c2 is 2.
    std::uint64_t c1 = kModulus - ((sums.sum1 + sums.sum2) % kModulus);
    std::uint64_t c2 = kModulus - ((sums.sum1 + c1) % kModulus);
    return (c2 << 32) | c1;
}

bool verifyAPFSObjectChecksum(ByteView block) {
    if (block.size() < 8 || block.size() % 4 != 0) return false;
    std::uint64_t stored = readUInt64LE(block, 0);
    // Both values add nothing under the modulus, so a zeroed block would otherwise pass.
    if (stored == 0 || stored == UINT64_MAX) return false;
    auto sums = sumsFrom8(block);
    // Low word first: sum2 depends on the order, and computeAPFSObjectChecksum derives its words
    // for this one.
    sums.add(readUInt32LE(block, 0));
    sums.add(readUInt32LE(block, 4));
    return sums.sum1 == 0 && sums.sum2 == 0;
}

std::optional<Bytes> readAPFSObjectVerified(SectorSource& source, std::uint64_t offset, std::int64_t length, int attempts) {
    if (attempts <= 0) return Bytes{};
    if (length <= 0 || length > kAPFSMaximumBlockSize) return std::nullopt;
    Bytes last;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        last = source.read(offset, length);
        if (!last.empty() && verifyAPFSObjectChecksum(last)) return last;
        if (attempt < attempts) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            source.evictCachedRead(offset);
        }
    }
    if (last.empty()) return std::nullopt;
    return last;
}

std::optional<std::uint64_t> apfsBlockOffset(std::uint64_t containerOffset, std::uint64_t block, std::int64_t blockSize) {
    if (blockSize <= 0) return std::nullopt;
    auto relative = checkedMul<std::uint64_t>(block, static_cast<std::uint64_t>(blockSize));
    if (!relative) return std::nullopt;
    return checkedAdd<std::uint64_t>(containerOffset, *relative);
}

} // namespace kx
