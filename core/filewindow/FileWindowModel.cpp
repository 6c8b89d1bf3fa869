/*
 * Drives a file window's caret, selection, copy, paste, bitmap band and search without any
 * widgets. Shared state sits in settings: the caret is where the bitmap and a search start, and
 * the base and lid rows mark a band of the bitmap counted from it. A paste goes through applyEdit,
 * or through pasteIntoBitmapGuideRange in bitmap mode; both change the document, mark it edited,
 * then move the caret and drop the selection and the highlight. Work that needs the old caret has
 * to run before the caret moves, because the bitmap layout asks for the bytes after it.
 */
#include "filewindow/FileWindowModel.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace kx {
// settings is declared before bitmapLayout_, so it exists when the layout is built. The lambda
// holds this, so the layout gets the caret's current distance from the end when it calls, and the
// model has to stay at one address.
FileWindowModel::FileWindowModel(FileWindowDocument& document, Pasteboard& pasteboard,
                                 std::shared_ptr<StructDefinitionStore> store, HexSearchState& searchState,
                                 Executor& executor)
    : document_(document), pasteboard_(pasteboard), store_(std::move(store)), searchState_(searchState),
      guideImageQueue_(executor), bitmapLayout_(settings, [this] { return bytesFromCaret(); }) {}

// No caret counts as byte 0, so the bitmap, a search and the offset arithmetic then start at the
// beginning of the file.
std::int64_t FileWindowModel::caretByte() const {
    const auto& caret = settings.caret.get();
    return caret ? caret->byte : 0;
}

void FileWindowModel::setCaret(std::int64_t byte, CaretSide side) { settings.caret.set(CaretPosition{byte, side}); }

// The lower bound of 0 covers a caret that lies past the end of a document that has shrunk.
std::int64_t FileWindowModel::bytesFromCaret() const { return std::max<std::int64_t>(0, document_.byteCount() - caretByte()); }

BitmapSize FileWindowModel::effectiveBitmapDimensions() { return bitmapLayout_.dimensions(); }

std::int64_t FileWindowModel::bitmapRowBits(std::int64_t width) const { return bitmapLayout_.rowBits(width); }

// Matches the alignment in setOffset: with 4-byte groups a step from 8 lands on 12, which needs no
// correction.
std::int64_t FileWindowModel::offsetStep() const {
    return settings.displayMode.get() == DisplayMode::hex ? bytesPerGroup(settings.byteGrouping.get()) : 1;
}

void FileWindowModel::setOffset(std::int64_t value) {
    const std::int64_t old = caretByte();
    const std::int64_t count = document_.byteCount();
    // The last valid offset is count - 1. A document of zero or one byte gets 0, which also keeps
    // an upper bound of -1 away from std::clamp.
    std::int64_t target = count <= 1 ? 0 : std::clamp<std::int64_t>(value, 0, count - 1);
    if (settings.displayMode.get() == DisplayMode::hex && settings.byteGrouping.get() != ByteGrouping::byte) {
        std::int64_t group = bytesPerGroup(settings.byteGrouping.get());
        // Rounds down to the start of the group: with 4-byte groups an offset of 10 becomes 8. The
        // flash is a counter, so a second correction in a row still gives a new value.
        std::int64_t aligned = target - target % group;
        if (aligned != target) {
            offsetAutoCorrectFlash.set(offsetAutoCorrectFlash.get() + 1);
            target = aligned;
        }
    }
    // A base line that is already placed is left alone. This runs before setCaret because the
    // dimensions are worked out for the old caret.
    if (settings.bitmapBaseLineRow.get() == 0 && target < old) {
        // Moving back by whole rows keeps the old start visible as a base line.
        auto [width, height] = effectiveBitmapDimensions();
        std::int64_t rowBits = bitmapRowBits(width);
        // Widened to 128 bits because a byte distance times 8 may not fit in 64.
        __int128 backBits = static_cast<__int128>(old - target) * 8;
        // With 800-bit rows, going back from byte 1000 to 750 is 2000 bits, so the line goes to
        // row 2. A distance longer than the picture is capped at its height.
        if (rowBits < backBits) {
            auto rows = static_cast<std::int64_t>(std::min<__int128>(backBits / rowBits, height));
            settings.bitmapBaseLineRow.set(rows);
        }
    }
    scrollTarget.set(target);
    settings.selection.set(std::nullopt);
    setCaret(target, CaretSide::before);
}

