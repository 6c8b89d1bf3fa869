#include "document/ByteSearch.h"

#include "disk/ImageFileSectorSource.h"
#include "disk/MemorySectorSource.h"
#include "document/ByteStore.h"
#include "document/ByteStoreSectorSource.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace kx {

namespace {

using Dir = HexSearchDirection;

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Every position in wrap-around order, the obvious way.
std::optional<std::int64_t> referenceFind(ByteView pattern, ByteView bytes, std::int64_t start, Dir dir) {
    const auto n = static_cast<std::int64_t>(pattern.size());
    const auto total = static_cast<std::int64_t>(bytes.size());
    if (n == 0 || total < n) return std::nullopt;
    const auto last = total - n;
    std::vector<std::int64_t> order;
    if (dir == Dir::forward) {
        for (auto p = std::max<std::int64_t>(start, 0); p <= last; ++p) order.push_back(p);
        for (std::int64_t p = 0; p < std::min(last + 1, std::max<std::int64_t>(start, 0)); ++p) order.push_back(p);
    } else {
        for (auto p = std::min(last, start); p >= 0; --p) order.push_back(p);
        for (auto p = last; p >= std::max<std::int64_t>(start + 1, 0); --p) order.push_back(p);
    }
    for (auto p : order)
        if (patternMatches(p, pattern, bytes)) return p;
    return std::nullopt;
}

// Both directions through the source, chunk by chunk, find what the obvious
// search finds, and every read succeeds.
void expectChunkedSearchesAgree(SectorSource& source, ByteView bytes, ByteView pattern, std::int64_t start,
                                std::int64_t limit, std::int64_t chunk, int round) {
    const auto overlap = static_cast<std::int64_t>(pattern.size()) - 1;
    for (auto dir : {Dir::forward, Dir::backward}) {
        const auto result = findPatternInSource(source, pattern, start, dir, limit, chunk, overlap);
        EXPECT_FALSE(result.readFailed);
        EXPECT_EQ(result.position, referenceFind(pattern, bytes, start, dir))
            << "round " << round << " chunk " << chunk << " start " << start;
    }
}

} // namespace

TEST(ByteSearch, NumberQueries) {
    struct Case {
        std::string query;
        Endianness endianness;
        std::optional<Bytes> bytes;
    };
    const Case cases[] = {
        {"255", Endianness::little, Bytes{0xFF}},
        {"256", Endianness::little, Bytes{0x00, 0x01}},
        {"256", Endianness::big, Bytes{0x01, 0x00}},
        {"4660", Endianness::little, Bytes{0x34, 0x12}},
        {"65536", Endianness::little, Bytes{0x00, 0x00, 0x01, 0x00}},
        {"18446744073709551615", Endianness::little, Bytes(8, 0xFF)},
        {"0xFF", Endianness::little, Bytes{0xFF}},
        {"0xff", Endianness::big, Bytes{0xFF}},
        {"0x00FF", Endianness::little, Bytes{0x00, 0xFF}},
        {"0x1234", Endianness::little, Bytes{0x12, 0x34}},
        {"0x123", Endianness::little, Bytes{0x01, 0x23}},
        {"0x1", Endianness::little, Bytes{0x01}},
        {"0x123456789", Endianness::little, Bytes{0, 0, 0, 0x01, 0x23, 0x45, 0x67, 0x89}},
        {"0X+1", Endianness::little, Bytes{0x01}},
        {"0x+123", Endianness::little, Bytes{0x01, 0x23}},
        {"0x-00", Endianness::little, Bytes{0x00, 0x00}},
        {"0x", Endianness::little, std::nullopt},
        {"0x12345678901234567", Endianness::little, std::nullopt},
        {"0x-1", Endianness::little, std::nullopt},
        {"0xG1", Endianness::little, std::nullopt},
        {"-1", Endianness::little, std::nullopt},
        {"1.5", Endianness::little, std::nullopt},
        {"12 34", Endianness::little, std::nullopt},
        {" 12", Endianness::little, std::nullopt},
        {"12 ", Endianness::little, std::nullopt},
        {"+12", Endianness::little, std::nullopt},
        {"18446744073709551616", Endianness::little, std::nullopt},
        {"", Endianness::little, std::nullopt},
        {"\u0663", Endianness::little, std::nullopt},  // a numeric character that is no 0-9 digit
    };
    for (const auto& c : cases) EXPECT_EQ(numberQueryBytes(c.query, c.endianness), c.bytes) << c.query;
    EXPECT_EQ(parseNumberQuery("0x00FF"), (ParsedNumberQuery{0xFF, 2, true}));
    EXPECT_EQ(parseNumberQuery("70000"), (ParsedNumberQuery{70000, 4, false}));
}

