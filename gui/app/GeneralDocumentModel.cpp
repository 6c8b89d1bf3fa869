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
    if (end - start == static_cast<std::int64_t>(bytes.size())) {
        std::copy(bytes.begin(), bytes.end(), data_->begin() + start);
    } else {
        const std::size_t newSize = data_->size() - static_cast<std::size_t>(end - start) + bytes.size();
        if (newSize > data_->capacity()) data_->reserve(newSize + editHeadroom(newSize));
        data_->erase(data_->begin() + start, data_->begin() + end);
        data_->insert(data_->begin() + start, bytes.begin(), bytes.end());
    }
    revision.set(revision.get() + 1);
    return true;
}

} // namespace kx
