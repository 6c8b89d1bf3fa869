#include "debuginfo/MSFFile.h"

#include "foundation/ByteReader.h"

#include <algorithm>
#include <cstring>

namespace kx {

const std::array<std::uint8_t, 32>& MSFFile::magic() {
    static const std::array<std::uint8_t, 32> bytes = [] {
        std::array<std::uint8_t, 32> m{};
        const char text[] = "Microsoft C/C++ MSF 7.00";
        std::memcpy(m.data(), text, 24);
        const std::uint8_t tail[] = {0x0D, 0x0A, 0x1A, 0x44, 0x53, 0x00, 0x00, 0x00};
        std::memcpy(m.data() + 24, tail, 8);
        return m;
    }();
    return bytes;
}

Bytes MSFFile::copyBlocks(ByteView file, const std::vector<std::uint32_t>& blocks, std::int64_t length,
                          std::int64_t blockSize) {
    Bytes out(static_cast<size_t>(length), 0);
    std::int64_t copied = 0;
    const auto fileSize = static_cast<std::int64_t>(file.size());
    for (std::uint32_t block : blocks) {
        if (copied >= length) break;
        const std::int64_t piece = std::min(length - copied, blockSize);
        const std::int64_t start = static_cast<std::int64_t>(block) * blockSize;
        if (start > fileSize || piece > fileSize - start) break;
        std::memcpy(out.data() + copied, file.data() + start, static_cast<size_t>(piece));
        copied += piece;
    }
    return out;
}

std::optional<MSFFile> MSFFile::open(std::shared_ptr<const Bytes> file) {
    if (!file || file->size() < 56) return std::nullopt;
    const ByteView data(*file);
    if (!std::equal(magic().begin(), magic().end(), data.begin())) return std::nullopt;
    ByteReader header(data, 32);
    const std::uint32_t blockSize = header.readU32();
    header.readU32();  // free block map block
    const std::uint32_t blockCount = header.readU32();
    const std::uint32_t directoryBytes = header.readU32();
    header.readU32();
    const std::uint32_t blockMapAddress = header.readU32();
    if (blockSize != 512 && blockSize != 1024 && blockSize != 2048 && blockSize != 4096) return std::nullopt;
    if (blockCount == 0 || directoryBytes == 0 || blockMapAddress >= blockCount) return std::nullopt;
    if (static_cast<std::uint64_t>(blockSize) * blockCount > data.size()) return std::nullopt;
    // The directory is a stream too: with repeated block numbers a tiny file
    // could otherwise declare one far larger than itself.
    if (directoryBytes > data.size()) return std::nullopt;

    const Bytes blockMap = copyBlocks(data, {blockMapAddress}, blockSize, blockSize);
    const std::int64_t directoryBlockCount = (static_cast<std::int64_t>(directoryBytes) + blockSize - 1) / blockSize;
    ByteReader mapReader(blockMap);
    std::vector<std::uint32_t> directoryBlocks;
    for (std::int64_t i = 0; i < directoryBlockCount && !mapReader.failed(); ++i) {
        directoryBlocks.push_back(mapReader.readU32());
    }
    if (mapReader.failed()) return std::nullopt;
    for (std::uint32_t block : directoryBlocks) {
        if (block >= blockCount) return std::nullopt;
    }
    const Bytes directory = copyBlocks(data, directoryBlocks, directoryBytes, blockSize);

    ByteReader reader(directory);
    const std::uint32_t streamCount = reader.readU32();
    if (streamCount > maximumStreamCount) return std::nullopt;
    if (static_cast<std::int64_t>(streamCount) * 4 > reader.remaining()) return std::nullopt;
    MSFFile msf;
    msf.file_ = std::move(file);
    msf.blockSize_ = blockSize;
    msf.streamSizes_.reserve(streamCount);
    for (std::uint32_t i = 0; i < streamCount; ++i) msf.streamSizes_.push_back(reader.readU32());
    msf.streamBlocks_.reserve(streamCount);
    for (std::uint32_t size : msf.streamSizes_) {
        const std::int64_t count = size == nilStreamSize ? 0 : (static_cast<std::int64_t>(size) + blockSize - 1) / blockSize;
        if (reader.remaining() < 4 * count) return std::nullopt;
        std::vector<std::uint32_t> blocks;
        blocks.reserve(static_cast<size_t>(count));
        for (std::int64_t k = 0; k < count; ++k) blocks.push_back(reader.readU32());
        msf.streamBlocks_.push_back(std::move(blocks));
    }
    if (reader.failed()) return std::nullopt;
    return msf;
}

std::optional<Bytes> MSFFile::readStream(std::int64_t index) const {
    if (index < 0 || index >= streamCount()) return std::nullopt;
    const std::uint32_t size = streamSizes_[static_cast<size_t>(index)];
    if (size == nilStreamSize) return std::nullopt;
    // Repeated block numbers can make a stream look larger than the file;
    // such a stream is damaged and must not drive a huge allocation.
    if (size > file_->size()) return std::nullopt;
    const std::int64_t usableBlocks = static_cast<std::int64_t>(file_->size()) / blockSize_;
    const auto& blocks = streamBlocks_[static_cast<size_t>(index)];
    for (std::uint32_t block : blocks) {
        if (block >= usableBlocks) return std::nullopt;
    }
    return copyBlocks(*file_, blocks, size, blockSize_);
}

} // namespace kx
