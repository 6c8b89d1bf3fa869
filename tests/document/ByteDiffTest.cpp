/*
 * Checks computeByteDiff against hand-written results and against a plain byte-by-byte comparison
 * over random buffers. Ranges are half-open, and the bytes by which one buffer is longer form a
 * range of their own. The same function is also run on document snapshots read in small chunks,
 * which must give the same answer as whole buffers, and on a source with an unreadable stretch.
 * The random generators have fixed seeds, so a failing round can be repeated.
 */
#include "document/ByteDiff.h"

#include "disk/MemorySectorSource.h"

#include <gtest/gtest.h>

#include <random>

namespace kx {

namespace {

// The slow model for the random tests. It has no limit on the number of ranges, so it suits only
// inputs that stay below the cap.
ByteDiff referenceDiff(ByteView a, ByteView b) {
    ByteDiff d;
    const auto common = std::min(a.size(), b.size());
    std::optional<std::size_t> open;
    // The loop runs one step past the common part, where differs is false before any byte is read.
    // That step closes a run that reaches the end, and keeps it apart from the range for the extra
    // length.
    for (std::size_t i = 0; i <= common; ++i) {
        const bool differs = i < common && a[i] != b[i];
        if (differs && !open) open = i;
        if (!differs && open) {
            d.ranges.push_back({static_cast<std::int64_t>(*open), static_cast<std::int64_t>(i)});
            open.reset();
        }
    }
    if (a.size() != b.size())
        d.ranges.push_back({static_cast<std::int64_t>(common), static_cast<std::int64_t>(std::max(a.size(), b.size()))});
    for (const auto& r : d.ranges) d.differingByteCount += r.length();
    return d;
}

} // namespace

TEST(ByteDiff, SmallCases) {
    struct Case {
        Bytes a, b;
        std::vector<ByteRange> ranges;
        std::int64_t count;
    };
    const Case cases[] = {
        {{1, 2, 3}, {1, 2, 3}, {}, 0},
        {{}, {}, {}, 0},
        {{}, {1, 2, 3, 4}, {{0, 4}}, 4},
        {{0x41, 0x42}, {0x58, 0x42, 0x59}, {{0, 1}, {2, 3}}, 2},
        {{1, 2, 3}, {9, 2, 9}, {{0, 1}, {2, 3}}, 2},
        {{1, 2, 3}, {1, 9, 9, 4, 5}, {{1, 3}, {3, 5}}, 4},  // touching at the shorter length
        {{1, 2}, {1, 3}, {{1, 2}}, 1},
    };
    for (const auto& c : cases) {
        const auto d = computeByteDiff(c.a, c.b);
        EXPECT_EQ(d.ranges, c.ranges);
        EXPECT_EQ(d.differingByteCount, c.count);
        EXPECT_FALSE(d.isTruncated);
    }
    // Equal bytes with different lengths: the only range is the tail.
    Bytes doc(100, 7), other(120, 7);
    EXPECT_EQ(computeByteDiff(doc, other).ranges, (std::vector<ByteRange>{{100, 120}}));
}

TEST(ByteDiff, WordSkippingFindsEveryPosition) {
    std::mt19937 rng(3);
    for (int round = 0; round < 300; ++round) {
        Bytes a(rng() % 150), b;
        for (auto& x : a) x = static_cast<std::uint8_t>(rng());
        b = a;
        // The new length lies between one byte shorter and two bytes longer. An empty buffer is
        // never shortened, since the unsigned size would wrap to a huge value.
        b.resize(a.size() + rng() % 3 - (a.empty() ? 0 : rng() % 2));
        // XOR with a nonzero value changes the byte, but hitting the same position twice restores
        // it. The expected result is therefore computed from the buffers and not from the number
        // of edits.
        for (int k = rng() % 6; k > 0 && !b.empty(); --k) b[rng() % b.size()] ^= 0x5A;
        EXPECT_EQ(computeByteDiff(a, b), referenceDiff(a, b)) << round;
    }
}

TEST(ByteDiff, CapStopsAtTheHundredThousandthRange) {
    // 100,001 separate one-byte differences (every other byte).
    Bytes a(200'002, 0), b(200'002, 0);
    for (std::size_t i = 0; i < b.size(); i += 2) b[i] = 1;
    b.push_back(5);  // lengths differ too
    // Differences sit at 0, 2, up to 200,000. The 100,000th is at 199,998, so the last range kept
    // is 199,998 to 199,999, and the byte count covers only the kept ranges.
    auto d = computeByteDiff(a, b);
    EXPECT_TRUE(d.isTruncated);
    ASSERT_EQ(d.ranges.size(), kMaxDiffRanges);
    EXPECT_EQ(d.differingByteCount, static_cast<std::int64_t>(kMaxDiffRanges));
    EXPECT_EQ(d.ranges.back(), (ByteRange{199'998, 199'999}));

    // Exactly 100,000 runs and different lengths: the tail range hits the cap.
    Bytes c(200'000, 0), e(200'001, 0);
    for (std::size_t i = 0; i < c.size(); i += 2) e[i] = 1;
    d = computeByteDiff(c, e);
    EXPECT_TRUE(d.isTruncated);
    EXPECT_EQ(d.ranges.size(), kMaxDiffRanges);
}

// Read in chunks, runs that cross a chunk's end stay one run; edited
// snapshots compare like their bytes.
TEST(ByteDiff, SnapshotsInChunksMatchTheWholeBuffers) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        Bytes a(rng() % 300);
        for (auto& x : a) x = static_cast<std::uint8_t>(rng() % 3);
        ByteStore edited(std::make_shared<MemorySectorSource>(a));
        for (int k = rng() % 5; k > 0; --k) {
            const auto at = static_cast<std::int64_t>(rng() % (edited.size() + 1));
            // Replaces up to three bytes with up to eight, so later bytes shift and the snapshot
            // is made of several pieces. The start may equal the size, which appends.
            edited.replace(at, std::min<std::int64_t>(at + rng() % 4, edited.size()), Bytes(rng() % 9, 7));
        }
        const Bytes b = edited.read(0, edited.size());
        const std::int64_t chunk = 1 + static_cast<std::int64_t>(rng() % 20);
        EXPECT_EQ(computeByteDiff(ByteStore(a).snapshot(), edited.snapshot(), chunk), computeByteDiff(a, b)) << round;
    }
}

TEST(ByteDiff, ASnapshotThatCannotBeReadStopsTheComparisonAndSaysSo) {
    auto source = std::make_shared<MemorySectorSource>(Bytes(100, 1));
    source->failReads(50, 10);
    Bytes other(100, 1);
    other[10] = 2;
    other[70] = 2;
    // With chunks of 16 the failure at 50 hits the chunk from 48 to 63. The difference at 10 was
    // found before it and is kept; the one at 70 is not reached, so the ranges are incomplete
    // whenever readFailed is set.
    const auto diff = computeByteDiff(ByteStore(source).snapshot(), ByteStore(other).snapshot(), 16);
    EXPECT_TRUE(diff.readFailed);
    EXPECT_EQ(diff.ranges, (std::vector<ByteRange>{{10, 11}}));
}

} // namespace kx
