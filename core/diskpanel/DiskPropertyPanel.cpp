/*
 * Turns one partition-tree node into the rows of the property grid, plus a text that identifies
 * their content. build calls rootNodes, which puts the header rows first, then a group of
 * diagnostics if there are some, then the section chosen by the node's kind. The plausibility
 * findings are applied to the finished rows, and the same findings go into the identity.
 */
#include "diskpanel/DiskPropertyPanel.h"

#include "diskpanel/DiskPanelRows.h"
#include "diskpanel/DiskPanelSections.h"

#include <algorithm>
#include <type_traits>

namespace kx {

namespace {

// These numbers become part of the identity text, so the two severities must stay distinct for a
// change between them to show.
constexpr int kSeveritySuspicious = 1;
constexpr int kSeverityInvalid = 2;

PropertyRows sectionNodes(const DiskPanelContext& context) {
    using Kind = DiskPartitionNodeKind;
    // The payload type picks the section at compile time. A kind without a branch falls through to
    // the empty list and shows just the header rows, so a newly added kind compiles without a
    // section until it gets a branch here.
    return std::visit(
        [&context](const auto& payload) -> PropertyRows {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, Kind::MasterBootRecordSector>)
                return mbrNodes(context, payload.record, false);
            else if constexpr (std::is_same_v<T, Kind::ExtendedBootRecordSector>)
                return mbrNodes(context, payload.record, true);
            else if constexpr (std::is_same_v<T, Kind::GPTHeaderSector>)
                return gptHeaderNodes(context, payload.header, payload.entries);
            else if constexpr (std::is_same_v<T, Kind::ISO9660>)
                return isoPrimaryDescriptorNodes(context, payload.primary);
            else if constexpr (std::is_same_v<T, Kind::ISO9660Joliet>)
                return jolietDescriptorNodes(context, payload.joliet, payload.primary);
            else if constexpr (std::is_same_v<T, Kind::Executable>)
                return executableNodes(context, payload.inspection);
            else if constexpr (std::is_same_v<T, Kind::Volume>)
                return volumeNodes(context, payload);
            else if constexpr (std::is_same_v<T, Kind::APFSVolume>)
                return apfsVolumeNodes(context, payload.volume, payload.containerOffset);
            else
                return {};
        },
        context.node.kind.value);
}

// The node's own findings, and a volume's boot record cut short: its parser
// reads a sector and learns its place only from the node.
std::vector<LocatedDiagnostic> nodeDiagnostics(const DiskPartitionNode& node) {
    // A copy, because the truncation finding is appended to it and the node is const.
    std::vector<LocatedDiagnostic> diagnostics = node.diagnostics;
    if (const auto* volume = std::get_if<DiskPartitionNodeKind::Volume>(&node.kind.value)) {
        std::optional<LocatedDiagnostic> truncation;
        // The exFAT record is asked only when the volume has no FAT record, so at most one
        // truncation is added.
        if (volume->fat) truncation = volume->fat->truncation(node.startByteOffset);
        else if (volume->exFAT) truncation = volume->exFAT->truncation(node.startByteOffset);
        if (truncation) diagnostics.push_back(std::move(*truncation));
    }
    return diagnostics;
}

} // namespace

std::vector<PropertyNodePtr> DiskPropertyPanel::rootNodes(const DiskPanelContext& context) {
    const DiskPartitionNode& node = context.node;
    std::vector<PropertyNodePtr> rows;
    rows.push_back(italicRow(context, "start_offset_label",
                             hexNumberText(node.startByteOffset) +
                                 context.format("node_sector_suffix_format", {node.startSector})));
    // A node of one sector gets no size row, nor does one with a count of 0.
    if (node.sectorCount > 1)
        rows.push_back(italicRow(context, "size_label", context.format("node_sector_count_format", {node.sectorCount})));
    if (const auto diagnostics = nodeDiagnostics(node); !diagnostics.empty()) {
        PropertyRows diagnosticRows;
        for (const auto& diagnostic : diagnostics)
            diagnosticRows.push_back(PropertyNode::initDiagnosticRow(diagnostic));
        rows.push_back(groupRow(context, "node_diagnostics_group", std::move(diagnosticRows)));
    }
    for (auto& row : sectionNodes(context))
        rows.push_back(std::move(row));
    return rows;
}

std::string DiskPropertyPanel::findingKeys(const PlausibilityFindings& findings) {
    std::vector<std::string> keys;
    // A finding of severity invalid at offset 11 gives "11:2"; any other severity there gives
    // "11:1".
    for (const auto& [offset, finding] : findings)
        keys.push_back(std::to_string(offset) + ":" +
                       std::to_string(plausibilitySeverity(finding) == PlausibilitySeverity::invalid ? kSeverityInvalid
                                                                                         : kSeveritySuspicious));
    // Sorting makes the result independent of the order in which the findings are held. The order
    // is that of text, not numbers: "1024:1" comes before "11:2".
    std::sort(keys.begin(), keys.end());
    std::string joined;
    for (const auto& key : keys) {
        if (!joined.empty())
            joined += ",";
        joined += key;
    }
    return joined;
}

DiskPanelTree DiskPropertyPanel::build(const DiskPanelContext& context) {
    DiskPanelTree tree;
    tree.rows = rootNodes(context);
    if (!context.findings.empty())
        for (auto& row : tree.rows)
            row->applyPlausibility(context.findings);
    // The editable flag belongs to the identity because the same node gets different rows when it
    // is unlocked. An editable node with one invalid finding at offset 11 ends in "#true#11:2".
    tree.contentIdentity = context.node.id.text() + "#" + (context.isEditable ? "true" : "false") + "#" +
                           findingKeys(context.findings);
    return tree;
}

} // namespace kx