TEST(ByteSearch, TextQueries) {
    EXPECT_EQ(textQueryBytes("\u00E9", TextEncodingMode::ascii), (Bytes{0xE9}));
    EXPECT_EQ(textQueryBytes("\u00E9", TextEncodingMode::unicode), (Bytes{0xE9, 0x00}));
    EXPECT_EQ(textQueryBytes("\u00E9", TextEncodingMode::utf8), (Bytes{0xC3, 0xA9}));
    EXPECT_EQ(textQueryBytes("\u20AC", TextEncodingMode::ascii), std::nullopt);
    EXPECT_EQ(textQueryBytes("\U0001F600", TextEncodingMode::unicode), (Bytes{0x3D, 0xD8, 0x00, 0xDE}));
    EXPECT_EQ(textQueryBytes(" a B", TextEncodingMode::ascii), (Bytes{0x20, 0x61, 0x20, 0x42}));
    EXPECT_EQ(textQueryBytes("", TextEncodingMode::utf8), std::nullopt);
}

TEST(ByteSearch, WrapAroundOrderInMemory) {
    const auto bytes = text("xxAByyABzz");
    const auto ab = text("AB");
    struct Case {
        std::int64_t start;
        Dir dir;
        std::optional<std::int64_t> found;
    };
    const Case cases[] = {
        {0, Dir::forward, 2}, {3, Dir::forward, 6}, {7, Dir::forward, 2}, {-5, Dir::forward, 2},
        {9, Dir::backward, 6}, {5, Dir::backward, 2}, {1, Dir::backward, 6}, {-2, Dir::backward, 6},
        {100, Dir::forward, 2}, {100, Dir::backward, 6},
    };
    for (const auto& c : cases) EXPECT_EQ(findPattern(ab, bytes, c.start, c.dir), c.found) << c.start;
    EXPECT_EQ(findPattern(text("AAAA"), text("AAAAAA"), 4, Dir::forward), 0);
    EXPECT_EQ(findPattern(text("Q"), bytes, 0, Dir::forward), std::nullopt);
    EXPECT_EQ(findPattern(Bytes{}, bytes, 0, Dir::forward), std::nullopt);
    EXPECT_EQ(findPattern(text("zzz"), text("zz"), 0, Dir::forward), std::nullopt);
}

TEST(ByteSearch, FastScanAgreesWithAPlainScan) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        Bytes bytes(1 + rng() % 200);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 3);  // many near-matches
        Bytes pattern(1 + rng() % 6);
        for (auto& b : pattern) b = static_cast<std::uint8_t>(rng() % 3);
        const auto start = static_cast<std::int64_t>(rng() % 220) - 10;
        for (auto dir : {Dir::forward, Dir::backward})
            EXPECT_EQ(findPattern(pattern, bytes, start, dir), referenceFind(pattern, bytes, start, dir))
                << round;
    }
}

