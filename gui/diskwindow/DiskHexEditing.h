#pragma once

#include "document/HexSearchState.h"
#include "foundation/Bytes.h"

#include <QColor>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kx {

class DiskSession;
class Pasteboard;
struct PinnedHighlight;

// Copy, paste, typed edits and the find match of a disk window's hex
// window. The window's bytes are indexes from hexWindowBaseOffset; every
// change goes through the session as a staged edit.
class DiskHexEditing {
public:
    // Told, in words, of bytes that would run past the source's end.
    using PastEndHandler = std::function<void(const std::string& message)>;

    // The session and the pasteboard outlive this object; refuse is called
    // for an edit that is not taken (the system beep in the window),
    // refusePastEnd for one whose bytes the disk cannot hold (a message).
    DiskHexEditing(DiskSession& session, Pasteboard& pasteboard, std::function<void()> refuse,
                   PastEndHandler refusePastEnd = {});

    void copyHexSelection();
    // Over the selection, else from the caret to the end of the window.
    void pasteBytes();
    // Stages bytes at the start of [start, end) of the window; refused
    // unless editing is enabled, the range starts in the window and holds
    // all the bytes, and the source holds them. The range may run past the
    // window's end: typed text over its last bytes is staged whole.
    bool stageHexEdit(std::int64_t start, std::int64_t end, const Bytes& bytes);
    // The match, an absolute range, clipped to the window; nothing when
    // they do not overlap.
    std::vector<PinnedHighlight> searchMatchHighlights(const std::optional<ByteRange>& match,
                                                       const QColor& color) const;

private:
    DiskSession& session_;
    Pasteboard& pasteboard_;
    std::function<void()> refuse_;
    PastEndHandler refusePastEnd_;
};

} // namespace kx
