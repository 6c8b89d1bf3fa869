#include "session/DiskSession.h"

#include <algorithm>

namespace kx {

void DiskSession::addPendingEdit(std::uint64_t offset, Bytes newBytes, std::string fieldDescription) {
    auto edits = pendingEdits.get();
    std::erase_if(edits, [offset](const PendingEdit& edit) { return edit.offset == offset; });
    edits.push_back({offset, std::move(newBytes), std::move(fieldDescription)});
    pendingEdits.set(std::move(edits));
}

void DiskSession::discardPendingEdits() {
    pendingEdits.set({});
    apfsExtraChecksumBlocks.set({});
}

// Writing is not there yet: refuse, keeping every staged edit.
void DiskSession::applyPendingEdits(std::function<void(bool)> completion) {
    if (isApplyingEdits.get()) return;
    lastApplyEditsError.set(env_.localizer.text("disk_write_not_writable"));
    if (completion) completion(false);
}

} // namespace kx
