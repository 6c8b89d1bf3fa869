/*
 * Shows a window of the cluster table, one row per entry, and lets an entry be followed, viewed as
 * bytes or edited. clusterRow chooses the row's actions by the kind of the decoded value. Typed
 * text is parsed to a raw entry and handed to the actions object, while the same parse and a
 * decode refresh the prefix shown beside the text. Callbacks carry copies of the type, the cluster
 * and the actions pointer.
 */
#include "fsviews/FATTableView.h"

#include "foundation/Localizer.h"
#include "fsviews/FSViewTexts.h"
#include "propertygrid/FieldValueParsers.h"

#include <memory>

namespace kx {

namespace {

// Splits a value into a fixed prefix and the text that can be edited.
PropertyNode::Presentation editPresentation(const FATClusterValue& value, DiskFileSystemType type) {
    switch (value.kind()) {
    case FATClusterValue::Kind::reserved:
        return {localized("fat_cluster_reserved_prefix"), fsHexText(value.payload().value_or(0))};
    case FATClusterValue::Kind::next:
        return {localized("fat_cluster_next_prefix"), std::to_string(value.payload().value_or(0))};
    case FATClusterValue::Kind::free: return {localized("fat_cluster_free"), "0"};
    // Bad and end-of-chain entries show the standard value for the file system type, not the
    // stored one, so different end markers read alike.
    case FATClusterValue::Kind::badCluster: return {localized("fat_cluster_bad"), fsHexText(fatBadClusterValue(type))};
    case FATClusterValue::Kind::endOfChain:
        return {localized("fat_cluster_end_of_chain"), fsHexText(fatEndOfChainValue(type))};
    case FATClusterValue::Kind::implicit: break;
    }
    // Implicit values have no prefix and no text; clusterRow gives them no editor.
    return {std::nullopt, {}};
}

} // namespace

std::string fatTableValueWidthSample() {
    std::string longest;
    std::size_t longestLength = 0;
    for (const char* key : {"fat_cluster_next_prefix", "fat_cluster_end_of_chain", "fat_cluster_bad",
                            "fat_cluster_reserved_prefix"}) {
        const std::string text = localized(key);
        // Counts characters, not bytes, because translated prefixes may hold multi-byte UTF-8.
        // Text that fails to decode counts as 0 and is never chosen.
        const std::size_t characters = decodeUTF8(text).value_or(std::u32string{}).size();
        if (characters > longestLength) {
            longest = text;
            longestLength = characters;
        }
    }
    return longest + " 0xFFFFFFFF";
}

std::string FATTableView::contentID() const {
    // The window is identified by its first cluster, with -1 standing for an empty one: a window
    // from cluster 2 in load 3 gives "2#3".
    const std::int64_t first = entries.empty() ? -1 : entries.front().first;
    return std::to_string(first) + "#" + std::to_string(loadGeneration);
}

LazyPropertyListing FATTableView::listing() const {
    LazyPropertyListing listing;
    listing.contentID = contentID();
    listing.bareWhenEmpty = true;
    listing.itemCount = entries.size();
    if (entries.empty())
        listing.leadingRows = {
            PropertyNode::initRow(localized("fat_table_group_title"), localized("fat_table_empty_range"), {})};
    else
        listing.rootTitle = localizedFormat("fat_table_range_title_format",
                                            {entries.front().first, entries.back().first});
    listing.itemRows = oneNodePerItem(*this, &FATTableView::clusterRow);
    return listing;
}

PropertyNodePtr FATTableView::clusterRow(std::size_t index) const {
    // at() throws for an index outside the window.
    const auto& [cluster, value] = entries.at(index);
    auto node = PropertyNode::initRow(localizedFormat("fat_cluster_row_label_format", {cluster}), value.displayText(), {});
    FileSystemViewActions* host = actions;
    const auto kind = value.kind();
    // Only these kinds lead to another cluster, and the payload is its number.
    if ((kind == FATClusterValue::Kind::next || kind == FATClusterValue::Kind::implicit) && value.payload()) {
        const std::uint32_t next = *value.payload();
        node->actionTitle = localized("goto_button_title");
        node->actionTargetKind = PropertyNode::ActionTargetKind::structure;
        node->action = [host, next] {
            if (host)
                host->openFATTable(next, localizedFormat("fat_table_cluster_title_format", {next}));
        };
    }
    // Clusters below 2 hold no data; the reader only ever calls them reserved.
    if (cluster >= 2 && (kind == FATClusterValue::Kind::next || kind == FATClusterValue::Kind::implicit ||
                         kind == FATClusterValue::Kind::endOfChain)) {
        // Cluster 2 is the first in the heap. With a heap offset of 1048576 and clusters of 4096
        // bytes, cluster 5 lies at 1048576 + 3 * 4096 = 1060864 from the volume's start. The test
        // for cluster >= 2 keeps the subtraction from going below zero.
        const std::uint64_t offset = volumeStartOffset + layout.clusterHeapOffset +
                                     std::uint64_t(cluster - 2) * layout.clusterByteSize;
        const std::string title = node->title;
        node->setSecondaryAction(localized("fat_cluster_content_label"), PropertyNode::ActionTargetKind::binary,
                                 [host, offset, title] {
                                     if (host)
                                         host->jumpToHex(offset, localizedFormat("node_hex_title_format", {title}));
                                 });
    }
    if (isEditable && kind != FATClusterValue::Kind::implicit) {
        const auto presentation = editPresentation(value, fsType);
        node->valuePrefix = presentation.prefix;
        node->editText = presentation.text;
        node->numericInput = true;
        node->valueWidthSample = fatTableValueWidthSample();
        const DiskFileSystemType type = fsType;
        // A copy, because cluster refers into entries and the callbacks may run after the view is
        // gone.
        const std::int64_t at = cluster;
        node->onCommitText = [host, type, at](const std::string& text) {
            const auto raw = FATClusterValue::parse(text, type);
            // Text that does not parse for this type is refused and nothing is staged.
            if (!raw)
                return false;
            if (host)
                host->stageFATEntry(at, *raw);
            return true;
        };
        node->refreshPresentation = [type, at, presentation](const std::string& text) {
            const auto raw = FATClusterValue::parse(text, type);
            // Decoding the typed value again lets the prefix follow a change of kind, for example
            // from a next cluster to free. Unparsable text falls back to the presentation the row
            // began with.
            return raw ? editPresentation(FATClusterValue::decode(*raw, at, type), type) : presentation;
        };
    }
    return node;
}

} // namespace kx
