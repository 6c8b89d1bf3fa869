#include "ISOSessionTestSupport.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

using namespace std::chrono_literals;
using test::SessionHarness;

// A saved copy: new contents and a modification time of its own, so that
// no test depends on the file system's clock resolution.
void save(const std::filesystem::path& copy, const std::string& contents, int stamp) {
    test::writeFileText(copy, contents);
    std::filesystem::last_write_time(copy, std::filesystem::file_time_type{} + std::chrono::hours(24 * 365 * 50) +
                                               std::chrono::seconds(stamp));
}

struct WatchedImage {
    test::TemporaryFolder dir;
    test::TemporaryFolder cache;
    test::CacheHome home{cache.path()};
    std::filesystem::path path = dir / "watch.iso";
    SessionHarness harness;
    std::shared_ptr<ImageFileSectorSource> image;
    std::filesystem::path copy;

    WatchedImage() {
        test::writeFileText(dir / "src/notes.txt", "old notes\n");
        test::writeFileText(dir / "src/other.txt", "other\n");
        test::makeISO(test::isoMakers()[2], path, dir / "src");  // Rock Ridge and Joliet
        image = test::openOnRoot(harness, path, true);
        auto entry = test::shownEntry(*harness, "notes.txt");
        EXPECT_TRUE(entry);
        harness->isoFinder().exportISOFileForDefaultApp(*entry, 2048,
                                                        [this](std::optional<std::filesystem::path> made) {
                                                            if (made) copy = *made;
                                                        });
        harness.run();
    }
    test::ImageTrees trees(const char* scratch) { return test::checkedTrees(path, dir / scratch, true); }
    // The timer's tick, then the write-back it started.
    void tick() {
        harness.executor.advance(1000ms);
        harness.run();
    }
};

// Each saved copy goes into both trees, also after a change moved the folder
// that lists it (the write finds the folder and the file anew).
TEST(DiskSessionISOWatch, SavedCopiesGoIntoBothTrees) {
    for (const char* tool : {"xorriso", "isoinfo", "isovfy"}) test::requireTool(tool);
    WatchedImage w;
    ASSERT_EQ(w.harness->isoFinder().externalISOFileWatches.get().size(), 1u);
    EXPECT_EQ(w.copy.parent_path().parent_path(), w.cache / "Kestrelix");

    const std::string grown(3000, 'g');  // outgrows its block: a new extent
    save(w.copy, grown, 1);
    // The tick only starts the write; the image is written in the background.
    const Bytes unwritten = test::readFileBytes(w.path);
    w.harness.executor.advance(1000ms);
    EXPECT_TRUE(w.harness->isoFinder().isISOBusy());
    EXPECT_EQ(test::readFileBytes(w.path), unwritten);
    w.harness.run();
    EXPECT_FALSE(w.harness->isoFinder().isISOBusy());
    auto trees = w.trees("x1");
    EXPECT_EQ(trees.joliet.at("notes.txt"), grown);
    EXPECT_EQ(trees.primary.at("NOTES.TXT;1"), grown);
    EXPECT_EQ(trees.joliet.at("other.txt"), "other\n");

    const auto rootBefore = test::shownISODirectory(*w.harness).extentLBA;
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(test::createFile(w.harness, "filler_" + std::to_string(i) + ".txt"));
    ASSERT_NE(test::shownISODirectory(*w.harness).extentLBA, rootBefore);
    save(w.copy, "short", 2);
    w.tick();
    trees = w.trees("x2");
    EXPECT_EQ(trees.joliet.at("notes.txt"), "short");
    EXPECT_EQ(trees.primary.at("NOTES.TXT;1"), "short");

    // An unchanged copy writes nothing.
    const Bytes image = test::readFileBytes(w.path);
    w.tick();
    EXPECT_EQ(test::readFileBytes(w.path), image);
}

TEST(DiskSessionISOWatch, WaitsForStagedEditsAndEndsWithTheLock) {
    for (const char* tool : {"xorriso", "isoinfo", "isovfy"}) test::requireTool(tool);
    WatchedImage w;
    const Bytes original = test::readFileBytes(w.path);
    w.harness->addPendingEdit(0x8001, Bytes{'X'}, "identifier");
    save(w.copy, "while staged", 1);
    w.tick();
    EXPECT_EQ(test::readFileBytes(w.path), original);
    w.harness->discardPendingEdits();
    w.tick();
    EXPECT_EQ(w.trees("x1").joliet.at("notes.txt"), "while staged");

    w.harness->lockEditing();
    EXPECT_TRUE(w.harness->isoFinder().externalISOFileWatches.get().empty());
    const Bytes locked = test::readFileBytes(w.path);
    save(w.copy, "after the lock", 2);
    w.tick();
    EXPECT_EQ(test::readFileBytes(w.path), locked);
}

// A copy of 4 GiB cannot be described by one record: it is never read.
TEST(DiskSessionISOWatch, CopiesOfFourGiBAreNotWrittenBack) {
    for (const char* tool : {"xorriso", "isoinfo", "isovfy"}) test::requireTool(tool);
    WatchedImage w;
    const Bytes original = test::readFileBytes(w.path);
    std::filesystem::resize_file(w.copy, std::uint64_t{4} << 30);  // sparse
    std::filesystem::last_write_time(w.copy, std::filesystem::file_time_type{} + std::chrono::hours(1));
    w.tick();
    EXPECT_EQ(test::readFileBytes(w.path), original);
}

} // namespace
} // namespace kx
