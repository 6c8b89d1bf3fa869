#pragma once

#include "filewindow/ByteSource.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <memory>

namespace kx {

// What the file window's models need of the document, whatever stores its
// bytes. Main thread only; the byte source it hands out is immutable and may
// go to background work.
class FileWindowDocument {
public:
    virtual ~FileWindowDocument() = default;
    virtual std::int64_t byteCount() const = 0;
    // The bytes as they are now.
    virtual std::shared_ptr<const ByteSource> bytes() const = 0;
    // Replaces [lower, upper) with the bytes in one change (an empty range
    // inserts, no bytes delete).
    virtual void replaceBytes(std::int64_t lower, std::int64_t upper, ByteView bytes) = 0;
    // Marks the document edited.
    virtual void markEdited() = 0;
};

} // namespace kx
