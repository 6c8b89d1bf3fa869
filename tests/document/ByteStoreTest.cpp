/*
 * Checks a ByteStore by applying the same edits to a plain vector and comparing return values,
 * sizes and bytes. The helpers make recognisable input, read a snapshot back in two ways and
 * perform the reference replace. The table and random tests compare store and vector after edits.
 * The others pin down how often the original is read, how pieces grow, what a failed read returns
 * and how a held snapshot behaves while the store changes on another thread.
 */
#include "document/ByteStore.h"

#include "disk/MemorySectorSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace kx {
namespace {

// Values wrap at 256, so in longer inputs bytes 256 apart are equal and a shift by exactly that
// much would go unnoticed.
Bytes counting(std::size_t n, std::uint8_t from = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(from + i);
    return b;
}

// The whole snapshot, once by reads of odd sizes and once by its spans;
// both must agree.
Bytes contents(const ByteStoreSnapshot& s) {
    Bytes byReads;
    // The last read may ask past the end and relies on being cut short: with 32 bytes, the read at
    // 28 asks for 7 and gets 4.
    for (std::int64_t at = 0; at < s.size(); at += 7) {
        const Bytes part = s.read(at, 7);
        byReads.insert(byReads.end(), part.begin(), part.end());
    }
    Bytes bySpans;
    s.forEachSpan([&](const ByteStoreSpan& span) {
        // A span from the original gives only an offset and length, so its bytes are fetched from
        // the source; other spans carry their bytes with them.
        const Bytes part = span.fromOriginal ? s.original()->read(span.originalOffset, static_cast<std::int64_t>(span.length))
                                             : Bytes(span.bytes.begin(), span.bytes.end());
        bySpans.insert(bySpans.end(), part.begin(), part.end());
        return true;
    });
    // EXPECT rather than ASSERT, because a fatal gtest assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(byReads, bySpans);
    return byReads;
}

// The same replace on a plain vector.
bool modelReplace(Bytes& model, std::int64_t start, std::int64_t end, const Bytes& bytes) {
    // Together these tests also keep start within the size. A refused edit returns before the
    // model is touched.
    if (start < 0 || end < start || end > static_cast<std::int64_t>(model.size())) return false;
    // Erasing first leaves start valid as the insert position. Replacing 5..9 of 32 bytes with one
    // byte gives 32 - 4 + 1 = 29.
    model.erase(model.begin() + start, model.begin() + end);
    model.insert(model.begin() + start, bytes.begin(), bytes.end());
    return true;
}

struct Edit {
    std::int64_t start, end;
    Bytes bytes;
};

TEST(ByteStore, EditSequencesMatchAPlainVector) {
    struct Case {
        const char* name;
        std::vector<Edit> edits;
    };
    // Offsets in each edit count from the content left by the edits before it. In "delete across
    // pieces" the inserts bring 32 bytes to 35, then 3..22 removes 19, taking both inserts and
    // original bytes on either side, which leaves 16.
    const std::vector<Case> cases = {
        {"insert at the start", {{0, 0, {0xA1, 0xA2}}}},
        {"insert in the middle", {{10, 10, {0xA1}}}},
        {"insert at the end", {{32, 32, {0xA1, 0xA2, 0xA3}}}},
        {"delete the start", {{0, 3, {}}}},
        {"delete the end", {{30, 32, {}}}},
        {"delete everything, then insert", {{0, 32, {}}, {0, 0, {1, 2}}}},
        {"overwrite in the middle", {{5, 7, {0xB1, 0xB2}}}},
        {"overwrite with more", {{5, 6, {0xB1, 0xB2, 0xB3}}}},
        {"overwrite with fewer", {{5, 9, {0xB1}}}},
        {"delete across pieces", {{4, 4, {0xC1, 0xC2}}, {20, 20, {0xC3}}, {3, 22, {}}}},
        {"overwrite across pieces", {{4, 4, {0xC1, 0xC2}}, {10, 10, {0xC3}}, {5, 12, {0xD1}}}},
        {"typing on after typed bytes", {{8, 8, {1}}, {9, 9, {2}}, {10, 10, {3}}, {9, 10, {}}}},
        {"overwriting typed bytes one by one", {{8, 9, {1}}, {9, 10, {2}}, {10, 11, {3}}}},
        {"refused: past the end", {{33, 33, {1}}, {30, 34, {}}}},
        {"refused: negative or reversed", {{-1, 0, {1}}, {5, 4, {}}}},
    };
    // Gives 0x40 to 0x5F, values that no edit in the table inserts, so a misplaced byte shows up
    // in the comparison.
    const Bytes original = counting(32, 0x40);
    for (const Case& c : cases) {
        for (const bool fromFile : {false, true}) {
            ByteStore store = fromFile ? ByteStore(std::make_shared<MemorySectorSource>(original)) : ByteStore(original);
            Bytes model = original;
            for (const Edit& e : c.edits) {
                // The return values must agree too, so a refused edit has to report false, and the
                // later comparison shows that it changed nothing.
                EXPECT_EQ(store.replace(e.start, e.end, e.bytes), modelReplace(model, e.start, e.end, e.bytes))
                    << c.name << " " << e.start << ".." << e.end;
            }
            EXPECT_EQ(store.size(), static_cast<std::int64_t>(model.size())) << c.name;
            EXPECT_EQ(contents(store.snapshot()), model) << c.name << (fromFile ? " (file)" : " (memory)");
        }
    }
}

// Random edits of every kind, with reads of random ranges after each, and
// snapshots taken along the way that must still hold their own bytes.
TEST(ByteStore, RandomEditSequencesMatchAPlainVectorAndSnapshotsStayPut) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        // Seeding from the loop counter makes a failure repeatable from the seed and step in its
        // message.
        std::mt19937 random(seed);
        auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(random); };
        const Bytes original = counting(static_cast<std::size_t>(pick(0, 3000)));
        ByteStore store(std::make_shared<MemorySectorSource>(original));
        Bytes model = original;
        std::vector<std::pair<ByteStoreSnapshot, Bytes>> kept;
        for (int step = 0; step < 300; ++step) {
            const auto size = static_cast<std::int64_t>(model.size());
            // Reaches two past either end, and the end below may fall one before start, so refused
            // edits are mixed in with valid ones.
            const std::int64_t start = pick(-2, size + 2);
            const std::int64_t end = pick(0, 3) == 0 ? start : start + pick(-1, 40);
            Bytes bytes(static_cast<std::size_t>(pick(0, 3) == 0 ? 0 : pick(1, 50)));
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
            // Fatal, since once store and model differ every later step would fail as well.
            ASSERT_EQ(store.replace(start, end, bytes), modelReplace(model, start, end, bytes))
                << "seed " << seed << " step " << step;
            ASSERT_EQ(store.size(), static_cast<std::int64_t>(model.size()));
            const std::int64_t at = pick(-1, static_cast<std::int64_t>(model.size()) + 1);
            const std::int64_t count = pick(0, 100);
            Bytes expected;
            // A read that starts before 0 or at or past the end is expected to be empty; one that
            // runs over the end is expected to be shortened.
            if (at >= 0 && at < static_cast<std::int64_t>(model.size())) {
                const auto last = std::min<std::int64_t>(at + count, static_cast<std::int64_t>(model.size()));
                expected.assign(model.begin() + at, model.begin() + last);
            }
            ASSERT_EQ(store.read(at, count), expected) << "seed " << seed << " step " << step << " read " << at;
            // Keeps a copy of the model beside each snapshot, at steps 0, 50 and so on to 250,
            // because the model itself goes on changing.
            if (step % 50 == 0) kept.emplace_back(store.snapshot(), model);
        }
        EXPECT_EQ(contents(store.snapshot()), model) << "seed " << seed;
        for (const auto& [snapshot, bytes] : kept) EXPECT_EQ(contents(snapshot), bytes) << "seed " << seed;
    }
}

