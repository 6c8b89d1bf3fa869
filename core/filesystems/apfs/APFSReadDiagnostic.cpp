#include "filesystems/apfs/APFSReadDiagnostic.h"

#include <algorithm>

namespace kx {

void APFSFindingList::add(const APFSReadDiagnostic& finding) {
    auto key = std::tuple{static_cast<int>(finding.kind), static_cast<int>(finding.structure), finding.block,
                          finding.byteOffset, finding.objectID};
    if (seen_.insert(key).second) items_.push_back(finding);
}

void APFSFindingList::addAll(const std::vector<APFSReadDiagnostic>& findings) {
    for (const auto& finding : findings) add(finding);
}

bool APFSFindingList::everythingRead() const {
    return std::all_of(items_.begin(), items_.end(),
                       [](const APFSReadDiagnostic& d) { return d.kind == APFSReadDiagnostic::Kind::badChecksum; });
}

} // namespace kx
