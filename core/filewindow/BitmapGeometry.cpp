/*
 * Finds widths and heights that a run of bytes can fill, for rows that are packed bit after bit or
 * padded to 32 bits. It is plain arithmetic without state: a format becomes bits per pixel, then a
 * pixel count or a stride, and a division gives the missing side. Products that could overflow are
 * taken in 128 bits and clamped or compared there. The automatic size picks a nearly square width
 * and leaves the height to the same function that serves a given width.
 */
#include "filewindow/BitmapGeometry.h"

#include <algorithm>
#include <cmath>

namespace kx {
namespace {

std::int64_t clampToInt64(unsigned __int128 value) {
    return value > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
}

// w × bits, at least 0, without overflow.
std::int64_t rowBits(std::int64_t width, int bits) {
    if (width <= 0 || bits <= 0) return 0;
    return clampToInt64(static_cast<unsigned __int128>(width) * static_cast<unsigned>(bits));
}

// Whether n >= stride × rows, without overflow.
bool strideRowsFit(std::int64_t byteCount, std::int64_t stride, std::int64_t rows) {
    if (rows <= 0) return true;
    return static_cast<__int128>(byteCount) >= static_cast<__int128>(stride) * rows;
}

// The largest width whose aligned stride fits r bytes per row.
std::int64_t widthForRowBytes(std::int64_t rowBytes, int bits) {
    // The first guess ignores padding and may be too wide, so the loop narrows it until the padded
    // row fits. For 10 bytes at 24 bits the guess is 80 / 24 = 3, whose stride is 12; 2 pixels
    // need 8 bytes, so the answer is 2. Below 4 bytes no padded row fits and the answer is 0.
    std::int64_t width = std::min(clampToInt64(static_cast<unsigned __int128>(rowBytes) * 8) / bits, bitmapMaxWidth);
    while (width >= 1 && bitmapAlignedStride(width, bits) > rowBytes) --width;
    return std::max<std::int64_t>(width, 0);
}

} // namespace

int bitmapBitsPerPixel(PixelFormat format) {
    switch (format) {
    case PixelFormat::bit1: return 1;
    case PixelFormat::bit4: return 4;
    case PixelFormat::bit8: return 8;
    case PixelFormat::bit16: return 16;
    case PixelFormat::bit24: return 24;
    case PixelFormat::bit32: return 32;
    case PixelFormat::bit64: return 64;
    case PixelFormat::bit48: return 48;
    case PixelFormat::bit48_10: return 48;
    case PixelFormat::bit64_10: return 64;
    }
    // Reached only by a value outside the enumerators; a nonzero answer matters because callers
    // divide by it.
    return 8;
}

bool isSubBytePixelFormat(PixelFormat format) { return format == PixelFormat::bit1 || format == PixelFormat::bit4; }

std::int64_t bitmapPixelCount(std::int64_t byteCount, int bits) {
    if (byteCount <= 0 || bits <= 0) return 0;
    if (bits < 8) return clampToInt64(static_cast<unsigned __int128>(byteCount) * (8 / bits));
    return byteCount / (bits / 8);
}

std::int64_t bitmapAlignedStride(std::int64_t width, int bits) {
    // Adding 31 rounds up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, 151 / 32 = 4
    // words, so 16 bytes. A width of 0 gives a stride of 0, which must not be used as a divisor.
    unsigned __int128 total = static_cast<unsigned __int128>(rowBits(width, bits)) + 31;
    return clampToInt64(total / 32 * 4);
}

BitmapSize bitmapHeightForWidth(std::int64_t width, std::int64_t byteCount, int bits, bool aligned) {
    auto oneRow = [&]() -> BitmapSize {
        std::int64_t pixels = bitmapPixelCount(byteCount, bits);
        if (pixels > bitmapMaxWidth) return {bitmapMaxWidth, 1};
        if (pixels > 0) return {pixels, 1};
        return {};
    };
    if (width < 1) return aligned ? BitmapSize{} : oneRow();
    if (aligned) return {width, std::min(std::max<std::int64_t>(byteCount, 0) / bitmapAlignedStride(width, bits), bitmapMaxHeight)};
    std::int64_t pixels = bitmapPixelCount(byteCount, bits);
    if (pixels >= width) return {width, std::min(pixels / width, bitmapMaxHeight)};
    return oneRow();
}

BitmapSize autoBitmapDimensions(std::int64_t byteCount, PixelFormat format, bool aligned) {
    int bits = bitmapBitsPerPixel(format);
    std::int64_t pixels = bitmapPixelCount(byteCount, bits);
    if (pixels < 1) return {};
    // The root of a large count is inexact in a double, so the two loops correct it to the largest
    // width whose square does not exceed the pixels.
    auto width = static_cast<std::int64_t>(std::sqrt(static_cast<double>(pixels)));
    while (width > 0 && static_cast<__int128>(width) * width > pixels) --width;
    while (static_cast<__int128>(width + 1) * (width + 1) <= pixels) ++width;
    return bitmapHeightForWidth(std::clamp<std::int64_t>(width, 1, bitmapMaxWidth), byteCount, bits, aligned);
}

BitmapSize bitmapDimensionsForHeight(std::int64_t height, std::int64_t width, std::int64_t byteCount, PixelFormat format,
                                     bool aligned) {
    int bits = bitmapBitsPerPixel(format);
    const std::int64_t h = std::clamp<std::int64_t>(height, 1, bitmapMaxHeight);
    if (!aligned) {
        std::int64_t pixels = bitmapPixelCount(byteCount, bits);
        // Dividing tests width × h <= pixels without forming a product that could overflow.
        if (pixels / std::max<std::int64_t>(width, 1) >= h) return {width, h};
        // With fewer pixels than rows the picture becomes a column one pixel wide: 3 pixels for 5
        // rows give 1 × 3.
        if (pixels < h) return pixels > 0 ? BitmapSize{1, pixels} : BitmapSize{};
        return {std::min(pixels / h, bitmapMaxWidth), h};
    }
    // The rowBits test rejects a width below 1, whose stride of 0 would seem to fit any number of
    // rows.
    if (rowBits(width, bits) >= 1 && strideRowsFit(byteCount, bitmapAlignedStride(width, bits), h)) return {width, h};
    std::int64_t rowBytes = byteCount / h;
    if (rowBytes < 1) return {0, h};
    return {widthForRowBytes(rowBytes, bits), h};
}

BitmapSize bitmapDimensionsForWidth(std::int64_t width, std::int64_t height, std::int64_t byteCount, PixelFormat format,
                                    bool aligned) {
    int bits = bitmapBitsPerPixel(format);
    if (!aligned) {
        std::int64_t pixels = bitmapPixelCount(byteCount, bits);
        if (pixels < 1) return {};
        // The width stays if the pixels fill at least one row of it; otherwise they are spread
        // over the height. 100 pixels with width 200 and height 10 become 10 × 10.
        std::int64_t w = pixels >= width ? width : (height < 1 || pixels < height ? 1 : std::min(pixels / height, bitmapMaxWidth));
        w = std::max<std::int64_t>(w, 1);
        return {w, std::min(pixels / w, bitmapMaxHeight)};
    }
    std::int64_t w = width;
    if (!(rowBits(width, bits) >= 1 && strideRowsFit(byteCount, bitmapAlignedStride(width, bits), height))) {
        if (height < 1) return {};
        std::int64_t rowBytes = byteCount / height;
        if (rowBytes < 1) return {};
        w = widthForRowBytes(rowBytes, bits);
    }
    if (w < 1) return {};
    // The height comes from the bytes, not from the request, so it can exceed the one asked for:
    // 100 bytes at 8 bits for 50 × 10 narrow to 8 pixels and yield 12 rows.
    return {w, std::min(std::max<std::int64_t>(byteCount, 0) / bitmapAlignedStride(w, bits), bitmapMaxHeight)};
}

} // namespace kx
