/*
 * Implements the selection and highlight state of a hex editor, along with pin colours and a
 * search for aligned matches. Selecting a group stores its bytes as a pattern;
 * isGroupHighlighted() later compares each group being drawn with it, so no list of matches has to
 * be built. Offsets are positions in the file, and bytesStart converts them to indexes into the
 * bytes passed in.
 */
#include "hexlayout/HexViewSettings.h"

#include "foundation/CheckedMath.h"

#include <algorithm>
#include <cstring>

namespace kx {

namespace {

constexpr double kPinAlpha = 0.3;

// yellow, green, blue, orange, purple, pink, teal, indigo
const std::array<RGBAColor, 8>& pinPalette() {
    static const std::array<RGBAColor, 8> palette = [] {
        std::array<RGBAColor, 8> colors{{
            {1.00, 0.80, 0.00, 1},
            {0.20, 0.78, 0.35, 1},
            {0.00, 0.48, 1.00, 1},
            {1.00, 0.58, 0.00, 1},
            {0.69, 0.32, 0.87, 1},
            {1.00, 0.18, 0.33, 1},
            {0.19, 0.69, 0.78, 1},
            {0.35, 0.34, 0.84, 1},
        }};
        // Replaces the alpha of 1 in the table, so the eight colours share one translucency.
        for (auto& c : colors) c.alpha = kPinAlpha;
        return colors;
    }();
    return palette;
}

// The caller has to make sure that start + pattern.size() lies within bytes, as nothing is checked
// here.
bool windowEquals(ByteView pattern, ByteView bytes, std::size_t start) {
    return std::memcmp(bytes.data() + start, pattern.data(), pattern.size()) == 0;
}

} // namespace

RGBAColor pinnedStructColor(std::int64_t index) {
    // The remainder of a negative index is negative in C++, hence the added 8: -1 gives 7, and 8
    // gives 0.
    auto slot = ((index % 8) + 8) % 8;
    return pinPalette()[static_cast<std::size_t>(slot)];
}

std::set<std::int64_t> findAlignedMatches(ByteView pattern, ByteView bytes, std::size_t maxCount) {
    std::set<std::int64_t> result;
    const auto n = pattern.size();
    // An empty pattern would make the step 0 and the loop endless.
    if (n == 0) return result;
    // Windows don't overlap and a short tail is skipped: a pattern of 4 in 10 bytes is compared at
    // 0 and 4.
    for (std::size_t start = 0; start + n <= bytes.size() && result.size() < maxCount; start += n) {
        if (windowEquals(pattern, bytes, start)) result.insert(result.end(), static_cast<std::int64_t>(start));
    }
    return result;
}

void HexViewSettings::select(std::int64_t anchor, std::int64_t current, SelectionPane pane) {
    selection.set(ByteSelection{anchor, current});
    selectionPane.set(pane);
}

void HexViewSettings::selectAndHighlightMatches(std::int64_t start, std::int64_t end, ByteView bytes,
                                                 std::int64_t bytesStart) {
    // The first two tests keep both differences from being negative before they are used as
    // position and length.
    if (start < bytesStart || end <= start || !rangeFits(start - bytesStart, end - start, bytes.size())) return;
    // The end is exclusive here but inclusive in ByteSelection, so [4, 8) is stored as 4 and 7.
    selection.set(ByteSelection{start, end - 1});
    selectionPane.set(SelectionPane::hex);
    caret.set(CaretPosition{end - 1, CaretSide::after});
    auto first = bytes.begin() + (start - bytesStart);
    // The pattern is a copy, so it doesn't depend on the caller's view staying alive.
    highlightPattern.set(Bytes(first, first + (end - start)));
    highlightedGroupOffsets.set({});
}

bool HexViewSettings::isGroupHighlighted(std::int64_t groupStart, ByteView bytes, std::int64_t bytesStart) const {
    if (groupStart < 0) return false;
    if (highlightedGroupOffsets.get().count(groupStart)) return true;
    const auto& pattern = highlightPattern.get();
    if (!pattern || pattern->empty()) return false;
    const auto n = static_cast<std::int64_t>(pattern->size());
    // Alignment is measured from the file's start, not from bytesStart, so scrolling doesn't
    // change which groups match. With a pattern of 4 bytes, a group at 6 is rejected. The range
    // test has to precede the comparison.
    if (groupStart % n != 0 || !rangeFits(groupStart - bytesStart, n, bytes.size())) return false;
    return windowEquals(*pattern, bytes, static_cast<std::size_t>(groupStart - bytesStart));
}

void HexViewSettings::clearHighlight() {
    if (highlightPattern.get()) highlightPattern.set(std::nullopt);
    // Offsets added by callers go as well, since they highlight groups even without a pattern.
    highlightedGroupOffsets.set({});
}

} // namespace kx
