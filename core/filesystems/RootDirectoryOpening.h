#pragma once

#include "filesystems/DiskFileSystemType.h"

#include <cstdint>

namespace kx {

// What a caller needs to open the root directory of a volume: the exFAT
// root's first cluster, the NTFS root's MFT record number, the APFS root's
// object identifier.
struct RootDirectoryReference {
    DiskFileSystemType fileSystem = DiskFileSystemType::unknown;
    std::uint64_t identifier = 0;

    bool operator==(const RootDirectoryReference&) const = default;
};

// A boot record or superblock that knows where its volume's root directory is.
class RootDirectoryOpening {
public:
    virtual ~RootDirectoryOpening() = default;
    // No state of its own, so records deriving from it compare by their fields.
    bool operator==(const RootDirectoryOpening&) const = default;
    virtual RootDirectoryReference rootDirectory() const = 0;

protected:
    RootDirectoryOpening() = default;
    RootDirectoryOpening(const RootDirectoryOpening&) = default;
    RootDirectoryOpening& operator=(const RootDirectoryOpening&) = default;
};

} // namespace kx
