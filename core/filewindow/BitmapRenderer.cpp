/*
 * Turns part of a run of bytes into an image. renderBitmapImage finds out how much of the picture
 * the data covers, clips the rectangle, allocates a zeroed output, then reads one row at a time
 * into a reused buffer and has RowConverter write it in the output layout. The layout chosen by
 * bitmapImageLayout and the bytes RowConverter writes per pixel must agree, because the converter
 * does not check the bounds of its output.
 */
#include "filewindow/BitmapRenderer.h"

#include "filewindow/BitmapGeometry.h"

#include <algorithm>
#include <cstring>

namespace kx {
namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void putLE16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

// Converts count pixels whose first one starts firstBit bits into src.
class RowConverter {
public:
    RowConverter(const BitmapPicture& picture)
        : format_(picture.format), spectrum_(picture.palette == BitmapPalette::spectrum),
          bgr_(picture.order == ColorChannelOrder::bgr), palette_(spectrumPalette()) {
        if (format_ != PixelFormat::bit1) return;
        // One entry per byte value, eight pixels each, at 1 or 3 bytes a pixel: 2048 bytes for
        // grey, 6144 for the spectrum. The highest bit is the leftmost pixel.
        bitExpansion_.resize(256 * 8 * (spectrum_ ? 3 : 1));
        std::uint8_t* out = bitExpansion_.data();
        for (int byte = 0; byte < 256; ++byte)
            for (int b = 0; b < 8; ++b) out = intensity((byte >> (7 - b)) & 1 ? 255 : 0, out);
    }

    // src must hold every byte the pixels touch and out must have room for count pixels. Only the
    // 1- and 4-bit cases use firstBit; the other formats start on a byte, where it is 0.
    void convert(const std::uint8_t* src, std::int64_t firstBit, std::int64_t count, std::uint8_t* out) const {
        switch (format_) {
        case PixelFormat::bit1: {
            auto pixel = [&](std::int64_t i) {
                // Bit 10, for example, lies in src[1] and is shifted down by 7 - 2 = 5.
                std::int64_t bit = firstBit + i;
                out = intensity((src[bit >> 3] >> (7 - (bit & 7))) & 1 ? 255 : 0, out);
            };
            std::int64_t i = 0;
            // The table works only from a byte boundary, so leading pixels go one by one: a
            // firstBit of 5 means three of them. The last loop takes the up to seven left at the
            // end.
            for (; i < count && ((firstBit + i) & 7); ++i) pixel(i);
            // Whole bytes at once: eight pixels from a table.
            const std::size_t chunk = bitExpansion_.size() / 256;
            for (; i + 8 <= count; i += 8, out += chunk)
                std::memcpy(out, bitExpansion_.data() + src[(firstBit + i) >> 3] * chunk, chunk);
            for (; i < count; ++i) pixel(i);
            break;
        }
        case PixelFormat::bit4:
            for (std::int64_t i = 0; i < count; ++i) {
                // The high half of a byte is the left pixel, so a firstBit of 4 starts at nibble
                // 1, the low half. Multiplying by 17 stretches 0 to 15 over 0 to 255: 8 becomes
                // 136 and 15 becomes 255.
                std::int64_t nibble = (firstBit >> 2) + i;
                std::uint8_t byte = src[nibble >> 1];
                out = intensity(static_cast<std::uint8_t>(((nibble & 1) ? byte & 0x0F : byte >> 4) * 17), out);
            }
            break;
        case PixelFormat::bit8:
            if (!spectrum_) {
                std::memcpy(out, src, static_cast<std::size_t>(count));
                break;
            }
            for (std::int64_t i = 0; i < count; ++i) out = intensity(src[i], out);
            break;
        case PixelFormat::bit16:
            if (!spectrum_) {
                std::memcpy(out, src, static_cast<std::size_t>(count) * 2);
                break;
            }
            // The palette has 256 entries, so only the high byte of the little-endian value picks
            // the colour: bytes 34 12 (hex) select entry 0x12.
            for (std::int64_t i = 0; i < count; ++i) out = intensity(src[2 * i + 1], out);
            break;
        case PixelFormat::bit24:
            for (std::int64_t i = 0; i < count; ++i, src += 3, out += 3) {
                // The output is red first in either case; bgr only swaps which source byte
                // supplies red and blue.
                out[0] = src[bgr_ ? 2 : 0];
                out[1] = src[1];
                out[2] = src[bgr_ ? 0 : 2];
            }
            break;
        case PixelFormat::bit32:
            for (std::int64_t i = 0; i < count; ++i, src += 4, out += 4) {
                out[0] = src[bgr_ ? 2 : 0];
                out[1] = src[1];
                out[2] = src[bgr_ ? 0 : 2];
                out[3] = src[3];
            }
            break;
        case PixelFormat::bit48:
        case PixelFormat::bit48_10:
        case PixelFormat::bit64:
        case PixelFormat::bit64_10: {
            const int channels = format_ == PixelFormat::bit48 || format_ == PixelFormat::bit48_10 ? 3 : 4;
            // Ten-bit values move up by 6 to use the 16-bit range, so 1023 becomes 65472. Bits
            // above the tenth fall off in the cast to 16 bits.
            const int shift = format_ == PixelFormat::bit48_10 || format_ == PixelFormat::bit64_10 ? 6 : 0;
            const int first = bgr_ ? 2 : 0, last = bgr_ ? 0 : 2;
            for (std::int64_t i = 0; i < count; ++i, src += 2 * channels, out += 2 * channels) {
                putLE16(out, static_cast<std::uint16_t>(le16(src + 2 * first) << shift));
                putLE16(out + 2, static_cast<std::uint16_t>(le16(src + 2) << shift));
                putLE16(out + 4, static_cast<std::uint16_t>(le16(src + 2 * last) << shift));
                if (channels == 4) putLE16(out + 6, static_cast<std::uint16_t>(le16(src + 6) << shift));
            }
            break;
        }
        }
    }

private:
    // Writes one pixel and returns the position after it, so that callers need not know whether it
    // took 1 or 3 bytes.
    std::uint8_t* intensity(std::uint8_t value, std::uint8_t* out) const {
        if (!spectrum_) {
            *out = value;
            return out + 1;
        }
        std::memcpy(out, palette_[value].data(), 3);
        return out + 3;
    }

