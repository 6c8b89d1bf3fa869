#pragma once

#include <functional>

namespace kx {

// What the platform measures of the hex view's monospaced font (12 points,
// regular weight).
struct FontMeasures {
    double zeroWidth = 0;  // advance of the text "0"
    double ascender = 0;
    double descender = 0;  // negative below the baseline
    double leading = 0;
};

// The measures every hex row rests on. The GUI installs its measuring
// function once at start-up; without one, measures typical of a 12-point
// monospaced font are used (tests and tools).
struct HexFontMetrics {
    double characterWidth = 0;  // unrounded
    double lineHeight = 0;      // ascender - descender + leading, rounded up
    double rowHeight = 0;       // lineHeight; rows have no extra spacing

    static HexFontMetrics fromMeasures(const FontMeasures& measures);

    // Measured once, on first use, and kept for the life of the process.
    static const HexFontMetrics& shared();
    // Must be called before the first shared(); later calls are ignored.
    static void installMeasurer(std::function<FontMeasures()> measurer);
};

} // namespace kx
