#pragma once

#include "disk/SectorSource.h"
#include "document/ByteStore.h"

namespace kx {

// A read-only sector source over one snapshot of a document, so that work
// written for sources (the chunked search) reads a document the same way.
class ByteStoreSectorSource final : public SectorSource {
public:
    explicit ByteStoreSectorSource(ByteStoreSnapshot snapshot) : snapshot_(std::move(snapshot)) {}

    std::uint64_t totalByteCount() const override { return static_cast<std::uint64_t>(snapshot_.size()); }
    int sectorSize() const override { return 1; }
    Bytes read(std::uint64_t offset, std::int64_t count) override;
    std::size_t readInto(std::uint64_t offset, std::span<std::uint8_t> out) override;
    bool isWritable() const override { return false; }
    bool write(std::uint64_t, ByteView) override { return false; }
    std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
    void cancel() override {}

private:
    ByteStoreSnapshot snapshot_;
};

} // namespace kx