FileWindowModel::ModeChange FileWindowModel::setDisplayMode(DisplayMode mode, bool hasComparison) {
    if (mode == DisplayMode::diff && !hasComparison) return ModeChange::chooseComparisonFile;
    settings.displayMode.set(mode);
    return ModeChange::applied;
}

// Moves the caret down to the start of its group in every display mode, whereas setOffset aligns
// in hex mode alone. With 4-byte groups a caret at 7 goes to 4 and keeps its side; one already on
// a boundary stays, and so does the selection.
void FileWindowModel::setByteGrouping(ByteGrouping grouping) {
    settings.byteGrouping.set(grouping);
    const auto caret = settings.caret.get();
    if (grouping == ByteGrouping::byte || !caret) return;
    std::int64_t group = bytesPerGroup(grouping);
    std::int64_t aligned = caret->byte - caret->byte % group;
    if (aligned == caret->byte) return;
    settings.selection.set(std::nullopt);
    setCaret(aligned, caret->side);
    scrollTarget.set(aligned);
    offsetAutoCorrectFlash.set(offsetAutoCorrectFlash.get() + 1);
}

void FileWindowModel::setPixelFormat(PixelFormat format) { bitmapLayout_.setPixelFormat(format); }

void FileWindowModel::setBitmapWidth(std::int64_t value) { bitmapLayout_.setWidth(value); }

void FileWindowModel::setBitmapHeight(std::int64_t value) { bitmapLayout_.setHeight(value); }

// Makes the same split as copySelection: the band between the guide lines in bitmap mode, the
// selection in the others.
bool FileWindowModel::canCopy() {
    if (settings.displayMode.get() == DisplayMode::bitmap) return bitmapGuideRange().has_value();
    return settings.selection.get().has_value();
}

bool FileWindowModel::canPaste() {
    if (settings.isLocked.get() || !pasteboardHasBytes(pasteboard_)) return false;
    // The comparison would go stale behind a paste it does not show.
    if (settings.displayMode.get() == DisplayMode::diff) return false;
    // Asks for the whole-byte range, so a band that covers no complete byte can be copied but not
    // pasted into.
    if (settings.displayMode.get() == DisplayMode::bitmap) return bitmapGuidePasteRange().has_value();
    return true;
}

// The highlighted offsets describe the bytes before the edit and would mark the wrong places after
// an insertion or deletion.
void FileWindowModel::clearHighlightAfterEdit() {
    if (settings.highlightPattern.get()) settings.highlightPattern.set(std::nullopt);
    settings.highlightedGroupOffsets.set({});
}

void FileWindowModel::applyEdit(std::int64_t lower, std::int64_t upper, ByteView bytes) {
    if (settings.isLocked.get()) return;
    const std::int64_t count = document_.byteCount();
    // Bounds outside the document are cut, not refused: with 10 bytes, 8 to 20 becomes 8 to 10. An
    // upper bound below lower is raised to it, which turns the edit into an insertion.
    lower = std::clamp<std::int64_t>(lower, 0, count);
    upper = std::clamp<std::int64_t>(upper, lower, count);
    document_.replaceBytes(lower, upper, bytes);
    document_.markEdited();
    // Has to follow replaceBytes, since it limits the caret by the new byte count.
    moveCaretAfterEdit(lower, static_cast<std::int64_t>(bytes.size()));
    clearHighlightAfterEdit();
}

void FileWindowModel::moveCaretAfterEdit(std::int64_t lower, std::int64_t insertedCount) {
    const std::int64_t last = std::max<std::int64_t>(document_.byteCount() - 1, 0);
    settings.selection.set(std::nullopt);
    // Inserting 3 bytes at 4 leaves the caret after byte 6, so the next paste continues at 7. A
    // plain deletion puts it before the byte that moved up to lower, or before the last byte when
    // the tail is gone; an emptied document gives 0.
    if (insertedCount >= 1) setCaret(std::min(last, lower + insertedCount - 1), CaretSide::after);
    else setCaret(std::min(last, lower), CaretSide::before);
}

