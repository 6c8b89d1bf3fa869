#pragma once

#include "document/HexEditorActions.h"
#include "document/HexSearchState.h"
#include "foundation/Observable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kx {

struct DiskWriteActions {
    bool canWriteDeviceToImage = false;
    bool canSaveImageCopy = false;
    std::function<void()> writeDeviceToImage;
};

struct DisassembleActions {
    bool canDisassemble = false;
    std::function<void()> disassemble;
    bool canPatch = false;
    std::function<void()> patch;
    bool canName = false;
    std::function<void()> name;
    bool canShowCallGraph = false;
    std::function<void()> showCallGraph;
    bool searchesCode = false;
    bool canSearch = false;
    std::function<void()> search;
    bool canGoTo = false;
    std::function<void()> goTo;
};

// A window held without keeping it alive. A window is named by any object
// whose lifetime is the window's (the GUI keeps one token per window).
struct WindowReference {
    std::weak_ptr<const void> window;
    std::shared_ptr<const void> lock() const { return window.lock(); }
    // Same object, or both gone.
    bool operator==(const WindowReference& other) const {
        if (window.expired() && other.window.expired()) return true;
        return !window.owner_before(other.window) && !other.window.owner_before(window);
    }
};

// A record that cannot be compared: every store counts as a change.
template <typename T>
struct PublishedRecord {
    std::optional<T> value;
    std::uint64_t serial = 0;
    bool operator==(const PublishedRecord& other) const { return serial == other.serial; }
};

// Where a disk window leaves its commands for the menus: written only by the
// key disk window, kept while other windows are in front, emptied when that
// window closes. Main thread only.
class DiskWindowActionBridge {
public:
    static DiskWindowActionBridge& shared();

    Observable<WindowReference> keyWindow;
    Observable<PublishedRecord<DiskWriteActions>> diskWriteActions;
    Observable<PublishedRecord<HexSearchActions>> hexSearchActions;
    Observable<PublishedRecord<HexEditorActions>> hexEditorActions;
    Observable<PublishedRecord<DisassembleActions>> disassembleActions;

    // Notifies only when the window differs from the stored one.
    void setKeyWindow(const std::shared_ptr<const void>& window);
    // Each store notifies, also of an identical record.
    void setDiskWriteActions(std::optional<DiskWriteActions> actions);
    void setHexSearchActions(std::optional<HexSearchActions> actions);
    void setHexEditorActions(std::optional<HexEditorActions> actions);
    void setDisassembleActions(std::optional<DisassembleActions> actions);

    // Empties every field when the window is the one that published last.
    void unregister(const std::shared_ptr<const void>& window);

private:
    template <typename T>
    void store(Observable<PublishedRecord<T>>& field, std::optional<T> value) {
        field.set(PublishedRecord<T>{std::move(value), ++serial_});
    }
    std::uint64_t serial_ = 0;
};

} // namespace kx
