#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kx {

// The one byte source of the disk side: images, devices and the ISO writer
// all go through it. Offsets are unsigned bytes; all I/O is synchronous on
// the caller's thread, and several threads may use one source at once.
class SectorSource {
public:
    virtual ~SectorSource() = default;

    virtual std::uint64_t totalByteCount() const = 0;
    // Bytes per sector, at least 1.
    virtual int sectorSize() const = 0;
    // Empty when count < 1, the offset is at or past the end, or the medium
    // fails; otherwise the bytes, clamped to the end (possibly shorter).
    virtual Bytes read(std::uint64_t offset, std::int64_t count) = 0;
    // Like read(offset, out.size()), into the caller's storage: answers how
    // many bytes arrived, 0 where read() answers empty. Sources that can read
    // straight into it override this, so that a loop over a large range
    // neither zero-fills nor copies a fresh buffer per read.
    virtual std::size_t readInto(std::uint64_t offset, std::span<std::uint8_t> out);
    virtual bool isWritable() const = 0;
    // True when every byte was written; otherwise lastWriteFailureReason()
    // says why. Never changes totalByteCount().
    virtual bool write(std::uint64_t offset, ByteView bytes) = 0;
    virtual std::optional<std::string> lastWriteFailureReason() const = 0;
    // Stops the I/O in progress, if the source can; returns at once.
    virtual void cancel() = 0;
    // Drops a cached copy of the read at exactly this offset, so that the
    // next read reaches the medium again. Sources without a cache ignore it.
    virtual void evictCachedRead(std::uint64_t /*offset*/) {}
    // Like read(), but from the medium itself, past every cache this
    // program or the system keeps; what verifies that a write arrived.
    virtual Bytes readFromMedium(std::uint64_t offset, std::int64_t count) { return read(offset, count); }

    // sectorSize() bytes at sector × sectorSize(); empty when that offset
    // does not fit in 64 bits.
    Bytes readSector(std::uint64_t sector);
    // count × sectorSize() bytes from the first sector on, clamped like read().
    Bytes readSectors(std::uint64_t firstSector, std::int64_t count);
};

} // namespace kx
