/*
 * Replaces a range of the bytes, overwriting in place when the length stays the same and otherwise
 * erasing and inserting.
 */
#include "foundation/SharedBytes.h"

#include <algorithm>

namespace kx {

bool SharedBytes::replace(std::size_t offset, std::size_t count, ByteView bytes) {
    if (offset > data_->size()) return false;
    count = std::min(count, data_->size() - offset);
    // edit() may switch to a fresh copy, so iterators are taken only after it.
    auto& target = edit();
    auto first = target.begin() + static_cast<std::ptrdiff_t>(offset);
    if (count == bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), first);
        return true;
    }
    target.erase(first, first + static_cast<std::ptrdiff_t>(count));
    target.insert(target.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin(), bytes.end());
    return true;
}

} // namespace kx
