/*
 * Turns a rendered bitmap into a QImage of the same size, choosing the Qt format by the pixel
 * layout. Grey, 24-bit and 32-bit rows are copied as they are, while 48-bit and 64-bit pixels are
 * rebuilt one channel at a time into a common four-channel format.
 */
#include "filewindow/BitmapQImage.h"

#include <cstring>

namespace kx {

QImage toQImage(const BitmapImage& rendered) {
    const int w = static_cast<int>(rendered.width);
    const int h = static_cast<int>(rendered.height);
    const std::size_t rowBytes = static_cast<std::size_t>(rendered.bytesPerRow());
    const std::uint8_t* src = rendered.pixels.data();
    auto copyRows = [&](QImage::Format format) {
        QImage image(w, h, format);
        for (int y = 0; y < h; ++y) std::memcpy(image.scanLine(y), src + y * rowBytes, rowBytes);
        return image;
    };
    switch (rendered.layout) {
    case BitmapImageLayout::gray8: return copyRows(QImage::Format_Grayscale8);
    case BitmapImageLayout::gray16: return copyRows(QImage::Format_Grayscale16);
    case BitmapImageLayout::rgb24: return copyRows(QImage::Format_RGB888);
    case BitmapImageLayout::rgb32: {
        QImage image = copyRows(QImage::Format_RGBX8888);
        // Format_RGBX8888 requires 0xFF in its fourth byte, which the row copy filled from the
        // source.
        for (int y = 0; y < h; ++y) {
            uchar* line = image.scanLine(y);
            for (int x = 0; x < w; ++x) line[4 * x + 3] = 0xFF;
        }
        return image;
    }
    case BitmapImageLayout::rgb48:
    case BitmapImageLayout::rgb64: {
        const bool hasFourth = rendered.layout == BitmapImageLayout::rgb64;
        const std::size_t step = hasFourth ? 8 : 6;
        QImage image(w, h, QImage::Format_RGBX64);
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<quint16*>(image.scanLine(y));
            const std::uint8_t* row = src + y * rowBytes;
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const std::uint8_t* p = row + x * step + 2 * c;
                    // Samples are stored low byte first: the bytes 0x34 0x12 give 0x1234 on any
                    // host.
                    line[4 * x + c] = static_cast<quint16>(p[0] | (p[1] << 8));
                }
                line[4 * x + 3] = 0xFFFF;
            }
        }
        return image;
    }
    }
    return {};
}

} // namespace kx
