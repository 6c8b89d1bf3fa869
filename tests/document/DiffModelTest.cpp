/*
 * Drives a model that compares a document snapshot with another file and steps through the
 * differing ranges. A comparison reads and compares on a background queue, then delivers its
 * result on the main queue; the manual executor runs either queue step by step, so the tests can
 * stop between the two. Each started comparison takes a new request number, by which a late result
 * is told from the current one. The files come from memory and reads are counted, except in the
 * last test, which opens real paths.
 */
#include "document/DiffModel.h"

#include "foundation/ManualExecutor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

namespace kx {

namespace {

ByteStoreSnapshot snap(Bytes b) { return ByteStore(std::move(b)).snapshot(); }

// Files in memory; a missing name fails to read.
struct FakeFiles {
    std::map<std::string, Bytes> files;
    // Counts failed reads too, since it goes up before the lookup.
    int reads = 0;
    FileReadResult operator()(const std::filesystem::path& path) {
        ++reads;
        FileReadResult r;
        auto it = files.find(path.string());
        if (it == files.end()) {
            r.errorMessage = "cannot read " + path.string();
            return r;
        }
        r.bytes = snap(it->second);
        return r;
    }
};

// Member order matters: the model is built from the executor and the files, so both must come
// before it. The reader captures the shared pointer by value and so keeps the files alive by
// itself.
struct DiffFixture : ::testing::Test {
    ManualExecutor executor;
    std::shared_ptr<FakeFiles> files = std::make_shared<FakeFiles>();
    DiffModel model{executor, [f = files](const std::filesystem::path& p) { return (*f)(p); }};
};

TEST_F(DiffFixture, ComparisonAndNavigation) {
    files->files["other"] = Bytes{0, 9, 0, 0, 9, 9, 0, 0, 9};
    model.startComparison("other", snap(Bytes(9, 0)));
    EXPECT_TRUE(model.isComputing.get());
    EXPECT_EQ(model.requestID.get(), 1);
    executor.runUntilIdle();
    EXPECT_FALSE(model.isComputing.get());
    // Against nine zeros the other file differs at 1, 4, 5 and 8; the neighbours 4 and 5 join into
    // the half-open range {4, 6}.
    EXPECT_EQ(model.diff.get().ranges, (std::vector<ByteRange>{{1, 2}, {4, 6}, {8, 9}}));
    EXPECT_EQ(model.otherData.get().snapshot.size(), 9);

    struct Step {
        bool next;
        std::int64_t caret;
        std::int64_t index;
    };
    // Without a current index the caret decides.
    for (const Step& s : {Step{true, 0, 0}, Step{true, 5, 1}, Step{true, 20, 2}, Step{false, 5, 0},
                          Step{false, 1, 0}, Step{false, 20, 2}}) {
        // Clearing the index keeps the last step from deciding this one. Caret 5 lies inside {4,
        // 6}: forward picks that range, index 1, and backward the one before it, index 0. With
        // nothing further in the chosen direction, as at 20 forward or 1 backward, the last or
        // first range is taken.
        model.currentIndex.set(std::nullopt);
        model.jumpToDifference(s.next, s.caret);
        EXPECT_EQ(model.currentIndex.get(), s.index) << s.next << " " << s.caret;
    }
    // With one, it steps without wrapping; every step bumps the generation.
    const auto generation = model.scrollGeneration.get();
    // The loop ended on index 2, the last range, so this step has nowhere to go. The generation
    // still rises, which lets a view scroll back to offset 8 although index and offset are
    // unchanged.
    model.jumpToDifference(true, 0);
    EXPECT_EQ(model.currentIndex.get(), 2);
    EXPECT_EQ(model.scrollOffset.get(), 8);
    EXPECT_EQ(model.scrollGeneration.get(), generation + 1);
    EXPECT_EQ(model.currentDifferenceRange(), (ByteRange{8, 9}));

    // A recomparison that shrinks the list drops an index outside it.
    model.recompare(snap(Bytes{0, 9, 0, 0, 9, 9, 0, 0, 9}));
    executor.runUntilIdle();
    EXPECT_TRUE(model.diff.get().ranges.empty());
    EXPECT_FALSE(model.currentIndex.get());
    // With no ranges a jump must do nothing, not even ask for a scroll.
    const auto before = model.scrollGeneration.get();
    model.jumpToDifference(true, 0);
    EXPECT_EQ(model.scrollGeneration.get(), before);
    EXPECT_EQ(files->reads, 1);  // recompare does not read again
}

TEST_F(DiffFixture, NewerComparisonWinsOverALateResult) {
    files->files["a"] = Bytes{1};
    files->files["b"] = Bytes{2, 2};
    model.startComparison("a", snap(Bytes{0}));
    executor.runOneBackground();  // a's result waits on the main queue
    model.startComparison("b", snap(Bytes{0}));
    // Request 2 is already running, so the result of request 1 must change neither the ranges nor
    // the computing flag.
    executor.runOneMain();  // a's late result: dropped
    EXPECT_TRUE(model.isComputing.get());
    EXPECT_TRUE(model.diff.get().ranges.empty());
    executor.runUntilIdle();
    EXPECT_FALSE(model.isComputing.get());
    // Byte 0 differs in value and byte 1 exists in one file alone; the surplus tail is a range of
    // its own and is not joined to {0, 1}.
    EXPECT_EQ(model.diff.get().ranges, (std::vector<ByteRange>{{0, 1}, {1, 2}}));
    model.recompare(snap(Bytes{1}));
    model.recompare(snap(Bytes{2}));  // ignored while computing
    EXPECT_EQ(model.requestID.get(), 3);
}

TEST_F(DiffFixture, RecompareOfBytesAlreadyComparedStartsNothing) {
    files->files["other"] = Bytes{1, 2, 4};
    // A store kept for the whole test, because snap would build a new one for each call and the
    // snapshots would not share their bytes.
    ByteStore document(Bytes{1, 2, 3});
    model.startComparison("other", document.snapshot());
    executor.runUntilIdle();
    ASSERT_EQ(model.diff.get().ranges, (std::vector<ByteRange>{{2, 3}}));

    // Showing the diff again asks with the same bytes: no new comparison.
    model.recompare(document.snapshot());
    EXPECT_FALSE(model.isComputing.get());
    EXPECT_EQ(model.requestID.get(), 1);

    // An edit makes new bytes, which are compared.
    ASSERT_TRUE(document.replace(2, 3, Bytes{4}));
    model.recompare(document.snapshot());
    EXPECT_EQ(model.requestID.get(), 2);
    executor.runUntilIdle();
    EXPECT_TRUE(model.diff.get().ranges.empty());
    EXPECT_EQ(files->reads, 1);
}

TEST_F(DiffFixture, ReadErrorStaysUntilAReadSucceeds) {
    model.startComparison("missing", snap(Bytes{1, 2, 3}));
    executor.runUntilIdle();
    EXPECT_EQ(model.errorMessage.get(), "cannot read missing");
    // The path is kept after a failed read, so a later recompare knows which file to try again.
    EXPECT_EQ(model.otherURL.get(), std::filesystem::path("missing"));
    EXPECT_TRUE(model.diff.get().ranges.empty());
    EXPECT_TRUE(model.otherData.get().snapshot.empty());

    // Recomparing must not compare against the empty buffer of the failed
    // read (that would mark the whole document) nor drop the error.
    model.recompare(snap(Bytes{1, 2, 3}));
    executor.runUntilIdle();
    EXPECT_EQ(model.errorMessage.get(), "cannot read missing");
    EXPECT_TRUE(model.diff.get().ranges.empty());

    files->files["missing"] = Bytes{1, 2, 4};
    // The document bytes are the same as before, yet this must not count as already compared: the
    // read failed, so it is tried again.
    model.recompare(snap(Bytes{1, 2, 3}));
    executor.runUntilIdle();
    EXPECT_FALSE(model.errorMessage.get());
    EXPECT_EQ(model.diff.get().ranges, (std::vector<ByteRange>{{2, 3}}));
}

TEST_F(DiffFixture, ResultForAModelThatIsGoneIsDropped) {
    auto owned = std::make_unique<DiffModel>(executor, [f = files](const std::filesystem::path& p) { return (*f)(p); });
    owned->startComparison("x", snap(Bytes{1}));
    // The model goes while its work is still queued. There is no value to check: the test passes
    // if running the queues does not touch the destroyed model.
    owned.reset();
    executor.runUntilIdle();
    SUCCEED();
}

TEST(DiffFileRead, ReadsAFileAndDescribesAFailure) {
    // The process number keeps test runs at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() / ("kx-diff-" + std::to_string(::getpid()));
    {
        std::ofstream out(path, std::ios::binary);
        // The length is given because the data holds a zero byte, where a C string would end.
        out.write("\x01\x02\x00\x03", 4);
    }
    auto read = openComparedFile(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(read.bytes);
    // Asking for 10 bytes of a four-byte file returns the four that exist.
    EXPECT_EQ(read.bytes->read(0, 10), (Bytes{1, 2, 0, 3})) << "the open file outlives its name";

    const auto missing = openComparedFile(path);
    EXPECT_FALSE(missing.bytes);
    EXPECT_NE(missing.errorMessage.find(path.filename().string()), std::string::npos);
    EXPECT_FALSE(openComparedFile(std::filesystem::temp_directory_path()).bytes);
    EXPECT_FALSE(openComparedFile("/dev/zero").bytes) << "a device would never end";
}

} // namespace
} // namespace kx
