#pragma once

#include "TestSupport.h"

#include "filesystems/DiskFileSystemType.h"
#include "filesystems/fat/FATBootRecord.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kx::test {

// Runs a fixture command that must succeed and answers what it printed. A
// failing command or a missing tool fails the test loudly by throwing, so
// nothing goes on to read a half-made image.
std::string run(const std::string& command);

// count bytes of a fixed seeded sequence: file contents in which a cluster
// read from the wrong place shows.
std::string seededBytes(std::size_t count, unsigned seed);

// The first number after the label in a tool's output; throws when the
// label is missing.
std::uint64_t numberAfter(const std::string& text, const std::string& label);

// One FAT image made by mkfs.fat (and filled by mtools): its bytes and what
// its boot sector says.
struct FATImage {
    std::string path;
    Bytes bytes;
    DiskFileSystemType type = DiskFileSystemType::unknown;
    FATBootRecord record;

    // Reads the file at path again.
    void load();
    std::uint64_t rootOffset() const;
};

// Little-endian fields of hand-made structures.
inline void put16(Bytes& b, std::size_t at, std::uint16_t v) { b[at] = v & 0xFF; b[at + 1] = v >> 8; }
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) { for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF; }
inline void put64(Bytes& b, std::size_t at, std::uint64_t v) { for (int i = 0; i < 8; ++i) b[at + i] = (v >> (8 * i)) & 0xFF; }

// An image file mounted by a FUSE driver over a loop device, so that files
// go onto it as the real driver writes them. unmount() (or destruction)
// unmounts, which waits for the driver to write everything out, and frees
// the loop device; call it before reading the image.
class FuseMount {
public:
    // mountTool is the driver's mount program (ntfs-3g, mount.exfat-fuse).
    FuseMount(const std::string& mountTool, const std::string& image, const std::filesystem::path& mountPoint);
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    // False where the machine allows no loop device or FUSE mount; failure()
    // then says what went wrong.
    bool mounted() const { return mounted_; }
    const std::string& failure() const { return failure_; }
    void unmount();

private:
    std::filesystem::path mountPoint_;
    std::string loopDevice_;
    bool mounted_ = false;
    std::string failure_;
};

} // namespace kx::test
