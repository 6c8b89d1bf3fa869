/*
 * Turns copy, paste and typing in the hex window into pasteboard bytes and staged edits, and maps
 * a search match onto the window. Pasting and typing meet in stageHexEdit, which checks the range,
 * stages the edit at its absolute offset and then updates the shown bytes and the caret. Selection
 * and caret are window indexes; adding hexWindowBaseOffset gives the source offset.
 */
#include "diskwindow/DiskHexEditing.h"

#include "pasteboard/Pasteboard.h"
#include "foundation/Localizer.h"
#include "hexview/HexContentView.h"
#include "session/DiskSession.h"

#include <algorithm>
#include <cstdio>

namespace kx {
namespace {

std::string hexOffsetText(std::uint64_t offset) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(offset));
    return hex;
}

} // namespace

DiskHexEditing::DiskHexEditing(DiskSession& session, Pasteboard& pasteboard, std::function<void()> refuse,
                               PastEndHandler refusePastEnd)
    : session_(session), pasteboard_(pasteboard), refuse_(std::move(refuse)), refusePastEnd_(std::move(refusePastEnd)) {}

void DiskHexEditing::copyHexSelection() {
    const auto& selection = session_.hexSettings.selection.get();
    if (!selection) return;
    const Bytes& window = session_.hex().hexWindowData.get();
    const auto size = static_cast<std::int64_t>(window.size());
    const std::int64_t first = selection->low();
    // The high end is inclusive, so a selection from 4 to 7 counts 4 bytes.
    const std::int64_t count = selection->high() - first + 1;
    Bytes bytes;
    // A selection reaching outside the window yields no bytes at all rather than a shortened copy.
    if (first >= 0 && count <= size - first) bytes.assign(window.begin() + first, window.begin() + first + count);
    copyBytesToPasteboard(pasteboard_, bytes);
}

void DiskHexEditing::pasteBytes() {
    const auto bytes = readPasteboardBytes(pasteboard_);
    if (!bytes) return;
    const auto& settings = session_.hexSettings;
    if (const auto& selection = settings.selection.get()) {
        // The added 1 turns the inclusive end into an exclusive one. A shorter paste changes only
        // the first selected bytes; a longer one is refused.
        stageHexEdit(selection->low(), selection->high() + 1, *bytes);
        return;
    }
    const auto& caret = settings.caret.get();
    if (!caret) return;
    const auto size = static_cast<std::int64_t>(session_.hex().hexWindowData.get().size());
    // A caret after byte 9 pastes from byte 10. After the window's last byte, start equals size
    // and stageHexEdit refuses it.
    const std::int64_t start = caret->byte + (caret->side == CaretSide::after ? 1 : 0);
    stageHexEdit(start, std::max(start, size), *bytes);
}

bool DiskHexEditing::stageHexEdit(std::int64_t start, std::int64_t end, const Bytes& bytes) {
    const auto length = static_cast<std::int64_t>(bytes.size());
    const Bytes& window = session_.hex().hexWindowData.get();
    const auto size = static_cast<std::int64_t>(window.size());
    // Bytes are overwritten, never inserted, so the range must hold them all.
    if (!session_.isEditingEnabled() || bytes.empty() || start < 0 || start >= size || end - start < length) {
        if (refuse_) refuse_();
        return false;
    }
    const auto offset = static_cast<std::uint64_t>(session_.hex().hexWindowBaseOffset.get() + start);
    // The window may end before the source does (typed text over its last
    // bytes); the source's end is where the bytes must stop.
    const auto& open = session_.source.get();
    // Without an open source, the end of the window serves as the limit.
    const std::uint64_t total = open ? open->totalByteCount() : offset + static_cast<std::uint64_t>(size - start);
    // Comparing with the remaining room avoids an overflowing sum, and the first test keeps the
    // unsigned subtraction from wrapping.
    if (offset > total || static_cast<std::uint64_t>(length) > total - offset) {
        if (refusePastEnd_)
            refusePastEnd_(localizedFormat("disk_hex_edit_past_end_format",
                                           {std::to_string(length), hexOffsetText(offset), hexOffsetText(total)}));
        return false;
    }
    session_.addPendingEdit(offset, bytes, localizedFormat("disk_hex_edit_field_description", {hexOffsetText(offset)}));
    // The edit is staged whole, but only the part inside the window can be shown: 4 bytes at index
    // 510 of a 512-byte window show 2.
    const std::int64_t shown = std::min(length, size - start);
    session_.hex().editHexWindow(start, start + shown, Bytes(bytes.begin(), bytes.begin() + shown));
    auto& settings = session_.hexSettings;
    settings.selection.set(std::nullopt);
    const std::int64_t last = std::max<std::int64_t>(0, start + shown - 1);
    // Placed after the last shown byte, so a following paste continues from there.
    settings.caret.set(CaretPosition{last, CaretSide::after});
    return true;
}

std::vector<PinnedHighlight> DiskHexEditing::searchMatchHighlights(const std::optional<ByteRange>& match,
                                                                   const QColor& color) const {
    if (!match) return {};
    const std::int64_t size = static_cast<std::int64_t>(session_.hex().hexWindowData.get().size());
    const std::int64_t base = session_.hex().hexWindowBaseOffset.get();
    const std::int64_t lower = match->lower - base;
    const std::int64_t upper = match->upper - base;
    // Ranges are half-open, so a match ending exactly at the window's start does not overlap. With
    // base 1000 and size 100, a match from 1090 to 1110 becomes 90 to 100.
    if (size == 0 || match->empty() || lower >= size || upper <= 0) return {};
    return {PinnedHighlight{std::max<std::int64_t>(lower, 0), std::min(upper, size), color}};
}

} // namespace kx
