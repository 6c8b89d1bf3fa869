/*
 * Builds the rows of one ISO 9660 directory. listing() hands a copy of the view to
 * directoryListing(), which calls entryGroup() for an item when its rows are asked for. A
 * directory's button opens it through the actions object, and another entry's button jumps to its
 * bytes. The rows outlive the view, but the actions object is held by raw pointer and has to stay
 * alive as long as they do.
 */
#include "fsviews/ISODirectoryTableView.h"

#include "foundation/DateTimeText.h"
#include "foundation/Localizer.h"
#include "fsviews/FSViewTexts.h"
#include "propertygrid/FieldBuilders.h"

#include <memory>

namespace kx {

std::string ISODirectoryTableView::contentID() const {
    return fsContentID(extentLBA, loadGeneration);
}

LazyPropertyListing ISODirectoryTableView::listing() const {
    return directoryListing(*this, entries.size(), "iso_directory_title", "iso_directory_empty", &ISODirectoryTableView::entryGroup);
}

// The index must be below entries.size(); at() throws otherwise. The callbacks capture copies of
// the entry's values, so they don't refer to the entry.
PropertyNodePtr ISODirectoryTableView::entryGroup(std::size_t index) const {
    const ISO9660DirectoryEntry& e = entries.at(index);
    FileSystemViewActions* host = actions;
    const std::uint32_t extent = e.extentLBA;
    const std::uint32_t size = e.dataSize;
    const std::string name = e.name;
    std::vector<PropertyNodePtr> rows;
    if (e.isDirectory) {
        rows.push_back(PropertyNode::initRow(localized("size_label"), localized("iso_entry_type_directory"), {}));
        rows.push_back(makeGoToNode(localized("name_label"), name, [host, extent, size, name] {
            if (host)
                host->openISOSubdirectory(extent, size, name);
        }, PropertyNode::ActionTargetKind::structure));
    } else {
        // A 32-bit size fits the signed 64-bit argument, so no upper limit is needed here.
        rows.push_back(
            PropertyNode::initRow(localized("size_label"), localizedFormat("byte_count_format", {std::int64_t(size)}), {}));
        rows.push_back(makeGoToNode(localized("iso_entry_binary_view_label"), "", [host, extent, size, name] {
            if (host)
                host->jumpToISOFile(extent, size, localizedFormat("node_hex_title_format", {name}));
        }, PropertyNode::ActionTargetKind::binary));
    }
    rows.push_back(PropertyNode::initRow(localized("iso_entry_extent_label"), std::to_string(extent), {}));
    // An entry without a recording date still gets the row, with a dash as its value.
    rows.push_back(PropertyNode::initRow(
        localized("iso_entry_recorded_label"),
        e.recordedDate ? dateTimeText(e.recordedDate->time_since_epoch().count()) : std::string(kFSEnDash), {}));
    return PropertyNode::initGroup(name, std::move(rows), true);
}

} // namespace kx
