/*
 * Builds MSF containers in memory for the tests, along with little-endian helpers that either grow
 * a buffer or overwrite part of it. writeMsf works from the contents outwards: stream blocks
 * first, then the directory that lists them, then the block map and superblock, whose values
 * depend on the final number of blocks.
 */
#include "MsfWriter.h"

#include "debuginfo/MSFFile.h"

#include <algorithm>

namespace kx::testing {

void appendU16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendU32(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Overwrites four bytes in place and never grows the buffer, so offset + 4 must not exceed its
// size.
void putU32(Bytes& out, size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// There is one block map block, so the directory may take at most blockSize / 4 blocks, or 128
// when blocks are 512 bytes.
Bytes writeMsf(std::uint32_t blockSize, const std::vector<std::optional<Bytes>>& streams) {
    std::vector<Bytes> blocks(4, Bytes(blockSize, 0));
    Bytes directory;
    appendU32(directory, static_cast<std::uint32_t>(streams.size()));
    // All sizes come before the first block number, hence two passes over the streams. Nil and
    // empty streams both add no block numbers and differ only in this size.
    for (const auto& s : streams) appendU32(directory, s ? static_cast<std::uint32_t>(s->size()) : 0xFFFFFFFF);
    for (const auto& s : streams) {
        if (!s) continue;
        for (size_t at = 0; at < s->size(); at += blockSize) {
            Bytes block(blockSize, 0);
            std::copy(s->begin() + static_cast<std::ptrdiff_t>(at),
                      s->begin() + static_cast<std::ptrdiff_t>(std::min(s->size(), at + blockSize)), block.begin());
            // The number is taken before the push, so the first stream block is 4.
            appendU32(directory, static_cast<std::uint32_t>(blocks.size()));
            blocks.push_back(std::move(block));
        }
    }
    std::vector<std::uint32_t> directoryBlocks;
    for (size_t at = 0; at < directory.size(); at += blockSize) {
        Bytes block(blockSize, 0);
        std::copy(directory.begin() + static_cast<std::ptrdiff_t>(at),
                  directory.begin() + static_cast<std::ptrdiff_t>(std::min(directory.size(), at + blockSize)),
                  block.begin());
        directoryBlocks.push_back(static_cast<std::uint32_t>(blocks.size()));
        blocks.push_back(std::move(block));
    }
    for (size_t i = 0; i < directoryBlocks.size(); ++i) putU32(blocks[3], 4 * i, directoryBlocks[i]);
    // This reference stays valid because no block is added after it.
    Bytes& super = blocks[0];
    std::copy(MSFFile::magic().begin(), MSFFile::magic().end(), super.begin());
    putU32(super, 32, blockSize);
    putU32(super, 36, 1);
    putU32(super, 40, static_cast<std::uint32_t>(blocks.size()));
    putU32(super, 44, static_cast<std::uint32_t>(directory.size()));
    putU32(super, 52, 3);
    Bytes file;
    for (const auto& b : blocks) file.insert(file.end(), b.begin(), b.end());
    return file;
}

} // namespace kx::testing