    PixelFormat format_;
    bool spectrum_;
    bool bgr_;
    const std::array<std::array<std::uint8_t, 3>, 256>& palette_;
    Bytes bitExpansion_;  // bit1: the output of each byte's eight pixels
};

} // namespace

int bitmapImageBytesPerPixel(BitmapImageLayout layout) {
    switch (layout) {
    case BitmapImageLayout::gray8: return 1;
    case BitmapImageLayout::gray16: return 2;
    case BitmapImageLayout::rgb24: return 3;
    case BitmapImageLayout::rgb32: return 4;
    case BitmapImageLayout::rgb48: return 6;
    case BitmapImageLayout::rgb64: return 8;
    }
    return 1;
}

// The palette matters only up to 16 bits, where the spectrum turns one grey value into three
// colour bytes; the wider formats carry their own channels.
BitmapImageLayout bitmapImageLayout(PixelFormat format, BitmapPalette palette) {
    switch (format) {
    case PixelFormat::bit1:
    case PixelFormat::bit4:
    case PixelFormat::bit8:
        return palette == BitmapPalette::spectrum ? BitmapImageLayout::rgb24 : BitmapImageLayout::gray8;
    case PixelFormat::bit16:
        return palette == BitmapPalette::spectrum ? BitmapImageLayout::rgb24 : BitmapImageLayout::gray16;
    case PixelFormat::bit24: return BitmapImageLayout::rgb24;
    case PixelFormat::bit32: return BitmapImageLayout::rgb32;
    case PixelFormat::bit48:
    case PixelFormat::bit48_10: return BitmapImageLayout::rgb48;
    case PixelFormat::bit64:
    case PixelFormat::bit64_10: return BitmapImageLayout::rgb64;
    }
    return BitmapImageLayout::gray8;
}

const std::array<std::array<std::uint8_t, 3>, 256>& spectrumPalette() {
    // A local static is initialised once even when several threads make the first call, which
    // matters as renders run on any thread.
    static const auto palette = [] {
        std::array<std::array<std::uint8_t, 3>, 256> table{};
        for (int v = 0; v < 256; ++v) {
            // Five bands of 51 values each move one channel in steps of 5. For 60 the band is 1
            // and the remainder 9, so red is 255 - 45 = 210 and the entry is {210, 255, 0}. Only
            // 255 reaches the default case, which completes the last ramp.
            auto up = static_cast<std::uint8_t>(5 * (v % 51));
            auto down = static_cast<std::uint8_t>(255 - 5 * (v % 51));
            switch (v / 51) {
            case 0: table[v] = {255, up, 0}; break;
            case 1: table[v] = {down, 255, 0}; break;
            case 2: table[v] = {0, 255, up}; break;
            case 3: table[v] = {0, down, 255}; break;
            case 4: table[v] = {up, 0, 255}; break;
            default: table[v] = {255, 0, 255}; break;
            }
        }
        return table;
    }();
    return palette;
}