// Long patterns over repetitive bytes, where candidate checks are costly and
// the linear matcher takes over: periodic and non-periodic patterns, planted
// or absent, small alphabets, both directions, in memory and in chunks.
TEST(ByteSearch, RepetitiveBytesAgreeWithAPlainScan) {
    std::mt19937 rng(29);
    enum class Shape { random, periodic, zerosWithOneByte };
    for (int round = 0; round < 400; ++round) {
        const auto shape = static_cast<Shape>(round % 3);
        const int alphabet = 1 + static_cast<int>(rng() % 3);
        Bytes bytes(200 + rng() % 3000);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(alphabet));
        Bytes pattern(2 + rng() % 90);
        switch (shape) {
        case Shape::random:
            for (auto& b : pattern) b = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(alphabet + 1));
            break;
        case Shape::periodic: {
            const std::size_t period = 1 + rng() % 4;
            for (std::size_t i = 0; i < pattern.size(); ++i)
                pattern[i] = static_cast<std::uint8_t>(i < period ? rng() % 2 : pattern[i - period]);
            if (rng() % 2) pattern.back() ^= 1;  // periodic but for its end
            break;
        }
        case Shape::zerosWithOneByte:
            std::fill(bytes.begin(), bytes.end(), 0);
            std::fill(pattern.begin(), pattern.end(), 0);
            pattern[pattern.size() / 2] = 1;
            break;
        }
        if (rng() % 2 && pattern.size() <= bytes.size()) {
            const auto at = rng() % (bytes.size() - pattern.size() + 1);
            std::copy(pattern.begin(), pattern.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        }
        const auto start = static_cast<std::int64_t>(rng() % (bytes.size() + 20)) - 10;
        MemorySectorSource source(bytes);
        const auto chunk = 64 + static_cast<std::int64_t>(rng() % 700);
        const auto limit = static_cast<std::int64_t>(bytes.size());
        const auto overlap = static_cast<std::int64_t>(pattern.size()) - 1;
        for (auto dir : {Dir::forward, Dir::backward}) {
            const auto expected = referenceFind(pattern, bytes, start, dir);
            EXPECT_EQ(findPattern(pattern, bytes, start, dir), expected) << "round " << round;
            EXPECT_EQ(findPatternInSource(source, pattern, start, dir, limit, chunk, overlap).position, expected)
                << "round " << round << " chunk " << chunk;
        }
    }
}

TEST(ByteSearch, CancelledScanAnswersNothing) {
    CancelFlag cancel;
    cancel.cancel();
    EXPECT_EQ(findPattern(text("A"), text("xxA"), 0, Dir::forward, &cancel), std::nullopt);
    MemorySectorSource source(text("xxA"));
    EXPECT_TRUE(findPatternInSource(source, text("A"), 0, Dir::forward, 3, 2, 0, &cancel).cancelled);
}

TEST(ByteSearch, ChunkedSourceMatchesTheInMemoryOrder) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        Bytes bytes(1 + rng() % 120);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 3);
        Bytes pattern(1 + rng() % 5);
        for (auto& b : pattern) b = static_cast<std::uint8_t>(rng() % 3);
        MemorySectorSource source(bytes);
        const auto chunk = 1 + static_cast<std::int64_t>(rng() % 9);
        const auto limit = static_cast<std::int64_t>(bytes.size());
        const auto start = static_cast<std::int64_t>(rng() % (bytes.size() + 1)) - (round % 5 == 0 ? 3 : 0);
        expectChunkedSearchesAgree(source, bytes, pattern, start, limit, chunk, round);
    }
}

TEST(ByteSearch, MatchAcrossTheBorderOfFullSizeChunks) {
    Bytes bytes(searchChunkSize * 2, 0);
    const Bytes pattern{1, 2, 3, 4, 5, 6, 7, 8};
    std::copy(pattern.begin(), pattern.end(), bytes.begin() + searchChunkSize - 3);
    MemorySectorSource source(bytes);
    const auto limit = static_cast<std::int64_t>(bytes.size());
    EXPECT_EQ(findPatternInSource(source, pattern, 0, Dir::forward, limit, searchChunkSize, 7).position,
              searchChunkSize - 3);
    EXPECT_EQ(findPatternInSource(source, pattern, limit - 1, Dir::backward, limit, searchChunkSize, 7).position,
              searchChunkSize - 3);
}

