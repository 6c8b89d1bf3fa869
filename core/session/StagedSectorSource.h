#pragma once

#include "disk/SectorSource.h"
#include "disk/PendingEditOverlay.h"

#include <memory>

namespace kx {

// A source as the staged edits will leave it: every read lays the edits
// over the base source's bytes. For showing staged values; it writes
// nothing, so with no edits it is a read-only view of the base.
class StagedSectorSource final : public SectorSource {
public:
    StagedSectorSource(std::shared_ptr<SectorSource> base, PendingEditOverlay edits)
        : base_(std::move(base)), edits_(std::move(edits)) {}

    std::uint64_t totalByteCount() const override { return base_->totalByteCount(); }
    int sectorSize() const override { return base_->sectorSize(); }
    Bytes read(std::uint64_t offset, std::int64_t count) override { return edits_.read(*base_, offset, count); }
    bool isWritable() const override { return false; }
    bool write(std::uint64_t, ByteView) override { return false; }
    std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
    void cancel() override { base_->cancel(); }

private:
    std::shared_ptr<SectorSource> base_;
    PendingEditOverlay edits_;
};

} // namespace kx
