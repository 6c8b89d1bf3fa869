#pragma once

#include <QScrollBar>

#include <algorithm>
#include <cstdint>

namespace kx {

// A scroll position in pixels over content that may be taller than a widget
// can be (16,777,215 px) or a scroll bar can count: one step per pixel while
// the range fits, scaled beyond. The owner paints from offset().
class VirtualScrollRange {
public:
    static constexpr std::int64_t maxSteps = std::int64_t{1} << 30;

    // Sets the lengths; keeps the offset, clamped to the new range.
    void configure(QScrollBar& bar, std::int64_t contentLength, std::int64_t viewportLength, int singleStep) {
        viewport_ = std::max<std::int64_t>(viewportLength, 0);
        maximum_ = std::max<std::int64_t>(contentLength - viewport_, 0);
        offset_ = std::clamp<std::int64_t>(offset_, 0, maximum_);
        syncing_ = true;
        bar.setRange(0, static_cast<int>(std::min(maximum_, maxSteps)));
        bar.setPageStep(static_cast<int>(std::max<std::int64_t>(1, toSteps(viewport_))));
        bar.setSingleStep(static_cast<int>(std::max<std::int64_t>(1, toSteps(singleStep))));
        syncing_ = false;
        syncBar(bar);
    }

    std::int64_t offset() const { return offset_; }
    std::int64_t maximum() const { return maximum_; }

    // Answers whether the offset changed.
    bool setOffset(QScrollBar& bar, std::int64_t offset) {
        offset = std::clamp<std::int64_t>(offset, 0, maximum_);
        const bool changed = offset != offset_;
        offset_ = offset;
        syncBar(bar);
        return changed;
    }

    // The scroll bar moved (valueChanged); answers whether the offset changed.
    bool barMoved(int value) {
        if (syncing_) return false;
        std::int64_t offset = value;
        if (maximum_ > maxSteps)
            offset = static_cast<std::int64_t>(static_cast<long double>(value) * maximum_ / maxSteps);
        offset = std::clamp<std::int64_t>(offset, 0, maximum_);
        if (offset == offset_) return false;
        offset_ = offset;
        return true;
    }

private:
    std::int64_t toSteps(std::int64_t pixels) const {
        if (maximum_ <= maxSteps) return pixels;
        return static_cast<std::int64_t>(static_cast<long double>(pixels) * maxSteps / maximum_);
    }
    void syncBar(QScrollBar& bar) {
        syncing_ = true;
        bar.setValue(static_cast<int>(toSteps(offset_)));
        syncing_ = false;
    }

    std::int64_t viewport_ = 0;
    std::int64_t maximum_ = 0;
    std::int64_t offset_ = 0;
    bool syncing_ = false;
};

} // namespace kx