// Chunks of a megabyte and more arrive in several reads each, and the scan
// follows the reads: matches planted across every 64 KiB border (where
// those reads meet, whatever their size) and across chunk borders are found
// in order from starts on both sides of them, in both directions.
TEST(ByteSearch, LargeChunksFindMatchesAcrossTheirInnerReads) {
    std::mt19937 rng(41);
    Bytes bytes((std::size_t{3} << 20) + 4321);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % 251);
    const Bytes pattern{0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0xFB};  // bytes the noise never holds
    std::vector<std::int64_t> planted;
    for (std::size_t border = 64 * 1024; border + 8 < bytes.size(); border += 64 * 1024 * (1 + rng() % 3)) {
        const auto at = static_cast<std::int64_t>(border) - static_cast<std::int64_t>(rng() % pattern.size());
        std::copy(pattern.begin(), pattern.end(), bytes.begin() + at);
        planted.push_back(at);
    }
    MemorySectorSource source(bytes);
    const auto limit = static_cast<std::int64_t>(bytes.size());
    const auto overlap = static_cast<std::int64_t>(pattern.size()) - 1;
    for (const std::int64_t chunk : {std::int64_t{1} << 20, (std::int64_t{1} << 20) + 777, searchChunkSize}) {
        for (std::size_t k = 0; k < planted.size(); k += 1 + rng() % 4) {
            for (const std::int64_t start : {planted[k] - 1, planted[k], planted[k] + 1}) {
                for (auto dir : {Dir::forward, Dir::backward}) {
                    const auto result = findPatternInSource(source, pattern, start, dir, limit, chunk, overlap);
                    EXPECT_FALSE(result.readFailed);
                    EXPECT_EQ(result.position, findPattern(pattern, bytes, start, dir))
                        << "chunk " << chunk << " start " << start;
                }
            }
        }
    }
    // A match early in a chunk whose later bytes cannot be read: the chunk
    // did not arrive whole, so the search reports the failure.
    source.failReads(static_cast<std::uint64_t>(planted[0]) + 200 * 1024, 16);
    const auto forward = findPatternInSource(source, pattern, 0, Dir::forward, limit, std::int64_t{1} << 20, overlap);
    EXPECT_TRUE(forward.readFailed);
    EXPECT_FALSE(forward.position);
}

// The search bar's path: a document over a file, edited, read chunk by chunk
// straight into the search's own buffer. Pieces from the file and from
// memory meet inside chunks and at their borders.
TEST(ByteSearch, EditedDocumentOverAFileMatchesTheInMemoryOrder) {
    std::mt19937 rng(23);
    test::TemporaryFolder dir;
    Bytes file(3000);
    for (auto& b : file) b = static_cast<std::uint8_t>(rng() % 3);
    test::writeFileBytes(dir / "file.bin", file);
    auto original = ImageFileSectorSource::open(dir / "file.bin", 1);
    ASSERT_TRUE(original);
    ByteStore store{std::shared_ptr<SectorSource>(original)};
    for (int edit = 0; edit < 40; ++edit) {
        const auto size = store.size();
        const auto from = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(size));
        const auto to = std::min<std::int64_t>(size, from + static_cast<std::int64_t>(rng() % 20));
        Bytes typed(rng() % 30);
        for (auto& b : typed) b = static_cast<std::uint8_t>(rng() % 3);
        ASSERT_TRUE(store.replace(from, to, typed));
    }
    const Bytes bytes = store.read(0, store.size());
    ByteStoreSectorSource source(store.snapshot());
    const auto limit = static_cast<std::int64_t>(bytes.size());
    for (int round = 0; round < 150; ++round) {
        Bytes pattern(1 + rng() % 6);
        for (auto& b : pattern) b = static_cast<std::uint8_t>(rng() % 3);
        const auto chunk = 1 + static_cast<std::int64_t>(rng() % 500);
        const auto start = static_cast<std::int64_t>(rng() % bytes.size());
        expectChunkedSearchesAgree(source, bytes, pattern, start, limit, chunk, round);
    }
}

