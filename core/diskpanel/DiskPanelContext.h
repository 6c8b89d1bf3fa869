#pragma once

#include "diskpanel/DiskPanelActions.h"
#include "foundation/Localizer.h"
#include "partitions/DiskPartitionNode.h"
#include "propertygrid/FieldBuilders.h"
#include "propertygrid/PlausibilityFinding.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// Everything the section builders read: the node shown, how to turn sectors
// into bytes, whether rows may stage edits, the findings and the session.
struct DiskPanelContext {
    const DiskPartitionNode& node;
    std::int64_t sectorSize = 512;
    bool isEditable = false;
    PlausibilityFindings findings;
    std::shared_ptr<DiskPanelActions> actions;
    const Localizer* localizer = &Localizer::shared();
    // Whether the session can add a Joliet tree to this image.
    bool canRetrofitJolietTree = false;

    std::string text(std::string_view key) const { return localizer->text(key); }
    std::string format(std::string_view key, std::initializer_list<FormatArg> args) const {
        return localizer->format(key, std::vector<FormatArg>(args));
    }
    // The node's first byte: the base of its structure's field offsets.
    std::uint64_t base() const { return node.startByteOffset; }
    StageEdit stageEdit() const;
    FieldLocation at(std::uint64_t absoluteOffset) const { return FieldLocation{absoluteOffset, 0, isEditable, stageEdit()}; }
    FieldCommitContext commitContext(std::uint64_t absoluteOffset, const std::string& title) const {
        return FieldCommitContext{absoluteOffset, title, stageEdit()};
    }
    // sector × sectorSize, nothing when it does not fit in 64 bits.
    std::optional<std::uint64_t> sectorOffset(std::uint64_t sector) const;
};

} // namespace kx