std::optional<BitmapImage> renderBitmapImage(const ByteSource& bytes, std::int64_t startOffset, const BitmapPicture& picture,
                                             std::optional<BitmapRect> rect, const CancelFlag* cancel) {
    const std::int64_t width = picture.width;
    const std::int64_t height = picture.height;
    const std::int64_t total = bytes.size();
    // A start exactly at the end passes: a packed picture then comes out all black, while an
    // aligned one has no whole row and yields nothing.
    if (width < 1 || height < 1 || startOffset < 0 || startOffset > total) return std::nullopt;
    const int bits = bitmapBitsPerPixel(picture.format);
    const std::int64_t available = total - startOffset;

    // Which source rows and pixels exist.
    std::int64_t stride = 0, rowCount = height, usedPixels = 0;
    if (picture.rowAlignment) {
        stride = bitmapAlignedStride(width, bits);
        // Aligned pictures show only rows whose full stride exists; a partial last row stays
        // black.
        rowCount = std::min(available / stride, height);
        if (rowCount < 1) return std::nullopt;
    } else {
        // Packed pictures may end inside a row: 10 bytes at 8 bits and width 4 fill two rows and
        // two pixels of the third.
        usedPixels = std::min(bitmapPixelCount(available, bits),
                              static_cast<std::int64_t>(static_cast<__int128>(width) * height > INT64_MAX
                                                            ? INT64_MAX
                                                            : width * height));
    }

    BitmapRect area = rect.value_or(BitmapRect{0, 0, width, height});
    const std::int64_t x0 = std::max<std::int64_t>(area.x, 0), y0 = std::max<std::int64_t>(area.y, 0);
    // The right edge is taken from the unclipped x, so a rectangle at -5 with width 20 shows
    // columns 0 to 14. A negative width counts as 0 and leaves nothing.
    const std::int64_t x1 = std::min(width, area.x + std::max<std::int64_t>(area.width, 0));
    const std::int64_t y1 = std::min(height, area.y + std::max<std::int64_t>(area.height, 0));
    if (x0 >= x1 || y0 >= y1) return std::nullopt;

    BitmapImage image;
    image.width = x1 - x0;
    image.height = y1 - y0;
    image.layout = bitmapImageLayout(picture.format, picture.palette);
    const int outPixel = bitmapImageBytesPerPixel(image.layout);
    const auto outBytes = static_cast<unsigned __int128>(image.width) * image.height * outPixel;
    if (outBytes > bitmapMaxOutputBytes) return std::nullopt;
    // The zeros are what makes rows and pixels beyond the data black, since the loop below simply
    // stops or writes fewer pixels there.
    image.pixels.assign(static_cast<std::size_t>(outBytes), 0);

    RowConverter converter(picture);
    Bytes row;
    for (std::int64_t y = y0; y < y1; ++y) {
        // Checked once per row, so a cancel takes effect after at most one more row, and the
        // partial image is dropped.
        if (cancel && cancel->isCancelled()) return std::nullopt;
        // First bit of pixel (x0, y) from startOffset, and the pixels shown.
        std::int64_t firstBit, count;
        if (picture.rowAlignment) {
            if (y >= rowCount) break;
            firstBit = y * stride * 8 + x0 * bits;
            count = x1 - x0;
        } else {
            // Packed rows follow each other without a gap and may start inside a byte. At 1 bit
            // and width 10, row 1 starts at bit 10: firstByte is 1, (10 + 10 + 7) / 8 - 1 = 2
            // bytes are read, and the converter begins at bit 2.
            std::int64_t first = y * width + x0;
            if (first >= usedPixels) break;
            firstBit = first * bits;
            count = std::min(x1 - x0, usedPixels - first);
        }
        const std::int64_t firstByte = firstBit / 8;
        const std::int64_t byteCount = (firstBit + count * bits + 7) / 8 - firstByte;
        row.resize(static_cast<std::size_t>(byteCount));
        std::size_t got = bytes.read(startOffset + firstByte, row);
        // The buffer is reused, so after a short read the rest must be cleared or bytes of the
        // previous row would show.
        if (static_cast<std::int64_t>(got) < byteCount) std::fill(row.begin() + static_cast<std::ptrdiff_t>(got), row.end(), 0);
        converter.convert(row.data(), firstBit - firstByte * 8, count,
                          image.pixels.data() + static_cast<std::size_t>((y - y0) * image.width * outPixel));
    }
    return image;
}

} // namespace kx
