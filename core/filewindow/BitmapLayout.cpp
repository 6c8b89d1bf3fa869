/*
 * Keeps the stored width and height of a bitmap in step with the bytes available. Readers get the
 * size from dimensions(), which refits a stored size that is too large without writing it back,
 * while the setters start from that shown size, fit it to the new wish and store the result.
 * Applying guide lines crops the picture by moving its start and changing the stored size, and
 * leaves an undo record that a reset uses up.
 */
#include "filewindow/BitmapLayout.h"

#include <algorithm>
#include <climits>

namespace kx {

BitmapLayout::BitmapLayout(HexViewSettings& settings, ByteCount byteCount)
    : settings_(settings), byteCount_(std::move(byteCount)) {}

std::int64_t BitmapLayout::rowsToBytes(std::int64_t rows, std::int64_t rowBits, bool roundUp) {
    // For 3 rows of 10 bits the product is 30 bits: 3 bytes rounded down, 4 rounded up.
    __int128 bits = static_cast<__int128>(rows) * rowBits;
    __int128 bytes = roundUp ? (bits + 7) / 8 : bits / 8;
    return bytes > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(bytes);
}

BitmapSize BitmapLayout::dimensions() {
    const std::int64_t available = std::max<std::int64_t>(0, byteCount_());
    const bool aligned = settings_.bitmapRowAlignment.get();
    const std::int64_t width = settings_.bitmapWidth.get();
    const std::int64_t height = settings_.bitmapHeight.get();
    const PixelFormat format = settings_.bitmapPixelFormat.get();
    // A stored width below 1 means automatic size. The cache starts empty, which equals no key, so
    // the first call computes.
    if (width < 1) {
        const Key key{available, format, aligned};
        if (key_ != key) {
            key_ = key;
            automatic_ = autoBitmapDimensions(available, format, aligned);
        }
        return automatic_;
    }
    const int bits = bitmapBitsPerPixel(format);
    // A chosen size stands as long as all its rows fit, even if bytes are left over. As the
    // refitted size is not stored, the chosen one returns once enough bytes are there again.
    bool fits;
    if (aligned) fits = static_cast<__int128>(available) >= static_cast<__int128>(height) * bitmapAlignedStride(width, bits);
    else fits = static_cast<__int128>(bitmapPixelCount(available, bits)) >= static_cast<__int128>(width) * height;
    if (fits) return {width, height};
    return bitmapDimensionsForWidth(width, height, available, format, aligned);
}

std::int64_t BitmapLayout::rowBits(std::int64_t width) const {
    const int bits = bitmapBitsPerPixel(settings_.bitmapPixelFormat.get());
    // Without a width a row counts as one byte, so the answer stays positive.
    if (width < 1) return 8;
    if (settings_.bitmapRowAlignment.get()) return bitmapAlignedStride(width, bits) * 8;
    return static_cast<__int128>(width) * bits > INT64_MAX ? INT64_MAX : width * bits;
}

void BitmapLayout::setPixelFormat(PixelFormat format) {
    // The size must be read before the new format is stored, because dimensions() fits it to the
    // format in the settings. Storing a fitted width of 1 or more also ends automatic sizing.
    auto [width, height] = dimensions();
    auto fitted = bitmapDimensionsForWidth(width, height, std::max<std::int64_t>(0, byteCount_()), format,
                                           settings_.bitmapRowAlignment.get());
    settings_.bitmapPixelFormat.set(format);
    settings_.bitmapWidth.set(fitted.width);
    settings_.bitmapHeight.set(fitted.height);
}

void BitmapLayout::setWidth(std::int64_t value) {
    std::int64_t height = dimensions().height;
    const std::int64_t available = std::max<std::int64_t>(0, byteCount_());
    const int bits = bitmapBitsPerPixel(settings_.bitmapPixelFormat.get());
    std::int64_t width = std::clamp<std::int64_t>(value, 1, bitmapMaxWidth);
    if (settings_.bitmapRowAlignment.get()) {
        std::int64_t rowBytes = bitmapAlignedStride(width, bits);
        // The height shrinks only when the rows no longer fit; a narrower width does not lengthen
        // the picture.
        if (static_cast<__int128>(available) < static_cast<__int128>(height) * rowBytes)
            height = std::min(available / rowBytes, bitmapMaxHeight);
    } else {
        std::int64_t pixels = bitmapPixelCount(available, bits);
        // With 1000 pixels, height 10 and a new width of 200, 1000 / 10 = 100 is below 200, so the
        // height drops to 1000 / 200 = 5.
        if (pixels / std::max<std::int64_t>(1, height) < width) {
            if (pixels < width) {
                // Too few pixels for one row give a single shorter row. With no pixels at all the
                // stored width is 0, which dimensions() treats as automatic.
                width = pixels;
                height = pixels > 0 ? 1 : 0;
            } else {
                height = std::min(pixels / width, bitmapMaxHeight);
            }
        }
    }
    settings_.bitmapWidth.set(width);
    settings_.bitmapHeight.set(height);
}

void BitmapLayout::setHeight(std::int64_t value) {
    // Here the height has priority: the shown width is kept only if that many rows of it fit, else
    // it is narrowed.
    auto fitted = bitmapDimensionsForHeight(value, dimensions().width, std::max<std::int64_t>(0, byteCount_()),
                                            settings_.bitmapPixelFormat.get(), settings_.bitmapRowAlignment.get());
    settings_.bitmapWidth.set(fitted.width);
    settings_.bitmapHeight.set(fitted.height);
}

bool BitmapLayout::hasGuideLines() const {
    return settings_.bitmapBaseLineRow.get() != 0 || settings_.bitmapLidLineRow.get().has_value();
}

void BitmapLayout::applyGuideLines(std::int64_t origin, const MoveTo& moveTo) {
    const std::int64_t base = settings_.bitmapBaseLineRow.get();
    const auto lid = settings_.bitmapLidLineRow.get();
    if (base == 0 && !lid) return;
    // Read before moveTo, since the bytes available, and so the fitted size, may depend on the
    // start.
    auto [width, height] = dimensions();
    // Rounding down starts at the byte that holds the base row's first bit when packed rows do not
    // end on a byte.
    const std::int64_t offset = rowsToBytes(base, rowBits(width), false);
    // Saves the stored values, not the fitted ones, so that an automatic width is automatic again
    // after a reset.
    settings_.bitmapApplyUndo.set(BitmapApplyUndo{origin, settings_.bitmapWidth.get(), settings_.bitmapHeight.get()});
    moveTo(offset > INT64_MAX - origin ? INT64_MAX : origin + offset);
    if (lid) {
        std::int64_t lidRow = std::min(height, *lid);
        // Fixing the shown width keeps an automatic size from reshaping the cropped picture. With
        // height 8, base 2 and lid 10, the lid is limited to 8 and 6 rows remain; a lid at or
        // above the base still leaves one row.
        settings_.bitmapWidth.set(width);
        std::int64_t rows = lidRow - base;
        settings_.bitmapHeight.set(rows < 2 ? 1 : rows);
    }
    // Both lines counted rows from the old start, so they are cleared once the start has moved.
    settings_.bitmapBaseLineRow.set(0);
    settings_.bitmapLidLineRow.set(std::nullopt);
}

void BitmapLayout::resetGuideLines(const MoveTo& moveTo) {
    if (auto undo = settings_.bitmapApplyUndo.get()) {
        moveTo(undo->offset);
        settings_.bitmapWidth.set(undo->width);
        settings_.bitmapHeight.set(undo->height);
        // Clearing the record makes the undo work once; another reset then only clears the lines.
        settings_.bitmapApplyUndo.set(std::nullopt);
    }
    settings_.bitmapBaseLineRow.set(0);
    settings_.bitmapLidLineRow.set(std::nullopt);
}

} // namespace kx
