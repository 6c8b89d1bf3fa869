#pragma once

#include "hexlayout/DisplayOptions.h"

#include <cstdint>

namespace kx {

constexpr std::int64_t bitmapMaxWidth = 60000;
constexpr std::int64_t bitmapMaxHeight = 30000;

struct BitmapSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const BitmapSize&) const = default;
};

int bitmapBitsPerPixel(PixelFormat format);
// 1- and 4-bit formats, whose pixels do not fill whole bytes.
bool isSubBytePixelFormat(PixelFormat format);

// Pixels held by n bytes: n × 8 / bits for the sub-byte formats, else
// n / (bits / 8), rounded down. Saturates instead of overflowing.
std::int64_t bitmapPixelCount(std::int64_t byteCount, int bitsPerPixel);
// Bytes of a row of w pixels padded to 32 bits.
std::int64_t bitmapAlignedStride(std::int64_t width, int bitsPerPixel);

// Width and height fitting a byte count. Widths are capped at 60000 and
// heights at 30000; an impossible request answers a zero width or height.
BitmapSize bitmapHeightForWidth(std::int64_t width, std::int64_t byteCount, int bitsPerPixel, bool aligned);
BitmapSize autoBitmapDimensions(std::int64_t byteCount, PixelFormat format, bool aligned);
BitmapSize bitmapDimensionsForHeight(std::int64_t height, std::int64_t width, std::int64_t byteCount, PixelFormat format,
                                     bool aligned);
BitmapSize bitmapDimensionsForWidth(std::int64_t width, std::int64_t height, std::int64_t byteCount, PixelFormat format,
                                    bool aligned);

} // namespace kx
