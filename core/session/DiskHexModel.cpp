// The hex window of a disk window: loading it around a target, prepending
// the bytes before it, typed bytes and reading it again after a write.
#include "session/DiskHexModel.h"

#include "session/DiskSession.h"

#include <algorithm>

namespace kx {

// Completions get the model as an argument from background_, so the callbacks below capture only
// values and no pointer to this object.
DiskHexModel::DiskHexModel(DiskSession& session)
    : session_(session), background_(session.environment().executor, *this, session.stopFlag()) {}

void DiskHexModel::loadHexWindow(std::uint64_t offset) {
    const auto& open = session_.source.get();
    if (!open) return;
    const HexWindowPlacement placement = placeHexWindow(offset, open->totalByteCount(), open->sectorSize());
    session_.isLoading.set(true);
    // Window loads and prepends draw from this one counter, so starting either makes the other's
    // pending result stale. A stale result must not touch isLoading, which by then belongs to the
    // newer load.
    const auto requestID = ++hexLoadRequestID_;
    // The task holds its own copy of the source pointer and reads from that source even if the
    // session switches to another one meanwhile.
    background_.run([open, placement](const CancelFlag&) { return open->read(placement.base, kHexWindowLength); },
                    [placement, requestID](DiskHexModel& model, Bytes bytes) {
                        model.applyHexWindowLoad(std::move(bytes), placement, requestID);
                    });
}

void DiskHexModel::applyHexWindowLoad(Bytes bytes, HexWindowPlacement placement, std::int64_t requestID) {
    if (requestID != hexLoadRequestID_) return;
    auto& settings = session_.hexSettings;
    hexWindowData.set(std::move(bytes));
    hexWindowBaseOffset.set(static_cast<std::int64_t>(placement.base));
    // Caret and selection count from the window's start: base 4096 and target 4100 give 4.
    const auto relative = static_cast<std::int64_t>(placement.target - placement.base);
    settings.caret.set(CaretPosition{relative, CaretSide::before});
    if (selectsTargetByteAfterHexLoad.get())
        settings.select(relative, relative, SelectionPane::hex);
    else
        settings.selection.set(std::nullopt);
    // Cleared only after the choice above. A load dropped as stale returns before this, so its
    // wish to select passes on to the newer load.
    selectsTargetByteAfterHexLoad.set(false);
    session_.currentOffset.set(placement.target);
    // Raised once data, base, caret and selection agree, so an observer of the generation finds a
    // complete window.
    hexWindowLoadGeneration.set(hexWindowLoadGeneration.get() + 1);
    session_.isLoading.set(false);
}

void DiskHexModel::loadPrecedingHexWindow() {
    const auto& open = session_.source.get();
    // The chunk is worked out from the present base, which a running load may be about to replace.
    if (session_.isLoading.get() || !open) return;
    const auto chunk = precedingHexWindowChunk(hexWindowBaseOffset.get());
    if (!chunk) return;
    session_.isLoading.set(true);
    const auto requestID = ++hexLoadRequestID_;
    background_.run([open, chunk = *chunk](const CancelFlag&) { return open->read(chunk.start, chunk.count); },
                    [chunk = *chunk, requestID](DiskHexModel& model, Bytes bytes) {
                        model.applyPrecedingHexWindow(std::move(bytes), chunk, requestID);
                    });
}

void DiskHexModel::applyPrecedingHexWindow(Bytes bytes, HexWindowChunk chunk, std::int64_t requestID) {
    if (requestID != hexLoadRequestID_) return;
    auto& settings = session_.hexSettings;
    // Window indexes shift by the number of bytes put in front: with 512 new bytes a caret at 10
    // moves to 522 while the base drops by 512, so both still name the same source byte.
    auto window = prependToHexWindow(hexWindowData.get(), hexWindowBaseOffset.get(), settings.caret.get(),
                                     settings.selection.get(), bytes, chunk);
    if (window) {
        hexWindowData.set(std::move(window->data));
        hexWindowBaseOffset.set(window->base);
        settings.caret.set(window->caret);
        settings.selection.set(window->selection);
    }
    // Also reached when nothing could be prepended; otherwise the window would count as loading
    // for good and refuse further scrolling up.
    session_.isLoading.set(false);
}

void DiskHexModel::loadContent(std::uint64_t offset, std::string title, std::optional<std::uint64_t> byteCount) {
    // Title and length change at once, ahead of the bytes, which arrive later.
    currentHexTitle.set(std::move(title));
    currentContentByteCount.set(byteCount);
    selectsTargetByteAfterHexLoad.set(true);
    loadHexWindow(offset);
}

void DiskHexModel::editHexWindow(std::int64_t start, std::int64_t end, const Bytes& bytes) {
    Bytes data = hexWindowData.get();
    // The sign and order tests come first, so the casts see no negative number. Start 4 and end 6
    // need exactly two bytes and a window of at least six.
    if (start < 0 || end < start || static_cast<std::uint64_t>(end - start) != bytes.size() ||
        static_cast<std::uint64_t>(end) > data.size())
        return;
    std::copy(bytes.begin(), bytes.end(), data.begin() + start);
    hexWindowData.set(std::move(data));
}

void DiskHexModel::reloadHexWindowData() {
    const auto open = session_.source.get();
    const auto length = static_cast<std::int64_t>(hexWindowData.get().size());
    if (!open || length == 0) return;
    const auto base = static_cast<std::uint64_t>(hexWindowBaseOffset.get());
    // A newer window load wins over this reload.
    const auto requestID = hexLoadRequestID_;
    // The request number is read but not raised, so this reload cannot make a running load stale.
    background_.run([open, base, length](const CancelFlag&) { return open->read(base, length); },
                    [base, requestID](DiskHexModel& model, Bytes bytes) {
                        // A load already running when the reload began has the same number. If it
                        // lands first, only the changed base tells that these bytes belong to
                        // another window.
                        if (model.hexLoadRequestID_ != requestID ||
                            static_cast<std::uint64_t>(model.hexWindowBaseOffset.get()) != base)
                            return;
                        // Caret, selection and generation stay, as the window still covers the
                        // same range.
                        model.hexWindowData.set(std::move(bytes));
                    });
}

void DiskHexModel::syncOffsetFromHexSelection() {
    if (const auto& caret = session_.hexSettings.caret.get())
        session_.currentOffset.set(static_cast<std::uint64_t>(hexWindowBaseOffset.get() + caret->byte));
}

void DiskHexModel::revealCaretInStructure() {
    const auto& caret = session_.hexSettings.caret.get();
    if (!caret) return;
    // The raised counter makes two requests for the same byte differ, so the second is seen as
    // new.
    structureRevealCounter.set(structureRevealCounter.get() + 1);
    structureRevealRequest.set(PropertyGridRevealRequest{
        static_cast<std::uint64_t>(hexWindowBaseOffset.get() + caret->byte), structureRevealCounter.get()});
}

} // namespace kx