void FileWindowModel::copySelection() {
    std::optional<ByteRange> range;
    if (settings.displayMode.get() == DisplayMode::bitmap) {
        range = bitmapGuideRange();
    } else if (const auto& selection = settings.selection.get()) {
        // high() is the last selected byte while the range's upper bound is exclusive, hence the +
        // 1. Clamping cuts a selection that reaches past the end.
        std::int64_t count = document_.byteCount();
        range = ByteRange{std::clamp<std::int64_t>(selection->low(), 0, count),
                          std::clamp<std::int64_t>(selection->high() + 1, 0, count)};
    }
    if (!range) return;
    Bytes bytes(static_cast<std::size_t>(std::max<std::int64_t>(range->length(), 0)));
    // Cut to the length that read reports, so a short read puts no filler bytes on the pasteboard.
    bytes.resize(document_.bytes()->read(range->lower, bytes));
    copyBytesToPasteboard(pasteboard_, bytes);
}

void FileWindowModel::pasteFromPasteboard() {
    if (settings.isLocked.get() || settings.displayMode.get() == DisplayMode::diff) return;
    auto bytes = readPasteboardBytes(pasteboard_);
    if (!bytes) return;
    if (settings.displayMode.get() == DisplayMode::bitmap) {
        if (auto range = bitmapGuidePasteRange()) pasteIntoBitmapGuideRange(*range, *bytes);
        return;
    }
    std::int64_t lower, upper;
    const auto& selection = settings.selection.get();
    const auto& caret = settings.caret.get();
    // Selected bytes 2 to 4 are replaced as [2, 5). A caret before byte 5 inserts at 5, one after
    // it at 6, and with neither the bytes are appended.
    if (selection) {
        lower = selection->low();
        upper = selection->high() + 1;
    } else if (caret) {
        lower = upper = caret->side == CaretSide::before ? caret->byte : caret->byte + 1;
    } else {
        lower = upper = document_.byteCount();
    }
    applyEdit(lower, upper, *bytes);
}

std::optional<FileWindowModel::GuideRows> FileWindowModel::guideRows() {
    if (settings.displayMode.get() != DisplayMode::bitmap) return std::nullopt;
    auto [width, height] = effectiveBitmapDimensions();
    if (width <= 0 || height <= 0) return std::nullopt;
    const auto& lid = settings.bitmapLidLineRow.get();
    // Both lines are held inside the picture: at height 100 a lid at 140 counts as 100, and a base
    // line past the lid is pulled up to it, which leaves an empty band. Without a lid the band
    // runs to the bottom.
    std::int64_t upper = lid ? std::min(height, *lid) : height;
    std::int64_t lower = std::max<std::int64_t>(0, std::min(upper, settings.bitmapBaseLineRow.get()));
    return GuideRows{width, lower, upper};
}

// The band's rows in bits, turned into bytes: rounded outwards for the bytes
// holding its pixels, inwards for the bytes lying wholly inside it.
std::optional<ByteRange> FileWindowModel::guideBytes(bool wholeBytesOnly) {
    auto rows = guideRows();
    if (!rows) return std::nullopt;
    const std::int64_t rowBits = bitmapRowBits(rows->width);
    const std::int64_t start = caretByte();
    const std::int64_t count = document_.byteCount();
    auto at = [&](std::int64_t row, bool roundUp) {
        std::int64_t offset = BitmapLayout::rowsToBytes(row, rowBits, roundUp);
        // Compares the offset with the room left after the caret before adding, so a huge offset
        // cannot overflow the sum. Anything past the end becomes count.
        return std::min(offset > count - start ? count : start + offset, count);
    };
    // With 12-bit rows, the caret at 0 and rows 1 to 3, the band is bits 12 to 36: a copy takes
    // bytes [1, 5), a paste [2, 4).
    std::int64_t lower = at(rows->lower, wholeBytesOnly);
    std::int64_t upper = at(rows->upper, !wholeBytesOnly);
    // Rounding inwards can push lower past upper when the band lies inside one byte: bits 2 to 4
    // give 1 and 0.
    if (lower >= upper) return std::nullopt;
    return ByteRange{lower, upper};
}

std::optional<ByteRange> FileWindowModel::bitmapGuideRange() { return guideBytes(false); }

std::optional<ByteRange> FileWindowModel::bitmapGuidePasteRange() { return guideBytes(true); }

