#pragma once

#include "hexlayout/DisplayOptions.h"
#include "filewindow/ByteSource.h"
#include "foundation/Bytes.h"
#include "foundation/CancelFlag.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kx {

// Pixel layouts of rendered pictures; 16-bit components are little-endian.
enum class BitmapImageLayout {
    gray8,   // one grey byte
    gray16,  // one 16-bit grey value
    rgb24,   // red, green, blue bytes
    rgb32,   // red, green, blue and an ignored byte
    rgb48,   // red, green, blue 16-bit values
    rgb64,   // red, green, blue and an ignored 16-bit value
};

int bitmapImageBytesPerPixel(BitmapImageLayout layout);
BitmapImageLayout bitmapImageLayout(PixelFormat format, BitmapPalette palette);

// A rendered rectangle of the picture, rows top to bottom without padding.
struct BitmapImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    BitmapImageLayout layout = BitmapImageLayout::gray8;
    Bytes pixels;
    std::int64_t bytesPerRow() const { return width * bitmapImageBytesPerPixel(layout); }
};

// The whole picture that a run of bytes makes.
struct BitmapPicture {
    std::int64_t width = 0;
    std::int64_t height = 0;
    PixelFormat format = PixelFormat::bit8;
    BitmapPalette palette = BitmapPalette::grayscale;
    ColorChannelOrder order = ColorChannelOrder::bgr;
    bool rowAlignment = false;
};

// A rectangle in picture pixels.
struct BitmapRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const BitmapRect&) const = default;
};

// The most a render may allocate for its output: a request beyond it answers
// nothing instead of asking for gigabytes.
constexpr std::size_t bitmapMaxOutputBytes = std::size_t(256) << 20;

// The 256 red, green, blue entries of the spectrum palette.
const std::array<std::array<std::uint8_t, 3>, 256>& spectrumPalette();

// Renders the part of the picture inside rect (the whole picture without one)
// from the bytes at startOffset on, reading only the rows and columns it
// shows. Pixels past the data are black. Answers nothing when width or height
// is below 1, startOffset is negative or past the end, rows are aligned and
// not one whole row fits, the rectangle misses the picture, the output would
// exceed bitmapMaxOutputBytes, or cancel was raised. Any thread.
std::optional<BitmapImage> renderBitmapImage(const ByteSource& bytes, std::int64_t startOffset, const BitmapPicture& picture,
                                             std::optional<BitmapRect> rect = std::nullopt,
                                             const CancelFlag* cancel = nullptr);

} // namespace kx
