#pragma once

#include "hexlayout/DisplayOptions.h"
#include "foundation/Bytes.h"
#include "foundation/Observable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kx {

enum class CaretSide { before, after };

struct CaretPosition {
    std::int64_t byte = 0;
    CaretSide side = CaretSide::before;
    bool operator==(const CaretPosition&) const = default;
};

enum class SelectionPane { hex, text };

// Both ends are selected; anchor may lie after current.
struct ByteSelection {
    std::int64_t anchor = 0;
    std::int64_t current = 0;
    std::int64_t low() const { return anchor < current ? anchor : current; }
    std::int64_t high() const { return anchor < current ? current : anchor; }
    bool contains(std::int64_t offset) const { return offset >= low() && offset <= high(); }
    bool operator==(const ByteSelection&) const = default;
};

struct PinnedStruct {
    std::string id;  // a UUID text, unique per pin
    std::int64_t offset = 0;
    std::string structName;
    std::int64_t colorIndex = 0;
    bool operator==(const PinnedStruct&) const = default;
};

struct BitmapApplyUndo {
    std::int64_t offset = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool operator==(const BitmapApplyUndo&) const = default;
};

// Colour components in 0 ... 1.
struct RGBAColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const RGBAColor&) const = default;
};

// Pin colour for any index, wrapping modulo the eight-colour palette
// (-1 is the last colour); translucent so the bytes stay readable.
RGBAColor pinnedStructColor(std::int64_t index);

// Start offsets of the windows at 0, n, 2n, ... (n the pattern length) whose
// bytes equal the pattern; at most maxCount of them, ascending.
std::set<std::int64_t> findAlignedMatches(ByteView pattern, ByteView bytes,
                                          std::size_t maxCount = SIZE_MAX);

// The view state of one hex editor, held in memory only. Main thread only.
// Offsets index the buffer that the owning view shows.
class HexViewSettings {
public:
    Observable<bool> isLocked{true};
    Observable<DisplayMode> displayMode{DisplayMode::hex};
    Observable<ByteGrouping> byteGrouping{ByteGrouping::byte};
    Observable<Endianness> endianness{Endianness::little};
    Observable<TextEncodingMode> textEncoding{TextEncodingMode::ascii};
    Observable<RowWidthOption> rowWidthOption{RowWidthOption::automatic};
    Observable<PixelFormat> bitmapPixelFormat{PixelFormat::bit8};
    Observable<BitmapPalette> bitmapPalette{BitmapPalette::grayscale};
    Observable<ColorChannelOrder> bitmapColorOrder{ColorChannelOrder::bgr};
    Observable<std::int64_t> bitmapWidth{0};
    Observable<std::int64_t> bitmapHeight{0};
    // NaN never equals itself, so storing NaN always notifies.
    Observable<double> bitmapZoom{1.0};
    Observable<std::optional<std::int64_t>> bitmapClickedOffset;
    Observable<bool> bitmapRowAlignment{false};
    Observable<bool> bitmapFlipVertical{false};
    Observable<std::int64_t> bitmapBaseLineRow{0};
    Observable<std::optional<std::int64_t>> bitmapLidLineRow;
    Observable<std::optional<BitmapApplyUndo>> bitmapApplyUndo;
    Observable<std::optional<std::string>> structureSelectedName;
    Observable<std::vector<PinnedStruct>> pinnedStructs;
    Observable<std::optional<ByteSelection>> selection;
    Observable<SelectionPane> selectionPane{SelectionPane::hex};
    Observable<std::optional<CaretPosition>> caret;
    // The group pattern of a double click. Groups equal to it are found when
    // they are drawn (isGroupHighlighted), so a click never scans the file.
    Observable<std::optional<Bytes>> highlightPattern;
    // Extra highlighted group starts set by callers; selecting a group does
    // not fill it.
    Observable<std::set<std::int64_t>> highlightedGroupOffsets;

    // Sets selection, then selectionPane (two changes); the caret stays.
    void select(std::int64_t anchor, std::int64_t current, SelectionPane pane);

    // Selects [start, end) in the hex pane, puts the caret after its last
    // byte and highlights the aligned repetitions of its bytes. bytes hold
    // the file from bytesStart on. Does nothing when the range is empty or
    // does not lie inside bytes.
    void selectAndHighlightMatches(std::int64_t start, std::int64_t end, ByteView bytes, std::int64_t bytesStart = 0);

    // Whether the group starting at groupStart is drawn as a repetition of the
    // highlighted pattern: it is listed in highlightedGroupOffsets, or it
    // starts at a multiple of the pattern's length and its bytes equal it.
    // Constant work per group.
    // bytes hold the file from bytesStart on (the rows being drawn).
    bool isGroupHighlighted(std::int64_t groupStart, ByteView bytes, std::int64_t bytesStart = 0) const;

    // Clears the group highlight (pattern and offsets).
    void clearHighlight();
};

} // namespace kx