TEST(ByteSearch, AFailedReadIsReportedNotTakenForNoMatch) {
    Bytes bytes(64, 0);
    bytes[50] = 0xAA;
    bytes[10] = 0xBB;
    MemorySectorSource source(bytes);
    source.failReads(20, 4);
    // Each search has to cross the unreadable bytes before its only match.
    const auto forward = findPatternInSource(source, Bytes{0xAA}, 0, Dir::forward, 64, 8, 0);
    EXPECT_TRUE(forward.readFailed);
    EXPECT_FALSE(forward.position);
    const auto backward = findPatternInSource(source, Bytes{0xBB}, 63, Dir::backward, 64, 8, 0);
    EXPECT_TRUE(backward.readFailed);
    EXPECT_FALSE(backward.position);
    // A match found before reaching the bad region is still a match.
    EXPECT_EQ(findPatternInSource(source, Bytes{0xAA}, 40, Dir::forward, 64, 8, 0).position, 50);
}

TEST(ByteSearch, ShortReadInsideTheLimitCountsAsAFailure) {
    MemorySectorSource source(Bytes(10, 0));
    // The caller believes the source holds 16 bytes; the read stops at 10.
    const auto result = findPatternInSource(source, Bytes{0xAA}, 0, Dir::forward, 16, 8, 0);
    EXPECT_TRUE(result.readFailed);
}

