/*
 * Serves reads and writes from a byte buffer whose size is fixed at construction. One mutex guards
 * the buffer, the failure ranges, the read counter and the last failure reason, so calls from
 * several threads take turns.
 */
#include "disk/MemorySectorSource.h"

#include "foundation/CheckedMath.h"
#include "foundation/Localizer.h"

#include <algorithm>

namespace kx {

// A sector size below 1 becomes 1.
MemorySectorSource::MemorySectorSource(Bytes bytes, int sectorSize, bool writable)
    : bytes_(std::move(bytes)), sectorSize_(std::max(sectorSize, 1)), writable_(writable) {}

std::uint64_t MemorySectorSource::totalByteCount() const {
    std::lock_guard guard(lock_);
    return bytes_.size();
}

Bytes MemorySectorSource::read(std::uint64_t offset, std::int64_t count) {
    std::lock_guard guard(lock_);
    // Counted before the checks, so empty and failing reads count as well.
    ++readCount_;
    if (count < 1 || offset >= bytes_.size()) return {};
    // Reads are cut at the end: 100 bytes at offset 1000 of 1024 give 24.
    auto length = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), bytes_.size() - offset);
    // One shared byte fails the whole read. With a range at 512 of length 512, a read of 0 to 511
    // succeeds and one of 0 to 512 answers nothing.
    for (const auto& [failOffset, failCount] : failing_)
        if (failCount > 0 && offset < failOffset + failCount && failOffset < offset + length) return {};
    auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    return Bytes(first, first + static_cast<std::ptrdiff_t>(length));
}

bool MemorySectorSource::write(std::uint64_t offset, ByteView bytes) {
    std::lock_guard guard(lock_);
    if (!writable_) {
        lastWriteFailureReason_ = localized("disk_write_not_writable");
        return false;
    }
    // Unlike a read, a write is never shortened: it fits whole or changes nothing.
    if (bytes.empty() || !rangeFits(offset, bytes.size(), bytes_.size())) {
        lastWriteFailureReason_ = localized("disk_write_invalid_range");
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    lastWriteFailureReason_.reset();
    return true;
}

std::optional<std::string> MemorySectorSource::lastWriteFailureReason() const {
    std::lock_guard guard(lock_);
    return lastWriteFailureReason_;
}

void MemorySectorSource::failReads(std::uint64_t offset, std::uint64_t count) {
    std::lock_guard guard(lock_);
    failing_.emplace_back(offset, count);
}

Bytes MemorySectorSource::bytes() const {
    std::lock_guard guard(lock_);
    return bytes_;
}

std::size_t MemorySectorSource::readCount() const {
    std::lock_guard guard(lock_);
    return readCount_;
}

} // namespace kx
