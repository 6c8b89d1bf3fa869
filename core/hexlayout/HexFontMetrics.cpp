/*
 * Derives the hex view's row metrics from font measures and keeps one result for the whole
 * process. installMeasurer() stores a function under a lock; the first shared() call copies it,
 * runs it and fixes the metrics.
 */
#include "hexlayout/HexFontMetrics.h"

#include <cmath>
#include <mutex>

namespace kx {

namespace {

std::mutex& measurerLock() {
    static std::mutex lock;
    return lock;
}

std::function<FontMeasures()>& installedMeasurer() {
    static std::function<FontMeasures()> measurer;
    return measurer;
}

} // namespace

HexFontMetrics HexFontMetrics::fromMeasures(const FontMeasures& m) {
    HexFontMetrics metrics;
    metrics.characterWidth = m.zeroWidth;
    // A negative descender adds to the height: 11.4 + 2.9 + 0 = 14.3 becomes 15.
    metrics.lineHeight = std::ceil(m.ascender - m.descender + m.leading);
    metrics.rowHeight = metrics.lineHeight + 0;
    return metrics;
}

void HexFontMetrics::installMeasurer(std::function<FontMeasures()> measurer) {
    std::lock_guard guard(measurerLock());
    // The first non-empty function stays; an empty one leaves the place free for a later call.
    if (!installedMeasurer()) installedMeasurer() = std::move(measurer);
}

const HexFontMetrics& HexFontMetrics::shared() {
    static const HexFontMetrics metrics = [] {
        std::function<FontMeasures()> measurer;
        {
            // The lock covers just the copy, so the measurer runs without holding it.
            std::lock_guard guard(measurerLock());
            measurer = installedMeasurer();
        }
        if (measurer) return fromMeasures(measurer());
        return fromMeasures(FontMeasures{7.2246, 11.4, -2.9, 0});
    }();
    return metrics;
}

} // namespace kx
