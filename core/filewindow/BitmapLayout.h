#pragma once

#include "hexlayout/HexViewSettings.h"
#include "filewindow/BitmapGeometry.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace kx {

// The picture size of a bitmap over a run of bytes and the setters behind its
// controls: a chosen width and height kept where the bytes allow, else refitted
// to them; an automatic size cached per byte count, format and alignment. The
// owner says how many bytes the picture may use and how the offset moves when
// guide lines are applied or undone. Main thread only.
class BitmapLayout {
public:
    using ByteCount = std::function<std::int64_t()>;
    using MoveTo = std::function<void(std::int64_t)>;

    BitmapLayout(HexViewSettings& settings, ByteCount byteCount);

    HexViewSettings& settings() { return settings_; }
    BitmapSize dimensions();
    // Bits of one row of the width in the current format, padding included;
    // bit-packed rows need not end on a byte.
    std::int64_t rowBits(std::int64_t width) const;
    void setPixelFormat(PixelFormat format);
    void setWidth(std::int64_t width);
    void setHeight(std::int64_t height);

    bool hasGuideLines() const;
    // Moves the start (origin now) down to the base line and ends the picture
    // at the lid line, saving what a reset restores.
    void applyGuideLines(std::int64_t origin, const MoveTo& moveTo);
    void resetGuideLines(const MoveTo& moveTo);

    // rows × rowBits / 8, rounded down or up; saturates instead of overflowing.
    static std::int64_t rowsToBytes(std::int64_t rows, std::int64_t rowBits, bool roundUp);

private:
    struct Key {
        std::int64_t available = 0;
        PixelFormat format = PixelFormat::bit8;
        bool aligned = false;
        bool operator==(const Key&) const = default;
    };

    HexViewSettings& settings_;
    ByteCount byteCount_;
    std::optional<Key> key_;
    BitmapSize automatic_;
};

} // namespace kx
