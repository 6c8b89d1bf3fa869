#pragma once

#include "foundation/Bytes.h"
#include "foundation/Observable.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kx {

// Spare capacity kept beyond a buffer of the given size, so that inserting
// into a large file moves bytes instead of doubling the allocation.
std::size_t editHeadroom(std::size_t size);

// The bytes of one ordinary-file document, held once. Views share the buffer
// and are told of every change through revision; edits change the buffer in
// place, so a key press in a large file costs one move, not a copy.
class GeneralDocumentModel {
public:
    GeneralDocumentModel() : data_(std::make_shared<Bytes>()) {}

    const Bytes& data() const { return *data_; }
    std::shared_ptr<const Bytes> buffer() const { return data_; }

    // Sends no change when the bytes are equal to the stored ones.
    void setData(Bytes bytes);
    // Replaces [start, end) by the bytes (clamped to the buffer); answers
    // false, changing nothing, when the range does not lie in the buffer.
    bool replace(std::int64_t start, std::int64_t end, ByteView bytes);

    // Raised by every change of the bytes.
    Observable<std::uint64_t> revision{0};

private:
    std::shared_ptr<Bytes> data_;
};

} // namespace kx
