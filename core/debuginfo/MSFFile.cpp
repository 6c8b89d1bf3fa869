/*
 * Opens a multi-stream container held in memory and copies single streams out of it. Opening
 * checks the superblock, follows its block map to the blocks of the directory, joins those into
 * one buffer and reads every stream's size and block list from it. The first check that fails ends
 * the open with a diagnostic that says where the bad value lies. Block numbers of ordinary streams
 * are only recorded at that point; readStream checks them when a stream is asked for. Directory
 * and streams go through the same block copier, which stops quietly at a bad block, so the checks
 * must come before it.
 */
#include "debuginfo/MSFFile.h"

#include "foundation/ByteReader.h"

#include <algorithm>
#include <cstring>

namespace kx {

// Built on the first call and kept, so later calls return the same array. Initialization of a
// local static is thread safe.
const std::array<std::uint8_t, 32>& MSFFile::magic() {
    static const std::array<std::uint8_t, 32> bytes = [] {
        std::array<std::uint8_t, 32> m{};
        const char text[] = "Microsoft C/C++ MSF 7.00";
        // Copies the 24 characters without their terminating zero; the tail then fills bytes 24 to
        // 31.
        std::memcpy(m.data(), text, 24);
        const std::uint8_t tail[] = {0x0D, 0x0A, 0x1A, 0x44, 0x53, 0x00, 0x00, 0x00};
        std::memcpy(m.data() + 24, tail, 8);
        return m;
    }();
    return bytes;
}

Bytes MSFFile::copyBlocks(ByteView file, const std::vector<std::uint32_t>& blocks, std::int64_t length,
                          std::int64_t blockSize) {
    // Appended block by block: the bytes are written once, not zeroed first.
    Bytes out;
    out.reserve(static_cast<size_t>(length));
    std::int64_t copied = 0;
    const auto fileSize = static_cast<std::int64_t>(file.size());
    for (std::uint32_t block : blocks) {
        if (copied >= length) break;
        // The last piece may be shorter than a block: 5000 bytes in blocks of 4096 are copied as
        // 4096 and then 904.
        const std::int64_t piece = std::min(length - copied, blockSize);
        const std::int64_t start = static_cast<std::int64_t>(block) * blockSize;
        // Only the bytes needed must exist, so a file cut short inside its last block still serves
        // a stream that ends before the cut.
        if (start > fileSize || piece > fileSize - start) break;
        out.insert(out.end(), file.data() + start, file.data() + start + piece);
        copied += piece;
    }
    // Also fills with zeros when the list holds too few blocks, so the result has exactly length
    // bytes in every case.
    out.resize(static_cast<size_t>(length));
    return out;
}

namespace {

// Hands the reason to the caller when asked for it; answers nothing.
std::nullopt_t msfRefusal(LocatedDiagnostic* failure, LocatedDiagnostic reason) {
    if (failure) *failure = std::move(reason);
    return std::nullopt;
}

// The offset is optional because a refusal such as a wrong stream index has no single place in the
// file.
LocatedDiagnostic msfError(const char* kind, const char* structure, std::optional<std::uint64_t> offset,
                           std::uint64_t length, std::vector<FormatArg> arguments = {}) {
    LocatedDiagnostic d;
    d.kind = kind;
    d.severity = LocatedDiagnostic::Severity::error;
    d.structure = structure;
    d.offset = offset;
    d.length = length;
    d.arguments = std::move(arguments);
    return d;
}

} // namespace

std::optional<MSFFile> MSFFile::open(std::shared_ptr<const Bytes> file, LocatedDiagnostic* failure) {
    // The view is taken before the pointer is moved away in the next line. A null pointer gives an
    // empty view, which the other overload refuses as too short.
    const ByteView data = file ? ByteView(*file) : ByteView();
    return open(data, std::move(file), failure);
}

std::optional<MSFFile> MSFFile::open(ByteView data, std::shared_ptr<const void> owner, LocatedDiagnostic* failure) {
    constexpr const char* superblock = "msf_superblock";
    constexpr std::uint64_t superblockSize = 56;
    // The 32 bytes of magic and six fields of 4 bytes make 56, so none of the header reads below
    // can run out of data.
    if (data.size() < superblockSize)
        return msfRefusal(failure, msfError("msf_too_short", superblock, 0, superblockSize,
                                            {static_cast<std::uint64_t>(data.size())}));
    const std::uint64_t fileSize = data.size();
    if (!std::equal(magic().begin(), magic().end(), data.begin()))
        return msfRefusal(failure, msfError("msf_bad_magic", superblock, 0, magic().size()));
    ByteReader header(data, 32);
    const std::uint32_t blockSize = header.readU32();
    header.readU32();  // free block map block
    const std::uint32_t blockCount = header.readU32();
    const std::uint32_t directoryBytes = header.readU32();
    // Read only to keep the reader in step: this field lies at byte 48 and the block map address
    // at byte 52.
    header.readU32();
    const std::uint32_t blockMapAddress = header.readU32();
    if (blockSize != 512 && blockSize != 1024 && blockSize != 2048 && blockSize != 4096)
        return msfRefusal(failure, msfError("msf_bad_block_size", superblock, 32, 4, {blockSize}));
    // The product is formed in 64 bits. In 32 bits, 4096 times 1048576 blocks would wrap to 0 and
    // pass. A file longer than its declared blocks is accepted.
    if (blockCount == 0 || static_cast<std::uint64_t>(blockSize) * blockCount > fileSize)
        return msfRefusal(failure, msfError("msf_bad_block_count", superblock, 40, 4, {blockCount, blockSize, fileSize}));
    // The directory is a stream too: with repeated block numbers a tiny file
    // could otherwise declare one far larger than itself.
    if (directoryBytes == 0 || directoryBytes > fileSize)
        return msfRefusal(failure, msfError("msf_bad_directory_size", superblock, 44, 4, {directoryBytes, fileSize}));
    if (blockMapAddress >= blockCount)
        return msfRefusal(failure, msfError("msf_block_map_past_blocks", superblock, 52, 4, {blockMapAddress, blockCount}));

    const Bytes blockMap = copyBlocks(data, {blockMapAddress}, blockSize, blockSize);
    const std::uint64_t blockMapOffset = static_cast<std::uint64_t>(blockMapAddress) * blockSize;
    // Rounds up: a directory of 5000 bytes in blocks of 1024 needs (5000 + 1023) / 1024 = 5
    // blocks.
    const std::int64_t directoryBlockCount = (static_cast<std::int64_t>(directoryBytes) + blockSize - 1) / blockSize;
    // The list of directory blocks must fit in the single block map block. With blocks of 4096
    // that is 1024 entries, which limits the directory to 4 MiB and keeps the reads below inside
    // the map.
    if (directoryBlockCount * 4 > static_cast<std::int64_t>(blockMap.size()))
        return msfRefusal(failure, msfError("msf_directory_too_long", "msf_block_map", blockMapOffset, blockSize,
                                            {directoryBlockCount, blockSize / 4}));
    ByteReader mapReader(blockMap);
    std::vector<std::uint32_t> directoryBlocks;
    for (std::int64_t i = 0; i < directoryBlockCount; ++i) {
        const std::uint32_t block = mapReader.readU32();
        // All blocks below blockCount lie inside the file, as checked above, so the copy of the
        // directory cannot stop early and leave zeros that would be read as stream sizes.
        if (block >= blockCount) {
            auto reason = msfError("msf_directory_block_past_blocks", "msf_block_map",
                                   blockMapOffset + 4 * static_cast<std::uint64_t>(i), 4, {block, blockCount});
            reason.index = i;
            return msfRefusal(failure, std::move(reason));
        }
        directoryBlocks.push_back(block);
    }
    const Bytes directory = copyBlocks(data, directoryBlocks, directoryBytes, blockSize);
    // Where a byte of the directory lies in the file.
    const auto directoryOffset = [&](std::int64_t position) -> std::optional<std::uint64_t> {
        if (position < 0 || position >= static_cast<std::int64_t>(directoryBytes)) return std::nullopt;
        // With blocks of 4096, position 5000 is byte 904 of the directory's second block, wherever
        // that block lies in the file.
        return static_cast<std::uint64_t>(directoryBlocks[static_cast<size_t>(position / blockSize)]) * blockSize +
               static_cast<std::uint64_t>(position % blockSize);
    };

    constexpr const char* streamDirectory = "msf_stream_directory";
    ByteReader reader(directory);
    const std::uint32_t streamCount = reader.readU32();
    if (reader.failed())
        return msfRefusal(failure, msfError("msf_directory_too_short", streamDirectory, directoryOffset(0),
                                            directoryBytes, {directoryBytes}));
    // Each stream needs at least its 4-byte size, so a count that the rest of the directory cannot
    // hold is refused before it sets the size of the reserves below.
    if (streamCount > maximumStreamCount || static_cast<std::int64_t>(streamCount) * 4 > reader.remaining())
        return msfRefusal(failure, msfError("msf_too_many_streams", streamDirectory, directoryOffset(0), 4,
                                            {streamCount, directoryBytes}));
    MSFFile msf;
    msf.owner_ = std::move(owner);
    msf.file_ = data;
    msf.blockSize_ = blockSize;
    msf.streamSizes_.reserve(streamCount);
    // All sizes come first, followed by the block lists in the same order, so the sizes must be
    // read completely before any list.
    for (std::uint32_t i = 0; i < streamCount; ++i) msf.streamSizes_.push_back(reader.readU32());
    msf.streamBlocks_.reserve(streamCount);
    for (std::uint32_t size : msf.streamSizes_) {
        // A nil stream and an empty one both list no blocks, and only the stored size tells them
        // apart. Without the first case, the nil marker would count as a stream of almost 4 GiB.
        const std::int64_t count = size == nilStreamSize ? 0 : (static_cast<std::int64_t>(size) + blockSize - 1) / blockSize;
        // Tested before the reserve below, so a huge declared size cannot ask for more entries
        // than the directory holds.
        if (reader.remaining() < 4 * count) {
            auto reason = msfError("msf_stream_blocks_past_directory", streamDirectory, directoryOffset(reader.offset()),
                                   static_cast<std::uint64_t>(reader.remaining()), {count, directoryBytes});
            // Lists are pushed in stream order, so the number already stored is the index of the
            // stream being read.
            reason.index = static_cast<std::int64_t>(msf.streamBlocks_.size());
            return msfRefusal(failure, std::move(reason));
        }
        std::vector<std::uint32_t> blocks;
        blocks.reserve(static_cast<size_t>(count));
        // The numbers are kept unchecked, so one damaged stream does not prevent the others from
        // being read.
        for (std::int64_t k = 0; k < count; ++k) blocks.push_back(reader.readU32());
        msf.streamBlocks_.push_back(std::move(blocks));
    }
    return msf;
}

std::optional<Bytes> MSFFile::readStream(std::int64_t index, LocatedDiagnostic* failure) const {
    const auto refuse = [&](const char* kind, std::vector<FormatArg> arguments) {
        auto reason = msfError(kind, "msf_stream_directory", std::nullopt, 0, std::move(arguments));
        reason.index = index;
        return msfRefusal(failure, std::move(reason));
    };
    if (index < 0 || index >= streamCount()) return refuse("msf_stream_missing", {index, streamCount()});
    const std::uint32_t size = streamSizes_[static_cast<size_t>(index)];
    // An empty stream is different: it passes all checks and yields an empty buffer.
    if (size == nilStreamSize) return refuse("msf_stream_nil", {index});
    // Repeated block numbers can make a stream look larger than the file;
    // such a stream is damaged and must not drive a huge allocation.
    if (size > file_.size()) return refuse("msf_stream_larger_than_file", {index, size, file_.size()});
    // Counts the whole blocks really present and not those the header declares: a file of 9000
    // bytes with blocks of 4096 has 2, numbered 0 and 1. A default-made MSFFile has no streams and
    // returns above, before dividing by its zero block size.
    const std::int64_t usableBlocks = static_cast<std::int64_t>(file_.size()) / blockSize_;
    const auto& blocks = streamBlocks_[static_cast<size_t>(index)];
    for (std::uint32_t block : blocks) {
        if (block >= usableBlocks) return refuse("msf_stream_block_past_file", {index, block, usableBlocks});
    }
    // Each block was checked above and the list's length was derived from size, so the copy is
    // complete and has no zero-filled tail.
    return copyBlocks(file_, blocks, size, blockSize_);
}

} // namespace kx
