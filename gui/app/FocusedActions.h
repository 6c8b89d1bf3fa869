#pragma once

#include "hexlayout/DisplayOptions.h"
#include "document/HexEditorActions.h"
#include "document/HexSearchState.h"

#include <functional>
#include <optional>

namespace kx {

// A two-way binding into a window's view settings.
template <typename T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;
};

// The display pickers of the View menu, bound to the key window's settings.
struct HexDisplayActions {
    Binding<DisplayMode> displayMode;
    Binding<ByteGrouping> byteGrouping;
    Binding<TextEncodingMode> textEncoding;
    Binding<RowWidthOption> rowWidthOption;
    Binding<PixelFormat> bitmapPixelFormat;
    // Modes the window can show now; the others are listed disabled.
    std::function<bool(DisplayMode)> supportsMode;
};

// The editing commands a file window offers beside Copy and Paste.
struct FileEditActions {
    // Absent where the bytes cannot be resized.
    std::function<void()> cut;
    std::function<void()> selectAll;
    // Find Next and Find Previous with the search bar's query.
    std::function<void(HexSearchDirection)> findAgain;
    std::function<bool()> isLocked;
    std::function<void()> toggleLock;
};

// What a window hands to the menu commands while it is the active window.
// A window that publishes nothing leaves the commands in their no-actions
// state.
class FocusedActionsSource {
public:
    virtual ~FocusedActionsSource() = default;
    virtual std::optional<HexEditorActions> focusedHexEditorActions() { return std::nullopt; }
    virtual std::optional<HexDisplayActions> focusedHexDisplayActions() { return std::nullopt; }
    virtual std::optional<HexSearchActions> focusedHexSearchActions() { return std::nullopt; }
    virtual std::optional<FileEditActions> focusedFileEditActions() { return std::nullopt; }
    // Opens the window's own go-to panel; nothing when it has none.
    virtual std::optional<std::function<void()>> focusedGoTo() { return std::nullopt; }
};

} // namespace kx