void FileWindowModel::pasteIntoBitmapGuideRange(ByteRange range, ByteView bytes) {
    if (settings.isLocked.get()) return;
    const std::int64_t count = document_.byteCount();
    // Overwrites in place, so the document keeps its length. A 6-byte band given 4 bytes changes
    // its first 4; given 9 it takes the first 6 and drops the rest.
    std::int64_t n = std::min({range.length(), static_cast<std::int64_t>(bytes.size()), count - range.lower});
    if (n < 1) return;
    document_.replaceBytes(range.lower, range.lower + n, bytes.first(static_cast<std::size_t>(n)));
    document_.markEdited();
    settings.selection.set(std::nullopt);
    setCaret(std::min(std::max<std::int64_t>(count - 1, 0), range.lower + n - 1), CaretSide::after);
    clearHighlightAfterEdit();
}

bool FileWindowModel::renderBitmapGuideImage(BitmapRenderQueue::Done done) {
    auto rows = guideRows();
    if (!rows || rows->upper <= rows->lower) return false;
    // The band is a strip of the picture that starts at the caret, so rows
    // that do not start on a byte are cut where the picture cuts them.
    BitmapPicture picture{rows->width, rows->upper, settings.bitmapPixelFormat.get(), settings.bitmapPalette.get(),
                          settings.bitmapColorOrder.get(), settings.bitmapRowAlignment.get()};
    BitmapRect strip{0, rows->lower, rows->width, rows->upper - rows->lower};
    // The byte source is immutable, so an edit made while the picture renders does not reach it.
    // The picture ends at the band's last row, as nothing below it is drawn.
    guideImageQueue_.request(document_.bytes(), caretByte(), picture, strip, std::move(done));
    return true;
}

void FileWindowModel::toggleSearch() {
    if (settings.displayMode.get() != DisplayMode::hex) return;
    searchState_.show(settings.selectionPane.get() == SelectionPane::hex ? HexSearchMode::number : HexSearchMode::text);
}

void FileWindowModel::runSearch(HexSearchDirection direction, ByteStoreSnapshot bytes) {
    searchState_.search(std::move(bytes), caretByte(), direction, settings.endianness.get(), settings.textEncoding.get());
}

// Sets the caret directly, not through setOffset, so a match inside a group is not rounded down
// and no base line appears. The next runSearch then starts from this match.
void FileWindowModel::showSearchMatch() {
    const auto& range = searchState_.currentRange.get();
    if (!range) return;
    scrollTarget.set(range->lower);
    setCaret(range->lower, CaretSide::before);
}

void FileWindowModel::followSelectionPane(SelectionPane pane) {
    searchState_.switchMode(pane == SelectionPane::hex ? HexSearchMode::number : HexSearchMode::text);
}

std::optional<std::string> FileWindowModel::deletePendingStruct() {
    std::optional<std::string> error;
    if (auto name = pendingDeleteStructName.get()) {
        try {
            store_->remove(*name);
        } catch (const StructStoreFileError& failure) {
            // The store has already dropped the definition in memory when it throws this, so the
            // pins and the selected name are still brought into line below.
            error = failure.what();
        }
        auto pins = settings.pinnedStructs.get();
        std::erase_if(pins, [&](const PinnedStruct& pin) { return pin.structName == *name; });
        settings.pinnedStructs.set(std::move(pins));
        // A selected name that was just removed falls back to the first remaining definition, or
        // to none when the store is empty.
        if (settings.structureSelectedName.get() == *name) {
            const auto& definitions = store_->definitions.get();
            settings.structureSelectedName.set(definitions.empty() ? std::nullopt
                                                                   : std::optional<std::string>(definitions.front().name));
        }
    }
    pendingDeleteStructName.set(std::nullopt);
    return error;
}

bool FileWindowModel::hasBitmapGuideLines() const { return bitmapLayout_.hasGuideLines(); }

void FileWindowModel::applyBitmapGuideLines() {
    bitmapLayout_.applyGuideLines(caretByte(), [this](std::int64_t offset) { setOffset(offset); });
}

void FileWindowModel::resetBitmapGuideLines() {
    bitmapLayout_.resetGuideLines([this](std::int64_t offset) { setOffset(offset); });
}

std::string FileWindowModel::bitmapZoomText(double zoom) {
    std::array<char, 64> buffer{};
    double rounded = std::round(zoom);
    std::to_chars_result result;
    // Whole zooms print without decimals, so 2.0 gives "2x" and 1.5 gives "1.50x". The 1e18 limit
    // keeps the cast within the range of long long.
    if (rounded == zoom && std::fabs(rounded) < 1e18)
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<long long>(rounded));
    else
        result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), zoom, std::chars_format::fixed, 2);
    return std::string(buffer.data(), result.ptr) + "x";
}

} // namespace kx
