#include "app/GeneralDocumentModel.h"

#include <algorithm>

namespace kx {

std::size_t editHeadroom(std::size_t size) {
    return std::clamp<std::size_t>(size / 64, std::size_t{1} << 12, std::size_t{1} << 26);
}

void GeneralDocumentModel::setData(Bytes bytes) {
    if (bytes == *data_) return;
    *data_ = std::move(bytes);
    revision.set(revision.get() + 1);
}

bool GeneralDocumentModel::replace(std::int64_t start, std::int64_t end, ByteView bytes) {
    const auto size = static_cast<std::int64_t>(data_->size());
    if (start < 0 || end < start || end > size) return false;
    // Overwrite what both share, then move the tail once (an erase followed by an insert would
    // move it twice on every typed byte).
    const auto removed = static_cast<std::size_t>(end - start);
    const std::size_t common = std::min(removed, bytes.size());
    std::copy_n(bytes.begin(), common, data_->begin() + start);
    const auto at = static_cast<std::ptrdiff_t>(start) + static_cast<std::ptrdiff_t>(common);
    if (bytes.size() > removed) {
        const std::size_t newSize = data_->size() - removed + bytes.size();
        if (newSize > data_->capacity()) data_->reserve(newSize + editHeadroom(newSize));
        data_->insert(data_->begin() + at, bytes.begin() + static_cast<std::ptrdiff_t>(common), bytes.end());
    } else {
        data_->erase(data_->begin() + at, data_->begin() + end);
    }
    revision.set(revision.get() + 1);
    return true;
}

} // namespace kx
