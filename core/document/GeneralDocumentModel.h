#pragma once

#include "document/ByteStore.h"
#include "foundation/Observable.h"

#include <cstdint>
#include <memory>

namespace kx {

// The bytes of one ordinary-file document: a byte store, and a revision that
// tells the views of every change. Views and background work read snapshots.
// Header only: the file window and the app hold it.
class GeneralDocumentModel {
public:
    GeneralDocumentModel() : store_(std::make_shared<ByteStore>()) {}

    const ByteStoreSnapshot& snapshot() const { return store_->snapshot(); }
    std::int64_t size() const { return store_->size(); }
    Bytes read(std::int64_t offset, std::int64_t count) const { return store_->read(offset, count); }

    // Puts another store in place (a file opened, read again, or saved).
    void setStore(std::shared_ptr<ByteStore> store) {
        store_ = store ? std::move(store) : std::make_shared<ByteStore>();
        revision.set(revision.get() + 1);
    }
    // Replaces [start, end) by the bytes; answers false, changing nothing,
    // when the range does not lie in the document.
    bool replace(std::int64_t start, std::int64_t end, ByteView bytes) {
        if (!store_->replace(start, end, bytes)) return false;
        revision.set(revision.get() + 1);
        return true;
    }

    // Raised by every change of the bytes.
    Observable<std::uint64_t> revision{0};

private:
    std::shared_ptr<ByteStore> store_;
};

} // namespace kx
