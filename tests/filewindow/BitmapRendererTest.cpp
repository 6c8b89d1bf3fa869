/*
 * Renders small pictures from literal bytes and compares layout, size and pixels with values
 * worked out by hand, then checks the size-fitting arithmetic and the queue that renders off the
 * calling thread. Most pictures go through a helper that wraps the bytes in a source and calls the
 * renderer directly; the crop test uses a counting source as well, to bound how much is read. The
 * queue test drives a manual executor, so a request makes progress only when the test steps it,
 * and the order of those steps is what is being checked.
 */
#include "filewindow/BitmapGeometry.h"
#include "filewindow/BitmapRenderQueue.h"
#include "filewindow/BitmapRenderer.h"
#include "foundation/ManualExecutor.h"

#include <gtest/gtest.h>

#include <random>

namespace kx {
namespace {

using F = PixelFormat;
using P = BitmapPalette;
using O = ColorChannelOrder;

// Takes the first operand by value, so it can be grown in place and returned while the caller's
// bytes stay as they were.
Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The source lives only for this call, which is enough because the renderer hands back the
// finished image instead of reading later. Leaving out the rectangle asks for the whole picture.
std::optional<BitmapImage> render(const Bytes& bytes, std::int64_t start, BitmapPicture picture,
                                  std::optional<BitmapRect> rect = std::nullopt) {
    ByteViewSource source(bytes);
    return renderBitmapImage(source, start, picture, rect);
}

// Runs one table through the renderer and compares layout as well as pixels, since the output
// layout depends on both format and palette: one-, four- and eight-bit greys widen to gray8, while
// the spectrum palette turns the same bits into rgb24.
TEST(BitmapRendererTest, EveryFormatAndPaletteGivesTheHandComputedPixels) {
    struct Case {
        const char* name;
        Bytes bytes;
        BitmapPicture picture;
        BitmapImageLayout layout;
        Bytes pixels;
    };
    // Samples are widened to the full output range. A 4-bit value is multiplied by 17, so 0x1F
    // gives 1 × 17 = 17 and 15 × 17 = 255. A 10-bit value is shifted left by 6, so 0x03FF becomes
    // 0xFFC0, stored low byte first as C0 FF. For a 16-bit spectrum the high byte picks the
    // colour: 0x1234 uses 0x12 = 18, which is {255, 90, 0}.
    const Case cases[] = {
        {"bit1 grey", {0x80, 0x00, 0xFF}, {8, 3, F::bit1, P::grayscale, O::bgr, false}, BitmapImageLayout::gray8,
         {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255}},
        {"bit1 spectrum", {0x40}, {2, 1, F::bit1, P::spectrum, O::bgr, false}, BitmapImageLayout::rgb24,
         {255, 0, 0, 255, 0, 255}},
        {"bit4 grey", {0x1F}, {2, 1, F::bit4, P::grayscale, O::bgr, false}, BitmapImageLayout::gray8, {17, 255}},
        {"bit4 spectrum", {0x3F}, {2, 1, F::bit4, P::spectrum, O::bgr, false}, BitmapImageLayout::rgb24,
         {255, 255, 0, 255, 0, 255}},  // 3 × 17 = 51 is yellow, 255 magenta
        {"bit8 grey", {0, 7, 255}, {3, 1, F::bit8, P::grayscale, O::rgb, false}, BitmapImageLayout::gray8, {0, 7, 255}},
        {"bit8 spectrum", {102, 204}, {2, 1, F::bit8, P::spectrum, O::rgb, false}, BitmapImageLayout::rgb24,
         {0, 255, 0, 0, 0, 255}},
        {"bit16 grey", {0x34, 0x12}, {1, 1, F::bit16, P::grayscale, O::bgr, false}, BitmapImageLayout::gray16, {0x34, 0x12}},
        {"bit16 spectrum", {0x34, 0x12}, {1, 1, F::bit16, P::spectrum, O::bgr, false}, BitmapImageLayout::rgb24, {255, 90, 0}},
        {"bit24 rgb", {1, 2, 3}, {1, 1, F::bit24, P::spectrum, O::rgb, false}, BitmapImageLayout::rgb24, {1, 2, 3}},
        {"bit24 bgr", {1, 2, 3}, {1, 1, F::bit24, P::spectrum, O::bgr, false}, BitmapImageLayout::rgb24, {3, 2, 1}},
        {"bit32 bgr", {1, 2, 3, 4}, {1, 1, F::bit32, P::grayscale, O::bgr, false}, BitmapImageLayout::rgb32, {3, 2, 1, 4}},
        {"bit32 rgb", {1, 2, 3, 4}, {1, 1, F::bit32, P::grayscale, O::rgb, false}, BitmapImageLayout::rgb32, {1, 2, 3, 4}},
        {"bit48 bgr", {1, 0, 2, 0, 3, 0}, {1, 1, F::bit48, P::grayscale, O::bgr, false}, BitmapImageLayout::rgb48,
         {3, 0, 2, 0, 1, 0}},
        {"bit48_10 rgb", {0xFF, 0x03, 0x01, 0x00, 0, 0}, {1, 1, F::bit48_10, P::grayscale, O::rgb, false},
         BitmapImageLayout::rgb48, {0xC0, 0xFF, 0x40, 0x00, 0, 0}},
        {"bit64 bgr", {1, 0, 2, 0, 3, 0, 4, 0}, {1, 1, F::bit64, P::grayscale, O::bgr, false}, BitmapImageLayout::rgb64,
         {3, 0, 2, 0, 1, 0, 4, 0}},
        {"bit64_10 rgb", {0xFF, 0x03, 0, 0, 0, 0, 0x01, 0}, {1, 1, F::bit64_10, P::grayscale, O::rgb, false},
         BitmapImageLayout::rgb64, {0xC0, 0xFF, 0, 0, 0, 0, 0x40, 0}},
        // Aligned rows: bit24 width 3 has a 12-byte stride of which 9 are used.
        {"bit24 aligned", {1, 1, 1, 2, 2, 2, 3, 3, 3, 9, 9, 9, 4, 4, 4, 5, 5, 5, 6, 6, 6, 9, 9},
         {3, 5, F::bit24, P::grayscale, O::rgb, true}, BitmapImageLayout::rgb24,
         joined({1, 1, 1, 2, 2, 2, 3, 3, 3}, Bytes(36, 0))},
        // bit1 width 10 aligned: row 1 starts at byte 4.
        {"bit1 aligned", {0xFF, 0xC0, 0xAA, 0xAA, 0x80, 0x00, 0, 0}, {10, 2, F::bit1, P::grayscale, O::rgb, true},
         BitmapImageLayout::gray8, joined(Bytes(10, 255), {255, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        // Unaligned bit-packed rows run on inside a byte: width 3 at 4 bits.
        {"bit4 packed", {0x12, 0x34, 0x56}, {3, 2, F::bit4, P::grayscale, O::rgb, false}, BitmapImageLayout::gray8,
         {17, 34, 51, 68, 85, 102}},
        // Past the data the picture is black.
        {"bit8 short", {9}, {2, 2, F::bit8, P::grayscale, O::rgb, false}, BitmapImageLayout::gray8, {9, 0, 0, 0}},
    };
    // In the aligned 24-bit case the 23 bytes hold one full 12-byte row and 11 bytes of the next.
    // Those 11 would cover the 9 used bytes, yet the row is expected black: an aligned row counts
    // only when its whole stride is there. That leaves four black rows of 9 bytes, the 36 zeros.
    for (const auto& c : cases) {
        auto image = render(c.bytes, 0, c.picture);
        ASSERT_TRUE(image) << c.name;
        EXPECT_EQ(image->layout, c.layout) << c.name;
        EXPECT_EQ(image->width, c.picture.width) << c.name;
        EXPECT_EQ(image->height, c.picture.height) << c.name;
        EXPECT_EQ(image->pixels, c.pixels) << c.name;
    }
}

// The palette has five ramps of 51 steps, with one channel moving by 5 per step. Index 18 is on
// the first ramp, so green is 18 × 5 = 90; index 230 is 26 steps past blue at 204, so red is 26 ×
// 5 = 130. The multiples of 51 check the corners where one ramp hands over to the next.
TEST(BitmapRendererTest, SpectrumPaletteRunsFromRedToMagenta) {
    struct Case {
        int index;
        std::array<std::uint8_t, 3> rgb;
    };
    const Case cases[] = {{0, {255, 0, 0}},   {18, {255, 90, 0}}, {51, {255, 255, 0}}, {102, {0, 255, 0}},
                          {153, {0, 255, 255}}, {204, {0, 0, 255}}, {230, {130, 0, 255}}, {255, {255, 0, 255}}};
    for (const auto& c : cases) EXPECT_EQ(spectrumPalette()[c.index], c.rgb) << c.index;
}

// Separates pictures that are refused from those that are drawn black. Starting exactly at the end
// of the 16 bytes is still valid for unaligned rows, but an aligned picture needs at least one
// whole row: five 32-bit pixels take 20 bytes, more than there are.
TEST(BitmapRendererTest, RejectsWhatCannotBeDrawn) {
    const Bytes bytes(16, 7);
    struct Case {
        const char* name;
        std::int64_t start;
        BitmapPicture picture;
        std::optional<BitmapRect> rect;
        bool drawn;
    };
    // At three output bytes per pixel, 60000 × 30000 would need 5.4 billion bytes, so the full
    // picture is refused. The limit applies to the part being drawn, which is why a screen-sized
    // rectangle of the same picture succeeds.
    const Case cases[] = {
        {"start at end, unaligned: black", 16, {4, 4, F::bit8}, std::nullopt, true},
        {"start at end, aligned", 16, {4, 4, F::bit8, P::grayscale, O::bgr, true}, std::nullopt, false},
        {"start past end", 17, {4, 4, F::bit8}, std::nullopt, false},
        {"negative start", -1, {4, 4, F::bit8}, std::nullopt, false},
        {"no width", 0, {0, 4, F::bit8}, std::nullopt, false},
        {"no height", 0, {4, 0, F::bit8}, std::nullopt, false},
        {"aligned row larger than data", 0, {5, 1, F::bit32, P::grayscale, O::bgr, true}, std::nullopt, false},
        {"rect outside", 0, {4, 4, F::bit8}, BitmapRect{4, 0, 2, 2}, false},
        {"empty rect", 0, {4, 4, F::bit8}, BitmapRect{1, 1, 0, 2}, false},
        // The largest picture with the widest output: never allocated whole.
        {"full picture over the cap", 0, {60000, 30000, F::bit1, P::spectrum}, std::nullopt, false},
        {"visible part of it", 0, {60000, 30000, F::bit1, P::spectrum}, BitmapRect{59000, 29000, 1920, 1080}, true},
    };
    for (const auto& c : cases) {
        auto image = render(bytes, c.start, c.picture, c.rect);
        EXPECT_EQ(image.has_value(), c.drawn) << c.name;
        // The one drawn case that starts at 16 has no data behind it, so its 4 × 4 grey pixels
        // must be 16 zeros.
        if (image && c.start == 16) {
            EXPECT_EQ(image->pixels, Bytes(16, 0)) << c.name;
        }
    }
    auto corner = render(bytes, 0, {60000, 30000, F::bit1, P::spectrum}, BitmapRect{59000, 29000, 1920, 1080});
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->width, 1000);  // clipped to the picture
    EXPECT_EQ(corner->height, 1000);

    // The same 4 × 4 picture fits the 16 bytes exactly and would be drawn without the flag, so an
    // empty result can only come from the cancellation raised before the call.
    CancelFlag cancel;
    cancel.cancel();
    ByteViewSource source(bytes);
    EXPECT_FALSE(renderBitmapImage(source, 0, {4, 4, F::bit8}, std::nullopt, &cancel));
}

// Counts what is read, to show that a rectangle reads only its own bytes.
class CountingSource : public ByteSource {
public:
    explicit CountingSource(ByteView bytes) : inner_(bytes) {}
    std::int64_t size() const override { return inner_.size(); }
    // Adds the size asked for, not the number of bytes returned, so a read running past the end
    // counts in full and the bound checked below stays strict.
    std::size_t read(std::int64_t offset, std::span<std::uint8_t> out) const override {
        bytesRead += out.size();
        return inner_.read(offset, out);
    }
    // Mutable because read is const in the interface while the count has to change inside it.
    mutable std::size_t bytesRead = 0;

private:
    ByteViewSource inner_;
};

// Renders the whole picture and a rectangle of it, and compares them row by row for each format,
// alignment and palette. The odd width of 37 makes unaligned rows of the smaller formats start
// inside a byte, which is where a crop most easily goes wrong by a few bits.
TEST(BitmapRendererTest, ARectangleIsTheCropOfTheWholePicture) {
    std::mt19937 random(23);
    Bytes bytes(4000);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    for (auto format : allCases<PixelFormat>()) {
        for (bool aligned : {false, true}) {
            for (auto palette : allCases<BitmapPalette>()) {
                // At 64 bits a row takes 37 × 8 = 296 bytes, so the 4000 bytes run out inside row
                // 13. The rectangle covers rows 7 to 19, so the comparison includes black rows
                // past the data too.
                BitmapPicture picture{37, 29, format, palette, O::bgr, aligned};
                auto whole = render(bytes, 3, picture);
                ASSERT_TRUE(whole);
                const BitmapRect rect{5, 7, 11, 13};
                CountingSource source(bytes);
                auto part = renderBitmapImage(source, 3, picture, rect);
                ASSERT_TRUE(part);
                const int pixel = bitmapImageBytesPerPixel(part->layout);
                for (std::int64_t y = 0; y < rect.height; ++y) {
                    // Finds the rectangle's row in the whole image: rows above it times the full
                    // width, plus the left edge, scaled to bytes. This relies on output rows
                    // following each other without padding.
                    auto from = whole->pixels.begin() + ((rect.y + y) * whole->width + rect.x) * pixel;
                    Bytes expected(from, from + rect.width * pixel);
                    Bytes got(part->pixels.begin() + y * part->bytesPerRow(),
                              part->pixels.begin() + (y + 1) * part->bytesPerRow());
                    ASSERT_EQ(got, expected) << rawValue(format) << " aligned " << aligned << " row " << y;
                }
                // Each row reads the bytes of its 11 pixels, give or take a partial byte.
                EXPECT_LE(source.bytesRead, std::size_t(13 * (11 * bitmapBitsPerPixel(format) / 8 + 2)))
                    << rawValue(format);
            }
        }
    }
}

// Checks sizes as pure arithmetic. The automatic size is close to square: 1000 bytes at 8 bits
// give width 31 and 1000 / 31 = 32 rows, but with aligned rows the stride is 32 and only 31 fit.
// Results are capped at 60000 × 30000, and data too small for one pixel gives 0 × 0.
TEST(BitmapGeometryTest, FitFunctions) {
    using S = BitmapSize;
    EXPECT_EQ(autoBitmapDimensions(1000, F::bit8, false), (S{31, 32}));
    EXPECT_EQ(autoBitmapDimensions(1, F::bit16, false), (S{0, 0}));
    EXPECT_EQ(autoBitmapDimensions(1'000'000'000'000, F::bit1, false), (S{60000, 30000}));
    EXPECT_EQ(autoBitmapDimensions(3, F::bit1, false), (S{4, 6}));
    EXPECT_EQ(autoBitmapDimensions(1000, F::bit8, true), (S{31, 31}));  // stride 32

    struct HeightForWidth {
        std::int64_t width, bytes;
        int bits;
        bool aligned;
        S expected;
    };
    // Width 0 asks for the widest row the data allows, up to 60000. A width beyond the data
    // shrinks to it, so 10 over 5 bytes becomes 5 × 1. Aligned rows count by stride: width 3 takes
    // 4 bytes, so 7 bytes hold one row, and width 1 over 3 bytes holds none.
    const HeightForWidth heights[] = {
        {3, 7, 8, true, {3, 1}},        {0, 7, 8, true, {0, 0}},        {0, 70000, 8, false, {60000, 1}},
        {0, 5, 8, false, {5, 1}},       {0, 0, 8, false, {0, 0}},       {10, 5, 8, false, {5, 1}},
        {10, 100, 8, false, {10, 10}},  {1, 1'000'000, 8, false, {1, 30000}}, {12, 3, 1, false, {12, 2}},
        {1, 3, 8, true, {1, 0}},
    };
    for (const auto& c : heights)
        EXPECT_EQ(bitmapHeightForWidth(c.width, c.bytes, c.bits, c.aligned), c.expected) << c.width << " " << c.bytes;

    // Shared by two tables that fill a and b in opposite order: height first in one, width first
    // in the other. The expected size is width then height in both.
    struct Fit {
        std::int64_t a, b, bytes;
        PixelFormat format;
        bool aligned;
        S expected;
    };
    // (height, width, bytes, ...)
    const Fit forHeight[] = {
        {40000, 1, 100'000, F::bit8, false, {1, 30000}}, {10, 3, 5, F::bit8, false, {1, 5}},
        {10, 3, 100, F::bit8, false, {3, 10}},           {10, 30, 100, F::bit8, false, {10, 10}},
        {4, 0, 0, F::bit8, false, {0, 0}},               {2, 4, 8, F::bit8, true, {4, 2}},
        {2, 10, 20, F::bit8, true, {8, 2}},              {4, 10, 3, F::bit8, true, {0, 4}},
        {1, 10, 2, F::bit24, true, {0, 1}},
    };
    // The requested height wins and the width gives way. Two aligned rows over 20 bytes have 10
    // bytes each, cut to a multiple of four, so the width drops from 10 to 8. Height itself drops
    // only in the unaligned case with more rows than bytes, or at the cap.
    for (const auto& c : forHeight)
        EXPECT_EQ(bitmapDimensionsForHeight(c.a, c.b, c.bytes, c.format, c.aligned), c.expected) << c.a << " " << c.b;

    // (width, height, bytes, ...)
    const Fit forWidth[] = {
        {500, 4, 100, F::bit8, false, {25, 4}},   {50, 4, 100, F::bit8, false, {50, 2}},
        {500, 0, 100, F::bit8, false, {1, 100}},  {500, 200, 100, F::bit8, false, {1, 100}},
        {5, 5, 2, F::bit24, false, {0, 0}},       {7, 3, 1'000'000, F::bit8, false, {7, 30000}},
        {10, 2, 24, F::bit8, true, {10, 2}},      {10, 4, 24, F::bit8, true, {4, 6}},
        {10, 0, 24, F::bit8, true, {10, 2}},      {0, 0, 24, F::bit8, true, {0, 0}},
        {10, 30, 24, F::bit8, true, {0, 0}},
    };
    // Width 500 does not fit 100 bytes, so it shrinks to what the height of 4 leaves, 100 / 4 =
    // 25. Width 50 does fit, so it stays and the height becomes 2. Aligned, 10 × 4 over 24 bytes
    // leaves 6 bytes a row, cut to 4, and then 24 / 4 = 6 rows fit.
    for (const auto& c : forWidth)
        EXPECT_EQ(bitmapDimensionsForWidth(c.a, c.b, c.bytes, c.format, c.aligned), c.expected) << c.a << " " << c.b;
}

} // namespace
} // namespace kx

namespace kx {
namespace {

// The three requests differ in width, so the recorded widths tell which of them was delivered. The
// second replaces the first before anything has run, so after the executor drains only width 2 may
// appear.
TEST(BitmapRenderQueueTest, OnlyTheNewestRequestIsDelivered) {
    ManualExecutor executor;
    auto bytes = std::make_shared<ByteViewSource>(std::make_shared<const Bytes>(Bytes{1, 2, 3, 4}));
    std::vector<std::int64_t> delivered;
    {
        BitmapRenderQueue queue(executor);
        queue.request(bytes, 0, {4, 1, F::bit8}, std::nullopt, [&](auto image) { delivered.push_back(image->width); });
        queue.request(bytes, 0, {2, 1, F::bit8}, std::nullopt, [&](auto image) { delivered.push_back(image->width); });
        EXPECT_TRUE(delivered.empty());  // nothing renders on the calling thread
        EXPECT_TRUE(queue.isRendering());
        executor.runUntilIdle();
        EXPECT_EQ(delivered, (std::vector<std::int64_t>{2}));
        EXPECT_FALSE(queue.isRendering());

        // A request still running when the queue goes away is dropped.
        queue.request(bytes, 0, {1, 1, F::bit8}, std::nullopt, [&](auto image) { delivered.push_back(image->width); });
        // Runs the background step alone, so the queue is destroyed when the scope closes, before
        // the executor is drained. The later drain must then add nothing to the list, which
        // outlives the queue because it is declared outside the scope.
        executor.runOneBackground();
    }
    executor.runUntilIdle();
    EXPECT_EQ(delivered, (std::vector<std::int64_t>{2}));
}

} // namespace
} // namespace kx
