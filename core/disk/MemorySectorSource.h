#pragma once

#include "disk/SectorSource.h"

#include <mutex>
#include <utility>
#include <vector>

namespace kx {

// A sector source over bytes in memory: for tests, and for small buffers that
// the disk-side parsers should read like a disk.
class MemorySectorSource final : public SectorSource {
public:
    explicit MemorySectorSource(Bytes bytes, int sectorSize = 512, bool writable = true);

    std::uint64_t totalByteCount() const override;
    int sectorSize() const override { return sectorSize_; }
    Bytes read(std::uint64_t offset, std::int64_t count) override;
    bool isWritable() const override { return writable_; }
    bool write(std::uint64_t offset, ByteView bytes) override;
    std::optional<std::string> lastWriteFailureReason() const override;
    void cancel() override {}

    // Makes reads in [offset, offset + count) fail, to test error paths;
    // each call adds a range.
    void failReads(std::uint64_t offset, std::uint64_t count);
    Bytes bytes() const;
    std::size_t readCount() const;

private:
    mutable std::mutex lock_;
    Bytes bytes_;
    int sectorSize_;
    bool writable_;
    std::optional<std::string> lastWriteFailureReason_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> failing_;  // offset and count
    std::size_t readCount_ = 0;
};

} // namespace kx
