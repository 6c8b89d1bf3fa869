/*
 * Holds the document's bytes in a store and raises revision after a new store and after a replace
 * that succeeded; a refused replace stays silent.
 */
#include "app/GeneralDocumentModel.h"

namespace kx {

void GeneralDocumentModel::setStore(std::shared_ptr<ByteStore> store) {
    store_ = store ? std::move(store) : std::make_shared<ByteStore>();
    revision.set(revision.get() + 1);
}

bool GeneralDocumentModel::replace(std::int64_t start, std::int64_t end, ByteView bytes) {
    if (!store_->replace(start, end, bytes)) return false;
    revision.set(revision.get() + 1);
    return true;
}

} // namespace kx
