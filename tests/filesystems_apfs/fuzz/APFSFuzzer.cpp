// libFuzzer entry over the APFS reader: container superblock, checkpoints,
// volumes, catalog listing and path lookup.
//
// A container made by mkapfs spreads its objects over tens of megabytes, so
// an input is a sparse image: records of a 32-bit little-endian block number
// followed by up to 4096 bytes of that block. Blocks not given read as zeros.
#include "foundation/ByteReaders.h"
#include "filesystems/apfs/APFSContainerSuperblock.h"
#include "filesystems/apfs/APFSFileSystemTree.h"
#include "filesystems/apfs/APFSVolumeSuperblock.h"
#include "foundation/CheckedMath.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr std::uint64_t blockBytes = 4096;
constexpr std::uint64_t imageBytes = 128ull << 20;

class SparseSectorSource final : public kx::SectorSource {
public:
    explicit SparseSectorSource(kx::ByteView input) {
        std::size_t at = 0;
        while (at + 4 <= input.size()) {
            const auto block = kx::readUInt32LE(input, static_cast<std::int64_t>(at)) % (imageBytes / blockBytes);
            at += 4;
            const auto length = std::min<std::size_t>(blockBytes, input.size() - at);
            blocks_[block] = kx::Bytes(input.begin() + static_cast<std::ptrdiff_t>(at),
                                       input.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
        }
    }
    std::uint64_t totalByteCount() const override { return imageBytes; }
    int sectorSize() const override { return 512; }
    kx::Bytes read(std::uint64_t offset, std::int64_t count) override {
        if (count < 1 || offset >= imageBytes) return {};
        const auto length = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), imageBytes - offset);
        kx::Bytes out(length);
        for (auto it = blocks_.lower_bound(offset / blockBytes); it != blocks_.end() && it->first * blockBytes < offset + length; ++it) {
            const auto start = it->first * blockBytes;
            for (std::size_t i = 0; i < it->second.size(); ++i)
                if (start + i >= offset && start + i < offset + length) out[start + i - offset] = it->second[i];
        }
        return out;
    }
    bool isWritable() const override { return false; }
    bool write(std::uint64_t, kx::ByteView) override { return false; }
    std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
    void cancel() override {}

private:
    std::map<std::uint64_t, kx::Bytes> blocks_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader writes its debug lines to standard output.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto source = std::make_shared<SparseSectorSource>(kx::ByteView(data, size));
    // Block 0 and the volumes are parsed directly: the verified reads pause
    // between attempts, which would slow fuzzing down for nothing.
    auto first = kx::APFSContainerSuperblock::parse(source->read(0, blockBytes));
    if (!first) return 0;
    kx::APFSFindingList findings;
    const auto container = first->newestCheckpoint(*source, 0, &findings);
    const int blockSize = static_cast<int>(container.blockSize);
    if (blockSize < 4096 || blockSize > 65536) return 0;
    auto volumes = container.resolveVolumes(*source, 0, &findings);
    if (volumes.size() > 4) volumes.resize(4);
    for (const auto& resolved : volumes) {
        const auto offset = kx::checkedMul(resolved.physicalBlock, static_cast<std::uint64_t>(blockSize));
        if (!offset) continue;
        auto volume = kx::APFSVolumeSuperblock::parse(source->read(*offset, blockSize));
        if (!volume) continue;
        (void)kx::APFSFileSystemTree::snapshotRoot(*volume, *source, 0, blockSize);
        auto tree = kx::APFSFileSystemTree::open(*volume, source, 0, blockSize);
        if (!tree) continue;
        for (std::uint64_t directory : {1ull, 2ull, 16ull}) {
            for (const auto& entry : tree->listDirectory(directory).entries) {
                if (auto inode = tree->inodeRecord(entry.fileID)) (void)tree->fileExtents(inode->privateID);
            }
        }
        (void)tree->resolvePath("/", 2);
        (void)tree->resolvePath("/docs/b.txt", 2);
        (void)tree->resolvePath("/link/../docs/a10.txt", 2);
        (void)tree->resolvePath("private/var/../tmp", 2);
    }
    return 0;
}
