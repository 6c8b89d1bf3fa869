#pragma once

#include "foundation/Bytes.h"
#include "foundation/LocatedDiagnostic.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kx {

// The multi-stream container (MSF 7.00) of a PDB file: the superblock, the
// stream directory and the bytes of each stream. Immutable once opened;
// copies share the file's bytes.
class MSFFile {
public:
    static const std::array<std::uint8_t, 32>& magic();

    // Nothing when the data is not a well-formed MSF 7.00 container; then
    // failure, when given, says why and where.
    static std::optional<MSFFile> open(std::shared_ptr<const Bytes> file, LocatedDiagnostic* failure = nullptr);
    // The file's bytes in storage that `owner` keeps alive (a whole file read
    // into memory without filling it first).
    static std::optional<MSFFile> open(ByteView file, std::shared_ptr<const void> owner,
                                       LocatedDiagnostic* failure = nullptr);
    static std::optional<MSFFile> open(Bytes file, LocatedDiagnostic* failure = nullptr) {
        return open(std::make_shared<const Bytes>(std::move(file)), failure);
    }

    // A fresh copy of stream index; nothing for a missing or nil stream, a
    // block past the file, or a stream larger than the whole file, with the
    // reason in failure when given.
    std::optional<Bytes> readStream(std::int64_t index, LocatedDiagnostic* failure = nullptr) const;

    std::int64_t blockSize() const { return blockSize_; }
    std::int64_t streamCount() const { return static_cast<std::int64_t>(streamSizes_.size()); }
    const std::vector<std::uint32_t>& streamSizes() const { return streamSizes_; }
    const std::vector<std::vector<std::uint32_t>>& streamBlocks() const { return streamBlocks_; }
    ByteView file() const { return file_; }

    static constexpr std::uint32_t nilStreamSize = 0xFFFFFFFF;
    static constexpr std::uint32_t maximumStreamCount = 0xFFFFF;

private:
    // Copies the listed blocks into a buffer of length bytes; a block past
    // the file ends the copy and leaves the tail zero.
    static Bytes copyBlocks(ByteView file, const std::vector<std::uint32_t>& blocks, std::int64_t length,
                            std::int64_t blockSize);

    std::shared_ptr<const void> owner_;
    ByteView file_;
    std::int64_t blockSize_ = 0;
    std::vector<std::uint32_t> streamSizes_;
    std::vector<std::vector<std::uint32_t>> streamBlocks_;
};

} // namespace kx
