#pragma once

#include "foundation/Bytes.h"

#include <memory>

namespace kx {

// An immutable view of a document's bytes at one moment, cheap to copy and
// safe to hand to background work.
class ByteSnapshot {
public:
    ByteSnapshot() : data_(std::make_shared<const Bytes>()) {}
    explicit ByteSnapshot(std::shared_ptr<const Bytes> data) : data_(std::move(data)) {}

    ByteView view() const { return *data_; }
    std::size_t size() const { return data_->size(); }
    bool empty() const { return data_->empty(); }
    const std::uint8_t* data() const { return data_->data(); }
    // True when both snapshots share one buffer (no copy was made between them).
    bool sharesStorageWith(const ByteSnapshot& other) const { return data_ == other.data_; }

private:
    std::shared_ptr<const Bytes> data_;
};

// A document's bytes, held once. Snapshots share the buffer; the first change
// while a snapshot is alive copies it (copy on write), so snapshots never see
// later edits.
class SharedBytes {
public:
    SharedBytes() : data_(std::make_shared<Bytes>()) {}
    explicit SharedBytes(Bytes bytes) : data_(std::make_shared<Bytes>(std::move(bytes))) {}

    ByteView view() const { return *data_; }
    std::size_t size() const { return data_->size(); }
    bool empty() const { return data_->empty(); }
    ByteSnapshot snapshot() const { return ByteSnapshot(data_); }

    void assign(Bytes bytes) { data_ = std::make_shared<Bytes>(std::move(bytes)); }
    // Write access; copies first when a snapshot still shares the buffer.
    Bytes& edit() {
        if (data_.use_count() > 1) data_ = std::make_shared<Bytes>(*data_);
        return *data_;
    }
    // Replaces count bytes at offset with the given bytes (count and offset are
    // clamped to the buffer). Answers false when offset lies past the end.
    bool replace(std::size_t offset, std::size_t count, ByteView bytes);

private:
    std::shared_ptr<Bytes> data_;
};

} // namespace kx
