#include "AppTestSupport.h"

#include "app/DocumentReader.h"
#include "app/GeneralDocumentModel.h"

namespace kx {
namespace {

TEST(DocumentModel, ReplacesInsertsAndDeletesAndRefusesRangesOutside) {
    GeneralDocumentModel model;
    model.setData({1, 2, 3, 4});
    int changes = 0;
    auto subscription = model.revision.subscribe([&](std::uint64_t) { ++changes; });
    model.setData({1, 2, 3, 4});
    EXPECT_EQ(changes, 0) << "equal bytes send no change";

    struct Case {
        std::int64_t start, end;
        Bytes bytes;
        bool accepted;
        Bytes after;
    };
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
        EXPECT_EQ(model.data(), c.after) << c.start << ".." << c.end;
    }
    EXPECT_EQ(changes, 5);
}

// A typed byte must not double the allocation of a large file.
TEST(DocumentModel, InsertingIntoAFullBufferGrowsItByLittle) {
    GeneralDocumentModel model;
    Bytes bytes(std::size_t{32} << 20, 0x5A);
    bytes.shrink_to_fit();
    model.setData(std::move(bytes));
    ASSERT_EQ(model.data().capacity(), model.data().size());
    model.replace(5, 5, Bytes{0x41});
    EXPECT_LT(model.data().capacity(), model.data().size() + model.data().size() / 8);
    const std::size_t capacity = model.data().capacity();
    for (int i = 0; i < 100; ++i) model.replace(5, 5, Bytes{0x41});
    EXPECT_EQ(model.data().capacity(), capacity) << "later inserts use the headroom";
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