namespace {

// The threads of this process: a search that left a reader running would
// leave one more behind.
std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// The thread count once threads that were joined have left /proc: the
// kernel removes an exited thread's entry a moment after join returns. A
// reader that was not joined and still runs keeps it there.
std::size_t settledThreadCount(std::size_t expected) {
    for (int waited = 0; waited < 2000 && threadCount() != expected; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return threadCount();
}

// Passes reads to another source and watches them: their order, how many run
// at once, and an action at the k-th read (cancel the search, throw).
class WatchedSource final : public SectorSource {
public:
    explicit WatchedSource(SectorSource& inner) : inner_(inner) {}

    std::uint64_t totalByteCount() const override { return inner_.totalByteCount(); }
    int sectorSize() const override { return 1; }
    Bytes read(std::uint64_t offset, std::int64_t count) override {
        Bytes bytes(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
        bytes.resize(readInto(offset, bytes));
        return bytes;
    }
    std::size_t readInto(std::uint64_t offset, std::span<std::uint8_t> out) override {
        const int running = ++inFlight_;
        int seen = mostAtOnce_.load();
        while (running > seen && !mostAtOnce_.compare_exchange_weak(seen, running)) {}
        std::size_t index = 0;
        {
            std::lock_guard guard(lock_);
            index = offsets_.size();
            offsets_.push_back(offset);
            lengths_.push_back(out.size());
        }
        struct Leave {
            std::atomic<int>& count;
            ~Leave() { --count; }
        } leave{inFlight_};
        if (index + 1 == cancelAtRead && cancelFlag) cancelFlag->cancel();
        if (index + 1 == throwAtRead) throw std::runtime_error("medium gone");
        // A wide window for a reader that the search did not wait for.
        if (index + 1 == slowAtRead) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return inner_.readInto(offset, out);
    }
    bool isWritable() const override { return false; }
    bool write(std::uint64_t, ByteView) override { return false; }
    std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
    void cancel() override {}

    std::vector<std::uint64_t> offsets() const {
        std::lock_guard guard(lock_);
        return offsets_;
    }
    std::vector<std::size_t> lengths() const {
        std::lock_guard guard(lock_);
        return lengths_;
    }
    int inFlight() const { return inFlight_.load(); }
    int mostAtOnce() const { return mostAtOnce_.load(); }

    CancelFlag* cancelFlag = nullptr;
    std::size_t cancelAtRead = 0;  // 1-based; 0 never
    std::size_t throwAtRead = 0;
    std::size_t slowAtRead = 0;

private:
    SectorSource& inner_;
    mutable std::mutex lock_;
    std::vector<std::uint64_t> offsets_;
    std::vector<std::size_t> lengths_;
    std::atomic<int> inFlight_{0};
    std::atomic<int> mostAtOnce_{0};
};

constexpr std::int64_t kKiB = 1024;

// Where the reads of a pass may meet: the chunk borders from the pass's
// origin and every 64 KiB inside each chunk from the side the pass starts at,
// which holds every border of slices that are a multiple of 64 KiB.
std::vector<std::int64_t> passBorders(std::int64_t from, std::int64_t end, std::int64_t chunk, bool up) {
    std::vector<std::int64_t> borders;
    for (std::int64_t done = 0; done < end - from; done += chunk) {
        const auto ask = std::min(chunk, end - from - done);
        for (std::int64_t inner = 0; inner < ask; inner += 64 * kKiB)
            borders.push_back(up ? from + done + inner : end - done - inner);
    }
    std::erase_if(borders, [&](std::int64_t b) { return b <= from || b >= end; });
    return borders;
}

} // namespace

// A document over a file with an edit inside the match: the pattern spans a
// piece from memory and one from the file, and lies across a slice or chunk
// border of the pass that finds it (the first pass or the wrap-around one),
// a border and a split of the match drawn anew each round, in both
// directions, with chunks smaller than a slice, of a few slices, and larger
// than the file.
TEST(ByteSearch, MatchesAcrossSliceChunkAndPieceBordersOfAnEditedDocument) {
    std::mt19937 rng(53);
    test::TemporaryFolder dir;
    const std::int64_t size = 1536 * kKiB + 4321;
    Bytes noise(static_cast<std::size_t>(size));
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng() % 251);  // never 251..255
    for (int round = 0; round < 48; ++round) {
        const std::int64_t chunk = std::array<std::int64_t, 4>{200 * kKiB, 300 * kKiB, (1 << 20) + 777,
                                                               4 << 20}[static_cast<std::size_t>(round % 4)];
        const auto dirNow = round % 8 < 4 ? Dir::forward : Dir::backward;
        const bool wrapPass = round % 3 == 2;
        Bytes pattern(2 + rng() % 7);
        for (auto& b : pattern) b = static_cast<std::uint8_t>(251 + rng() % 5);
        const auto n = static_cast<std::int64_t>(pattern.size());
        const std::int64_t start = 300 * kKiB + static_cast<std::int64_t>(rng() % (800 * kKiB));
        // The reads of the pass that is to find the match.
        std::int64_t from = 0, end = 0;
        if (dirNow == Dir::forward) {
            from = wrapPass ? 0 : start;
            end = wrapPass ? start + n - 1 : size;
        } else {
            from = wrapPass ? start + 1 : 0;
            end = wrapPass ? size : start + n;
        }
        const auto borders = passBorders(from, end, chunk, dirNow == Dir::forward);
        ASSERT_FALSE(borders.empty()) << round;
        const auto border = borders[rng() % borders.size()];
        // At least one byte of the match on each side of the border.
        const auto at = border - 1 - static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(n - 1));
        const auto split = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(n - 1));
        Bytes file = noise;
        std::copy(pattern.begin() + split, pattern.end(), file.begin() + at + split);
        test::writeFileBytes(dir / "file.bin", file);
        auto original = ImageFileSectorSource::open(dir / "file.bin", 1);
        ASSERT_TRUE(original);
        ByteStore store{std::shared_ptr<SectorSource>(original)};
        ASSERT_TRUE(store.replace(at, at + split, ByteView(pattern.data(), static_cast<std::size_t>(split))));
        // More pieces elsewhere, of the same length, so no offset moves.
        for (int edit = 0; edit < 4; ++edit) {
            const auto where = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(size - 16));
            if (where + 16 <= at - 16 || where >= at + n + 16) {
                ASSERT_TRUE(store.replace(where, where + 3, Bytes{1, 2, 3}));
            }
        }
        const Bytes bytes = store.read(0, store.size());
        ASSERT_TRUE(patternMatches(at, pattern, bytes));
        const auto expected = referenceFind(pattern, bytes, start, dirNow);
        ASSERT_EQ(expected, at) << "round " << round << ": the planted match must be the first in order";
        ByteStoreSectorSource inner(store.snapshot());
        WatchedSource source(inner);
        const auto result = findPatternInSource(source, pattern, start, dirNow, size, chunk, n - 1);
        EXPECT_FALSE(result.readFailed);
        EXPECT_EQ(result.position, expected) << "round " << round << " chunk " << chunk << " border " << border
                                             << " start " << start << (wrapPass ? " wrap" : "");
        // One read at a time, never past the pass's range.
        EXPECT_EQ(source.mostAtOnce(), 1);
        for (const auto offset : source.offsets()) EXPECT_LT(static_cast<std::int64_t>(offset), size);
    }
}

