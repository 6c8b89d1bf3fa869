#pragma once

#include "document/HexSearchState.h"
#include "hexlayout/HexViewSettings.h"
#include "pasteboard/Pasteboard.h"
#include "filewindow/BitmapGeometry.h"
#include "filewindow/BitmapLayout.h"
#include "filewindow/BitmapRenderQueue.h"
#include "filewindow/FileWindowDocument.h"
#include "filewindow/StructDefinitionStore.h"
#include "foundation/Observable.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kx {

// The state and actions of an ordinary file's window, without its widgets:
// bitmap size and guide lines, the offset and mode bindings, edits, copy and
// paste, the find bar's wiring and the deletion of a structure definition.
// The window's view wraps it. Main thread only.
class FileWindowModel {
public:
    FileWindowModel(FileWindowDocument& document, Pasteboard& pasteboard, std::shared_ptr<StructDefinitionStore> store,
                    HexSearchState& searchState, Executor& executor);

    HexViewSettings settings;
    Observable<std::optional<std::int64_t>> scrollTarget;
    Observable<bool> isShowingDataInspector{false};
    // Raised whenever an offset is moved down to a group boundary.
    Observable<std::int64_t> offsetAutoCorrectFlash{0};
    Observable<bool> isEditingStruct{false};
    Observable<std::string> structureEditorText;
    Observable<std::optional<std::string>> pendingDeleteStructName;

    StructDefinitionStore& structureStore() { return *store_; }

    // Bytes from the caret to the end: the run the bitmap shows.
    std::int64_t bytesFromCaret() const;
    BitmapSize effectiveBitmapDimensions();
    // Bits of one bitmap row of the width in the current format, padding
    // included; bit-packed rows need not end on a byte.
    std::int64_t bitmapRowBits(std::int64_t width) const;
    std::int64_t offsetStep() const;

    // Binding setters of the control row and the display menus.
    void setOffset(std::int64_t value);
    enum class ModeChange { applied, chooseComparisonFile };
    // Switching to diff before any comparison changes nothing and asks the
    // caller to choose a file first (and then set the mode itself).
    ModeChange setDisplayMode(DisplayMode mode, bool hasComparison);
    void setByteGrouping(ByteGrouping grouping);
    void setPixelFormat(PixelFormat format);
    void setBitmapWidth(std::int64_t width);
    void setBitmapHeight(std::int64_t height);

    // The focused Copy and Paste states; ask again when PasteboardActivity's
    // generation or the settings change.
    bool canCopy();
    bool canPaste();

    void applyEdit(std::int64_t lower, std::int64_t upper, ByteView bytes);
    void moveCaretAfterEdit(std::int64_t lower, std::int64_t insertedCount);
    void copySelection();
    void pasteFromPasteboard();

    // Bytes holding the pixels of the rows between the guide lines (copy);
    // nothing outside bitmap mode or when no row lies between them.
    std::optional<ByteRange> bitmapGuideRange();
    // Bytes that lie wholly inside those rows: a paste writes only these, so
    // pixels outside the band sharing a byte with it never change.
    std::optional<ByteRange> bitmapGuidePasteRange();
    void pasteIntoBitmapGuideRange(ByteRange range, ByteView bytes);
    // Renders the guide rows in the background and hands the picture to
    // done on the main thread; false when there is nothing to render.
    bool renderBitmapGuideImage(BitmapRenderQueue::Done done);

    void toggleSearch();
    void runSearch(HexSearchDirection direction, ByteStoreSnapshot bytes);
    void showSearchMatch();
    void followSelectionPane(SelectionPane pane);

    // Removes the pending definition and its pins; answers the store's
    // error text when the file could not be written (the removal stands).
    std::optional<std::string> deletePendingStruct();

    bool hasBitmapGuideLines() const;
    void applyBitmapGuideLines();
    void resetBitmapGuideLines();
    static std::string bitmapZoomText(double zoom);
    BitmapLayout& bitmapLayout() { return bitmapLayout_; }

private:
    std::int64_t caretByte() const;
    void setCaret(std::int64_t byte, CaretSide side);
    struct GuideRows {
        std::int64_t width, lower, upper;
    };
    std::optional<GuideRows> guideRows();
    std::optional<ByteRange> guideBytes(bool wholeBytesOnly);
    void clearHighlightAfterEdit();

    FileWindowDocument& document_;
    Pasteboard& pasteboard_;
    std::shared_ptr<StructDefinitionStore> store_;
    HexSearchState& searchState_;
    BitmapRenderQueue guideImageQueue_;
    BitmapLayout bitmapLayout_;
};

} // namespace kx
