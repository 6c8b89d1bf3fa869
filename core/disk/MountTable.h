#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kx {

// One line of the kernel's mount table (mountinfo format), its names
// unescaped.
struct MountTableEntry {
    std::string deviceNumber;  // "7:1"
    std::string mountPoint;
    // What the mount itself says ("ro", "noexec", "relatime").
    std::vector<std::string> mountOptions;
    // "ext4"; a FUSE volume says "fuseblk" or "fuse", with ".helper" only
    // where the helper asked for it.
    std::string fileSystemType;
    std::string source;
    // What the file system itself says ("errors=remount-ro"; for FUSE the
    // connection's "user_id=0").
    std::vector<std::string> superOptions;
    bool operator==(const MountTableEntry&) const = default;

    // True for a volume that a helper process serves.
    bool isFUSE() const;
};

// The entries of a mount table file, at most maxLines of them; malformed
// lines are passed over. Empty when the file cannot be read.
std::vector<MountTableEntry> readMountTable(const std::string& path, std::size_t maxLines = 100000);

// "a,b,c" as its parts; "" as none.
std::vector<std::string> splitMountOptions(const std::string& text);

} // namespace kx
