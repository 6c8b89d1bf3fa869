/*
 * Keeps one process-wide set of menu commands together with the window they belong to. The action
 * setters do not check which window calls them, so callers must see to it that keyWindow names the
 * publisher; unregister() relies on that.
 */
#include "document/DiskWindowActionBridge.h"

namespace kx {

DiskWindowActionBridge& DiskWindowActionBridge::shared() {
    // No destructor runs at exit, so code running during static destruction can still use it.
    static auto* bridge = new DiskWindowActionBridge();  // lives until the process ends
    return *bridge;
}

void DiskWindowActionBridge::setKeyWindow(const std::shared_ptr<const void>& window) {
    keyWindow.set(WindowReference{window});
}

void DiskWindowActionBridge::setDiskWriteActions(std::optional<DiskWriteActions> actions) {
    store(diskWriteActions, std::move(actions));
}

void DiskWindowActionBridge::setHexSearchActions(std::optional<HexSearchActions> actions) {
    store(hexSearchActions, std::move(actions));
}

void DiskWindowActionBridge::setHexEditorActions(std::optional<HexEditorActions> actions) {
    store(hexEditorActions, std::move(actions));
}

void DiskWindowActionBridge::setDisassembleActions(std::optional<DisassembleActions> actions) {
    store(disassembleActions, std::move(actions));
}

void DiskWindowActionBridge::unregister(const std::shared_ptr<const void>& window) {
    const auto current = keyWindow.get().lock();
    // A window other than the key one must not wipe the key window's commands when it closes.
    if (!current || !window || current != window) return;
    keyWindow.set(WindowReference{});
    setDiskWriteActions(std::nullopt);
    setHexSearchActions(std::nullopt);
    setHexEditorActions(std::nullopt);
    setDisassembleActions(std::nullopt);
}

} // namespace kx