// The reads of a pass tile its range in the pass's order, each byte once,
// none across a chunk border, one at a time whichever thread reads.
TEST(ByteSearch, ReadsComeInTheirOrderOneAtATime) {
    Bytes bytes(static_cast<std::size_t>(2100 * kKiB), 0);
    MemorySectorSource inner(bytes);
    const auto size = static_cast<std::int64_t>(bytes.size());
    const std::int64_t chunk = (1 << 20) + 777;
    for (const auto dir : {Dir::forward, Dir::backward}) {
        WatchedSource source(inner);
        const auto start = dir == Dir::forward ? 0 : size - 1;
        EXPECT_EQ(findPatternInSource(source, Bytes{9, 9}, start, dir, size, chunk, 1).position, std::nullopt);
        const auto offsets = source.offsets();
        const auto lengths = source.lengths();
        ASSERT_GT(offsets.size(), 2u);
        // Going up each read starts where the one before ended; going down
        // each ends where the one before started.
        auto edge = dir == Dir::forward ? std::uint64_t{0} : static_cast<std::uint64_t>(size);
        for (std::size_t k = 0; k < offsets.size(); ++k) {
            const auto lower = offsets[k], upper = offsets[k] + lengths[k];
            EXPECT_EQ(dir == Dir::forward ? lower : upper, edge) << "read " << k;
            edge = dir == Dir::forward ? upper : lower;
            const auto chunkBase = dir == Dir::forward ? lower / chunk * chunk
                                                       : static_cast<std::uint64_t>(size) -
                                                             (static_cast<std::uint64_t>(size) - upper) / chunk * chunk;
            EXPECT_TRUE(dir == Dir::forward ? upper <= chunkBase + chunk : lower + chunk >= chunkBase)
                << "read " << k << " crosses a chunk border";
        }
        EXPECT_EQ(edge, dir == Dir::forward ? static_cast<std::uint64_t>(size) : 0u);
        EXPECT_EQ(source.mostAtOnce(), 1);
    }
}

