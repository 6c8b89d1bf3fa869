#pragma once

#include "disk/SectorSource.h"
#include "foundation/CancelFlag.h"
#include "foundation/Localizer.h"
#include "fsviews/ExFATEntrySetRepair.h"
#include "plausibility/ChecksumRepair.h"
#include "session/DiskSession.h"
#include "session/RepairTarget.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// What one apply writes: the staged edits as they stood when it started,
// and the structures whose checksums may need repair afterwards.
struct PendingEditBatch {
    std::vector<DiskSession::PendingEdit> edits;
    std::vector<RepairTarget> targets;
    std::vector<ExFATEntrySetRepair> exFATSets;
};

// Writes a batch off the main thread: every edit in order, then reads each
// back from the medium (not a cache) and compares it with the bytes the
// disk must hold once all edits are written, then computes, writes and
// reads back the checksum repairs. Stops at the first failure; nothing is
// rolled back. Before every write it checks stop, so a closing window
// starts no further write.
class PendingEditWriter {
public:
    PendingEditWriter(SectorSource& source, const Localizer& localizer, const CancelFlag& stop)
        : source_(source), localizer_(localizer), stop_(stop) {}

    // Nothing when every byte is on the disk; otherwise why not.
    std::optional<std::string> write(const PendingEditBatch& batch);
    // After a write: what the user must know though it succeeded (a
    // damaged copy of a structure left as it was).
    const std::vector<std::string>& notices() const { return notices_; }

private:
    std::optional<std::string> writeAndVerify(std::uint64_t offset, const Bytes& bytes);
    std::optional<std::string> writeOnly(std::uint64_t offset, const Bytes& bytes);
    ChecksumRepair::CopyPlan copyPlan(const RepairTarget& target, const std::vector<ChecksumRepair::Write>& edits);
    std::vector<ChecksumRepair::Write> sealWrites(const RepairTarget& target, std::uint64_t copy,
                                                  const std::vector<ChecksumRepair::EditRange>& ranges);
    std::string refusalText(const ChecksumRepair::CopyRefusal& refusal) const;
    std::vector<ChecksumRepair::Write> apfsWrites(const RepairTarget& target,
                                                  const std::vector<ChecksumRepair::EditRange>& ranges);
    std::vector<ChecksumRepair::Write> exFATSetWrites(const ExFATEntrySetRepair& set,
                                                      const std::vector<ChecksumRepair::EditRange>& ranges);

    SectorSource& source_;
    const Localizer& localizer_;
    const CancelFlag& stop_;
    std::vector<std::uint64_t> apfsBlocksTaken_;
    std::vector<std::string> notices_;
};

} // namespace kx
