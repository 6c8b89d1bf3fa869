/*
 * Exercises the piece-wise document model and the file reader without a window. One test drives a
 * small model through a chain of replacements, one types into a 32 MiB source that counts its
 * reads, and one hands the reader paths it has to turn down. The model's contents are judged
 * through read() and size(), its notifications through the revision subscription.
 */
#include "AppTestSupport.h"

#include "app/DocumentReader.h"
#include "document/GeneralDocumentModel.h"
#include "disk/MemorySectorSource.h"

namespace kx {
namespace {

TEST(DocumentModel, ReplacesInsertsAndDeletesAndRefusesRangesOutside) {
    GeneralDocumentModel model;
    int changes = 0;
    auto subscription = model.revision.subscribe([&](std::uint64_t) { ++changes; });
    model.setStore(std::make_shared<ByteStore>(Bytes{1, 2, 3, 4}));
    EXPECT_EQ(changes, 1) << "a new store is a change";

    struct Case {
        std::int64_t start, end;
        Bytes bytes;
        bool accepted;
        Bytes after;
    };
    // The cases share one model, so each starts from the previous case's "after" bytes and their
    // order matters. A refused range leaves the bytes as they were.
    const std::vector<Case> cases = {
        {1, 3, {9}, true, {1, 9, 4}},        // replace with fewer
        {3, 3, {7, 7}, true, {1, 9, 4, 7, 7}},  // insert at the end
        {0, 2, {}, true, {4, 7, 7}},         // delete
        {2, 4, {0}, false, {4, 7, 7}},       // past the end
        {-1, 0, {0}, false, {4, 7, 7}},
        {2, 1, {0}, false, {4, 7, 7}},
        {1, 2, {8, 8, 8}, true, {4, 8, 8, 8, 7}},  // replace with more
        {0, 1, {2}, true, {2, 8, 8, 8, 7}},        // overwrite in place
    };
    for (const Case& c : cases) {
        EXPECT_EQ(model.replace(c.start, c.end, c.bytes), c.accepted) << c.start << ".." << c.end;
        EXPECT_EQ(model.read(0, model.size()), c.after) << c.start << ".." << c.end;
    }
    // One for setStore plus one for each of the five accepted replacements; the three refused ones
    // notify nobody.
    EXPECT_EQ(changes, 6);
}

// A typed byte in a large file neither reads nor moves the file's bytes.
TEST(DocumentModel, InsertingIntoALargeFileReadsNothingOfIt) {
    GeneralDocumentModel model;
    auto source = std::make_shared<MemorySectorSource>(Bytes(std::size_t{32} << 20, 0x5A));
    model.setStore(std::make_shared<ByteStore>(source));
    for (int i = 0; i < 100; ++i) model.replace(5 + i, 5 + i, Bytes{0x41});
    // Checked before the read below, which does have to fetch from the source.
    EXPECT_EQ(source->readCount(), 0u);
    EXPECT_EQ(model.size(), (std::int64_t{32} << 20) + 100);
    // The second argument is a count: offsets 4 to 105 hold one original byte, the 100 typed ones,
    // and one original byte.
    EXPECT_EQ(model.read(4, 102), [] {
        Bytes b(102, 0x41);
        b.front() = b.back() = 0x5A;
        return b;
    }());
}

TEST(DocumentReader, RefusesDevicesInsteadOfReadingForever) {
    test::app();
    const auto outcome = readDocumentFile(QStringLiteral("/dev/zero"));
    EXPECT_EQ(outcome.kind, DocumentReadOutcome::Kind::failed);
    EXPECT_TRUE(outcome.message.contains("not an ordinary file"));
    const auto missing = readDocumentFile(QStringLiteral("/nonexistent/file.bin"));
    EXPECT_EQ(missing.kind, DocumentReadOutcome::Kind::failed);
}

} // namespace
} // namespace kx
