/*
 * Checks the APFS object checksum on small hand-made blocks, then the read that tries again when
 * the checksum does not match. CountingSource feeds that read a scripted list of answers and
 * records reads and evictions, so the tests can tell how many attempts were made and when a cached
 * copy was dropped.
 */
#include "APFSTestBuilder.h"

#include "disk/MemorySectorSource.h"
#include "filesystems/apfs/APFSObject.h"

#include <gtest/gtest.h>

namespace kx {
using namespace apfstest;

TEST(APFSChecksum, ComputesAndVerifies) {
    Bytes block(16);
    put32(block, 8, 1);
    put32(block, 12, 2);
    // The two Fletcher sums run over the words after the stored checksum, modulo 0xFFFFFFFF: words
    // 1 and 2 give 3 and 4. The low half is 0xFFFFFFFF - (3 + 4) = 0xFFFFFFF8, the high half
    // 0xFFFFFFFF - (0xFFFFFFF8 + 3) = 4.
    EXPECT_EQ(computeAPFSObjectChecksum(block), 0x00000004FFFFFFF8ull);
    put64(block, 0, 0x00000004FFFFFFF8ull);
    EXPECT_TRUE(verifyAPFSObjectChecksum(block));
    block[9] ^= 1;
    EXPECT_FALSE(verifyAPFSObjectChecksum(block));
}

TEST(APFSChecksum, EdgeCases) {
    Bytes zeros(4096);
    EXPECT_EQ(computeAPFSObjectChecksum(zeros), UINT64_MAX);
    EXPECT_FALSE(verifyAPFSObjectChecksum(zeros));      // stored 0
    put64(zeros, 0, UINT64_MAX);
    EXPECT_FALSE(verifyAPFSObjectChecksum(zeros));      // stored all ones is refused
    EXPECT_FALSE(computeAPFSObjectChecksum(Bytes(4098)).has_value());
    EXPECT_FALSE(verifyAPFSObjectChecksum(Bytes(4098)));
    EXPECT_FALSE(computeAPFSObjectChecksum(Bytes(12)).has_value());

    // A stored half of 0 stands for a computed 0xFFFFFFFF.
    Bytes block(16);
    put64(block, 0, 0xFFFFFFFF00000000ull);
    EXPECT_TRUE(verifyAPFSObjectChecksum(block));
}

namespace {

class CountingSource final : public SectorSource {
public:
    explicit CountingSource(std::vector<Bytes> answers) : answers_(std::move(answers)) {}
    std::uint64_t totalByteCount() const override { return 1 << 20; }
    int sectorSize() const override { return 512; }
    Bytes read(std::uint64_t, std::int64_t) override {
        // Past the end of the list the last answer repeats, so the list must hold at least one.
        auto answer = reads < answers_.size() ? answers_[reads] : answers_.back();
        ++reads;
        return answer;
    }
    bool isWritable() const override { return false; }
    bool write(std::uint64_t, ByteView) override { return false; }
    std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
    void cancel() override {}
    void evictCachedRead(std::uint64_t offset) override { evicted.push_back(offset); }

    std::size_t reads = 0;
    std::vector<std::uint64_t> evicted;

private:
    std::vector<Bytes> answers_;
};

} // namespace

TEST(APFSVerifiedRead, RetriesAndDropsTheCachedCopy) {
    Bytes good(4096);
    put64(good, 8, 7);
    seal(good);
    Bytes stale = good;
    stale[100] = 1;

    CountingSource retried({stale, good});
    EXPECT_EQ(readAPFSObjectVerified(retried, 8192, 4096, 2), good);
    EXPECT_EQ(retried.reads, 2u);
    EXPECT_EQ(retried.evicted, std::vector<std::uint64_t>{8192});

    CountingSource failing({Bytes{}});
    EXPECT_FALSE(readAPFSObjectVerified(failing, 0, 4096, 5).has_value());
    EXPECT_EQ(failing.reads, 5u);
    // A cached copy is dropped between attempts and not after the last one, so five failed reads
    // leave four evictions.
    EXPECT_EQ(failing.evicted.size(), 4u);

    // With a single attempt there is no retry, and a wrong checksum does not make the read fail.
    CountingSource once({stale});
    EXPECT_EQ(readAPFSObjectVerified(once, 0, 4096, 1), stale); // handed back as read
    EXPECT_TRUE(once.evicted.empty());

    CountingSource none({good});
    EXPECT_EQ(readAPFSObjectVerified(none, 0, 4096, 0), Bytes{});
    EXPECT_EQ(none.reads, 0u);

    // A block size no container can have is not read at all.
    EXPECT_FALSE(readAPFSObjectVerified(none, 0, std::int64_t{1} << 40, 1).has_value());
    EXPECT_EQ(none.reads, 0u);
}

} // namespace kx
