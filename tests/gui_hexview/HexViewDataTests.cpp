#include "HexViewTestSupport.h"

#include "disk/SectorSource.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace kx {
namespace {

using test::ViewFixture;

// A 6 GiB file that is never held: byte i is i mod 251, and every byte read
// is counted.
class CountingSource final : public SectorSource {
public:
    static constexpr std::uint64_t size = std::uint64_t{6} << 30;
    std::uint64_t totalByteCount() const override { return size; }
    int sectorSize() const override { return 1; }
    Bytes read(std::uint64_t offset, std::int64_t count) override {
        if (offset >= size || count < 1) return {};
        Bytes b(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), size - offset)));
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((offset + i) % 251);
        bytesRead += b.size();
        return b;
    }
    bool isWritable() const override { return false; }
    bool write(std::uint64_t, ByteView) override { return false; }
    std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
    void cancel() override {}
    std::atomic<std::uint64_t> bytesRead{0};
};

// Painting reads the rows on screen and no more, wherever they are; a double
// click far into the file highlights from the bytes read there.
TEST(HexViewData, PaintsAHugeFileFromTheRowsOnScreenOnly) {
    auto source = std::make_shared<CountingSource>();
    ByteStore store(source);
    store.replace(16, 16, Bytes{0xEE});
    ViewFixture f(std::shared_ptr<const Bytes>{});
    f.view->setData(store.snapshot());
    f.settings().rowWidthOption.set(RowWidthOption::bytes16);
    EXPECT_EQ(f.view->byteCount(), static_cast<std::int64_t>(CountingSource::size) + 1);

    QImage image(f.view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    const std::uint64_t screen = static_cast<std::uint64_t>(f.view->visibleRowCount() + 2) * 16;
    for (const std::int64_t row : {std::int64_t{0}, f.view->maximumTopRow() / 2, f.view->maximumTopRow()}) {
        f.view->setTopRow(row);
        source->bytesRead = 0;
        f.view->viewport()->render(&image);
        EXPECT_GT(source->bytesRead.load(), 0u) << "row " << row;
        EXPECT_LE(source->bytesRead.load(), screen) << "row " << row;
    }

    // Double-clicking a group there selects it and highlights equal aligned
    // groups (the bytes repeat every 251, so every 1,004th byte on).
    f.settings().byteGrouping.set(ByteGrouping::dword);
    f.view->setTopRow(f.view->maximumTopRow() / 2);
    const std::int64_t group = (f.view->topRow() + 1) * 16;
    const QPoint p = f.pointOf(group + 1, true);
    QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, p);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, p, f.view->viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(f.view->viewport(), &dbl);
    QTest::mouseRelease(f.view->viewport(), Qt::LeftButton, {}, p);
    EXPECT_EQ(f.settings().selection.get(), (ByteSelection{group, group + 3}));
    const Bytes around = store.read(group - 1004, 3000);
    EXPECT_TRUE(f.settings().isGroupHighlighted(group - 1004, around, group - 1004));
    EXPECT_TRUE(f.settings().isGroupHighlighted(group + 1004, around, group - 1004));
    EXPECT_FALSE(f.settings().isGroupHighlighted(group + 4, around, group - 1004));
}

} // namespace
} // namespace kx
