/*
 * Finds a readable name for APFS partitions by reading their device nodes. nameAPFSContainers
 * walks the device list and resolves each APFS partition to a path; apfsContainerVolumeName opens
 * that path as a ReadOnlyNode, runs the structure analysis over it and picks a volume name. A
 * failure on the way, be it a missing path, a node that does not open or a container without named
 * volumes, leaves the display name as it was.
 */
#include "diskwindow/APFSCardNames.h"

#include "disk/DiskUtility.h"
#include "disk/SectorSource.h"
#include "partitions/DiskStructureAnalysis.h"

#include <algorithm>
#include <array>
#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {
namespace {

// A device node (or, in tests, a file standing in for one) opened for
// reading only; the card never writes.
class ReadOnlyNode final : public SectorSource {
public:
    static std::unique_ptr<ReadOnlyNode> open(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return nullptr;
        // From here the node owns the descriptor, so each early return below closes it through the
        // destructor.
        auto node = std::unique_ptr<ReadOnlyNode>(new ReadOnlyNode(fd));
        struct stat info {};
        if (::fstat(fd, &info) != 0) return nullptr;
        // A regular file has its length in st_size; a block device does not report its capacity
        // there and is asked through the ioctl. Other kinds of node are refused.
        if (S_ISREG(info.st_mode)) {
            node->size_ = static_cast<std::uint64_t>(info.st_size);
        } else if (!S_ISBLK(info.st_mode) || ::ioctl(fd, BLKGETSIZE64, &node->size_) != 0) {
            return nullptr;
        }
        return node;
    }
    ~ReadOnlyNode() override { ::close(fd_); }

    std::uint64_t totalByteCount() const override { return size_; }
    int sectorSize() const override { return 512; }
    Bytes read(std::uint64_t offset, std::int64_t count) override {
        if (count <= 0 || offset >= size_) return {};
        // Cuts the request at the end: with 1000 bytes in all, offset 900 and count 512 leave 100.
        // The check above keeps size_ - offset from wrapping.
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count),
                                                                               size_ - offset));
        Bytes bytes(wanted);
        std::size_t done = 0;
        while (done < wanted) {
            const ssize_t got = ::pread(fd_, bytes.data() + done, wanted - done, static_cast<off_t>(offset + done));
            // pread may return fewer bytes than asked, hence the loop. The end of the data and an
            // error both stop it, and the caller gets what was read so far, possibly nothing.
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
        return bytes;
    }
    bool isWritable() const override { return false; }
    bool write(std::uint64_t, ByteView) override { return false; }
    std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
    void cancel() override {}

private:
    explicit ReadOnlyNode(int fd) : fd_(fd) {}
    int fd_;
    std::uint64_t size_ = 0;
};

bool isSystemVolumeName(const std::string& name) {
    static constexpr std::array<const char*, 4> system = {"Preboot", "Recovery", "VM", "Update"};
    // Compares text rather than pointers, because name is a std::string. The match is exact, so
    // "preboot" does not count as a system name.
    return std::find(system.begin(), system.end(), name) != system.end();
}

} // namespace

std::optional<std::string> apfsContainerVolumeName(const std::string& devicePath) {
    auto node = ReadOnlyNode::open(devicePath);
    if (!node) return std::nullopt;
    const DiskPartitionNode root = analyzeDiskStructure(*node);
    std::vector<std::string> names;
    if (root.children)
        for (const auto& child : *root.children)
            if (const auto* volume = child.kind.as<DiskPartitionNodeKind::APFSVolume>())
                if (!volume->volume.volumeName.empty()) names.push_back(volume->volume.volumeName);
    if (names.empty()) return std::nullopt;
    const auto user = std::find_if(names.begin(), names.end(), [](const auto& name) { return !isSystemVolumeName(name); });
    // Volumes "Preboot", "Data" and "VM" give "Data"; with only "Preboot" and "VM" the first one,
    // "Preboot", is used.
    return user != names.end() ? *user : names.front();
}

void nameAPFSContainers(std::vector<DiskDevice>& devices, DiskUtility& utility) {
    for (auto& device : devices)
        for (auto& partition : device.partitions) {
            if (partition.filesystemName != "apfs") continue;
            const auto path = utility.devicePathForName(partition.deviceIdentifier);
            if (!path) continue;
            if (auto name = apfsContainerVolumeName(*path)) partition.displayName = std::move(*name);
        }
}

} // namespace kx
