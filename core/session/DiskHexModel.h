#pragma once

#include "foundation/Bytes.h"
#include "foundation/Observable.h"
#include "propertygrid/PropertyGridRevealRequest.h"
#include "session/BackgroundWork.h"
#include "session/HexWindow.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

class DiskSession;

// What the hex screen of a disk window shows: a window of the source around
// the byte the user looks at (session/HexWindow.h), the title and length of
// the content it was opened for, and the request to the structure screen to
// reveal the byte under the caret. The caret and selection index into
// hexWindowData and live in the session's hexSettings.
//
// Threads: main thread only, with the session's rules (session/DiskSession.h).
// A window load reads the source in the background and is installed on the
// main thread only while it is the latest load started (a private request
// identifier, raised by every load); an older result is dropped. Getters
// never start work.
class DiskHexModel {
public:
    explicit DiskHexModel(DiskSession& session);
    DiskHexModel(const DiskHexModel&) = delete;
    DiskHexModel& operator=(const DiskHexModel&) = delete;

    Observable<Bytes> hexWindowData;
    Observable<std::int64_t> hexWindowBaseOffset{0};
    // Raised for every installed (not prepended) window.
    Observable<std::int64_t> hexWindowLoadGeneration{0};
    Observable<std::string> currentHexTitle;
    Observable<std::optional<std::uint64_t>> currentContentByteCount;
    // The next installed window selects its target byte; cleared by every one.
    Observable<bool> selectsTargetByteAfterHexLoad{false};
    Observable<std::optional<PropertyGridRevealRequest>> structureRevealRequest;
    Observable<std::int64_t> structureRevealCounter{0};

    // Reads the window around offset; the caret stands at the target byte
    // once it arrives and currentOffset follows it.
    void loadHexWindow(std::uint64_t offset);
    // Puts the bytes before the window in front of it (scrolling up); the
    // caret and selection stay on their bytes. Not while a load runs.
    void loadPrecedingHexWindow();
    // The window for content with a title and, when the screen limits it, a
    // length; its target byte is selected once it arrives.
    void loadContent(std::uint64_t offset, std::string title, std::optional<std::uint64_t> byteCount);
    // Replaces [start, end) of the shown bytes; a range that does not fit changes nothing.
    void editHexWindow(std::int64_t start, std::int64_t end, const Bytes& bytes);
    // Reads the shown window again from the source, without the edits.
    void reloadHexWindowData();
    // currentOffset becomes the byte under the caret.
    void syncOffsetFromHexSelection();
    // Asks the structure screen to reveal the byte under the caret, if any.
    void revealCaretInStructure();

private:
    void applyHexWindowLoad(Bytes bytes, HexWindowPlacement placement, std::int64_t requestID);
    void applyPrecedingHexWindow(Bytes bytes, HexWindowChunk chunk, std::int64_t requestID);

    DiskSession& session_;
    BackgroundWork<DiskHexModel> background_;
    std::int64_t hexLoadRequestID_ = 0;
};

} // namespace kx
