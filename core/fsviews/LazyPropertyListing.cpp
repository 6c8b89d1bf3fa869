/*
 * Builds the whole tree of a listing at once by calling itemRows for each index in order, after
 * the leading rows.
 */
#include "fsviews/LazyPropertyListing.h"

namespace kx {

std::vector<PropertyNodePtr> LazyPropertyListing::nodes() const {
    // Without bareWhenEmpty an empty listing still gives a group, holding just the leading rows.
    if (itemCount == 0 && bareWhenEmpty)
        return leadingRows;
    std::vector<PropertyNodePtr> children = leadingRows;
    for (std::size_t i = 0; i < itemCount; ++i) {
        auto rows = itemRows(i);
        children.insert(children.end(), rows.begin(), rows.end());
    }
    return {PropertyNode::initGroup(rootTitle, std::move(children), true)};
}

} // namespace kx