TEST(ByteStore, ReadsOnlyTheOriginalRangesAskedFor) {
    auto source = std::make_shared<MemorySectorSource>(counting(1 << 20));
    ByteStore store(source);
    ASSERT_EQ(source->readCount(), 0u) << "opening reads nothing";
    store.replace(1000, 1000, Bytes{1, 2, 3});
    // The 20 bytes are 10 original ones before the insert, the 3 inserted and 7 original ones
    // after it, hence two source reads.
    EXPECT_EQ(store.read(990, 20).size(), 20u);
    EXPECT_EQ(source->readCount(), 2u) << "one read on each side of the insert";
}

TEST(ByteStore, TypingAtOneGapGrowsOnePiece) {
    ByteStore store(std::make_shared<MemorySectorSource>(counting(100)));
    for (std::int64_t i = 0; i < 1000; ++i) store.replace(50 + i, 50 + i, Bytes{0x41});
    // The pieces are the original's first 50 bytes, the 1000 typed bytes as one piece, and the
    // original's last 50.
    EXPECT_EQ(store.snapshot().pieceCount(), 3u);
    EXPECT_EQ(store.read(50, 1000), Bytes(1000, 0x41));
}

TEST(ByteStore, AFailedOriginalReadEndsTheReadShortWithTrueBytesOnly) {
    auto source = std::make_shared<MemorySectorSource>(counting(256));
    source->failReads(100, 10);
    ByteStore store(source);
    store.replace(20, 20, Bytes{0xEE});
    Bytes truth = counting(256);
    truth.insert(truth.begin() + 20, 0xEE);
    const Bytes got = store.read(10, 200);
    // Offsets 10 to 19 come from the original and offset 20 is the inserted 0xEE, which makes 11
    // bytes.
    ASSERT_GE(got.size(), 11u) << "the bytes before the failed piece";
    // The insert moves original byte 100 to offset 101, index 91 of a read that starts at 10.
    ASSERT_LT(got.size(), 91u) << "nothing from the failed range";
    EXPECT_TRUE(std::equal(got.begin(), got.end(), truth.begin() + 10));
}

// A reader on another thread sees its snapshot whole while the store is
// edited (run under a thread sanitizer, this also shows no data race).
TEST(ByteStore, SnapshotsReadOnOtherThreadsDoNotSeeLaterEdits) {
    ByteStore store(std::make_shared<MemorySectorSource>(counting(4096)));
    store.replace(100, 100, Bytes(300, 0x11));
    const ByteStoreSnapshot snapshot = store.snapshot();
    const Bytes expected = contents(snapshot);
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    // Captures by reference, so the snapshot, expected bytes and both atomics must outlive the
    // join. Mismatches are counted here and asserted on the main thread.
    std::thread reader([&] {
        while (!stop) {
            if (snapshot.read(0, snapshot.size()) != expected) ++mismatches;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // The + 1 lets the position equal the size, so appending is covered too.
        const auto at = static_cast<std::int64_t>((i * 7919) % (store.size() + 1));
        // Every third step deletes up to 5 bytes, clamped at the end, while the other two insert 2
        // each, so the store stays thousands of bytes long throughout.
        if (i % 3 == 2) store.replace(at, std::min<std::int64_t>(at + 5, store.size()), {});
        else store.replace(at, at, Bytes{static_cast<std::uint8_t>(i), 0x22});
    }
    // Must come before the join, as the reader loops until it sees this flag.
    stop = true;
    reader.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(contents(snapshot), expected);
    EXPECT_FALSE(snapshot.isSameAs(store.snapshot()));
}

} // namespace
} // namespace kx
