#pragma once

#include "foundation/Localizer.h"
#include "propertygrid/PropertyNode.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

// A directory screen's rows, made on demand: the grid asks for the rows of
// one item (a slot, a record, an entry) by index as it scrolls, so a large
// folder never builds all its nodes up front.
struct LazyPropertyListing {
    std::string contentID;
    std::string rootTitle;
    // Rows before the items (a summary, or the empty text and its notes).
    std::vector<PropertyNodePtr> leadingRows;
    std::size_t itemCount = 0;
    // The top-level rows of item i; each item gives at least one row.
    std::function<std::vector<PropertyNodePtr>(std::size_t)> itemRows;
    // Without items the tree is the leading rows alone, not a group.
    bool bareWhenEmpty = false;

    // The whole tree at once: one expanded group titled rootTitle.
    std::vector<PropertyNodePtr> nodes() const;
};

// Item rows of one node each, made by a member of the view. The rows keep a
// copy of the view (or the view itself, when given up), so the listing stays
// valid after the view is gone.
template <typename View>
std::function<std::vector<PropertyNodePtr>(std::size_t)> oneNodePerItem(View view,
                                                                       PropertyNodePtr (View::*node)(std::size_t) const) {
    return [copy = std::make_shared<const View>(std::move(view)), node](std::size_t i) {
        return std::vector<PropertyNodePtr>{((*copy).*node)(i)};
    };
}

// A directory screen's listing: a group titled with the directory's name and
// one node per entry, or without entries the one row saying it is empty.
template <typename View>
LazyPropertyListing directoryListing(View view, std::size_t entryCount, std::string_view titleKey,
                                     std::string_view emptyKey, PropertyNodePtr (View::*node)(std::size_t) const) {
    LazyPropertyListing listing;
    listing.contentID = view.contentID();
    listing.rootTitle = view.directoryName;
    listing.itemCount = entryCount;
    if (entryCount == 0) listing.leadingRows = {PropertyNode::initRow(localized(titleKey), localized(emptyKey), {})};
    listing.itemRows = oneNodePerItem(std::move(view), node);
    return listing;
}

} // namespace kx
