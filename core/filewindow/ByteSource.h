#pragma once

#include "document/ByteStore.h"
#include "foundation/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kx {

// Read access to a document's bytes, whatever holds them. The renderers read
// only what they need through it, in small pieces.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::int64_t size() const = 0;
    // Copies the bytes from offset into out, as many as exist; answers how
    // many were copied (0 for an offset outside the bytes).
    virtual std::size_t read(std::int64_t offset, std::span<std::uint8_t> out) const = 0;
};

// A ByteSource over contiguous bytes; over owned bytes it keeps them alive,
// so it may be handed to background work.
class ByteViewSource final : public ByteSource {
public:
    explicit ByteViewSource(ByteView bytes) : bytes_(bytes) {}
    explicit ByteViewSource(std::shared_ptr<const Bytes> owned) : owned_(std::move(owned)), bytes_(*owned_) {}

    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    std::size_t read(std::int64_t offset, std::span<std::uint8_t> out) const override;

private:
    std::shared_ptr<const Bytes> owned_;
    ByteView bytes_;
};

// A ByteSource over a document's snapshot, which never changes while it is
// read, so it may be handed to background work.
class ByteStoreSource final : public ByteSource {
public:
    explicit ByteStoreSource(ByteStoreSnapshot snapshot) : snapshot_(std::move(snapshot)) {}

    std::int64_t size() const override { return snapshot_.size(); }
    std::size_t read(std::int64_t offset, std::span<std::uint8_t> out) const override {
        return snapshot_.readInto(offset, out);
    }

private:
    ByteStoreSnapshot snapshot_;
};

} // namespace kx