// A cancellation seen at any read, by either thread, ends the search at the
// next read: nothing is read after it, no read is still running and no
// thread is left when the call returns; the same for a source that throws,
// whose exception reaches the caller, and for a match that ends the search
// while the other thread's read of the next slice is still running.
TEST(ByteSearch, CancelledOrThrowingReadsLeaveNoReaderBehind) {
    Bytes bytes(static_cast<std::size_t>(3 << 20), 0);
    MemorySectorSource inner(bytes);
    const auto size = static_cast<std::int64_t>(bytes.size());
    const auto threadsBefore = threadCount();
    for (const auto dir : {Dir::forward, Dir::backward}) {
        for (std::size_t k = 1; k <= 7; ++k) {
            CancelFlag cancel;
            auto source = std::make_unique<WatchedSource>(inner);
            source->cancelFlag = &cancel;
            source->cancelAtRead = k;
            const auto result =
                findPatternInSource(*source, Bytes{7, 7, 7}, 5, dir, size, searchChunkSize, 2, &cancel);
            EXPECT_TRUE(result.cancelled) << k;
            EXPECT_FALSE(result.position);
            EXPECT_EQ(source->offsets().size(), k) << "reads after the cancellation";
            EXPECT_EQ(source->inFlight(), 0);
            EXPECT_EQ(settledThreadCount(threadsBefore), threadsBefore);
            source.reset();  // a reader still at work would use it after it is gone

            auto throwing = std::make_unique<WatchedSource>(inner);
            throwing->throwAtRead = k;
            EXPECT_THROW(findPatternInSource(*throwing, Bytes{7, 7, 7}, 5, dir, size, searchChunkSize, 2),
                         std::runtime_error)
                << k;
            EXPECT_EQ(throwing->offsets().size(), k);
            EXPECT_EQ(throwing->inFlight(), 0);
            EXPECT_EQ(settledThreadCount(threadsBefore), threadsBefore);

            // Every slice a chunk of its own, so the match in slice k ends
            // the search at once.
            constexpr std::int64_t slice = 256 * kKiB;
            const std::int64_t match = static_cast<std::int64_t>(k - 1) * slice + 1000;
            Bytes planted = bytes;
            planted[static_cast<std::size_t>(dir == Dir::forward ? match : size - 1 - match)] = 7;
            MemorySectorSource plantedInner(planted);
            auto slow = std::make_unique<WatchedSource>(plantedInner);
            slow->slowAtRead = k + 1;
            const auto start = dir == Dir::forward ? 0 : size - 1;
            EXPECT_EQ(findPatternInSource(*slow, Bytes{7}, start, dir, size, slice, 0).position,
                      dir == Dir::forward ? match : size - 1 - match)
                << k;
            EXPECT_EQ(slow->inFlight(), 0) << "a read still running after the search returned";
            EXPECT_EQ(settledThreadCount(threadsBefore), threadsBefore);
            slow.reset();
        }
    }
}

// An unreadable stretch in the slice of either thread: the search stops
// there and says so, unless a chunk before it, read whole, holds the match;
// nothing past the failed read is read.
TEST(ByteSearch, AnUnreadableStretchStopsTheSearchWhereverItLies) {
    const std::int64_t chunk = 512 * kKiB;  // two slices a chunk
    const auto size = 9 * chunk / 2;
    Bytes bytes(static_cast<std::size_t>(size), 0);
    const std::int64_t match = chunk + 100;  // early in the second chunk
    bytes[static_cast<std::size_t>(match)] = 0xAA;
    for (std::int64_t bad = 10 * kKiB; bad < size; bad += 128 * kKiB) {
        MemorySectorSource inner(bytes);
        inner.failReads(static_cast<std::uint64_t>(bad), 16);
        WatchedSource source(inner);
        const auto result = findPatternInSource(source, Bytes{0xAA}, 0, Dir::forward, size, chunk, 0);
        const bool matchChunkWhole = bad / chunk > match / chunk;
        if (matchChunkWhole) {
            EXPECT_EQ(result.position, match) << "bad at " << bad;
            EXPECT_FALSE(result.readFailed);
        } else {
            EXPECT_TRUE(result.readFailed) << "bad at " << bad;
            EXPECT_FALSE(result.position);
            const auto offsets = source.offsets();
            ASSERT_FALSE(offsets.empty());
            const auto lastRead = static_cast<std::int64_t>(offsets.back());
            EXPECT_LE(lastRead, bad) << "read past the failure";
            EXPECT_GT(lastRead + 256 * kKiB, bad);
        }
        EXPECT_EQ(source.inFlight(), 0);
    }
}

} // namespace kx
