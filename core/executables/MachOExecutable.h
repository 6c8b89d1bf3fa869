#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kx {

// One section entry of a segment command.
struct MachOSection {
    std::string name;
    std::string segmentName;
    std::uint64_t address = 0;
    std::uint64_t size = 0;       // 0 when its file bytes lie outside the slice
    std::int64_t fileOffset = 0;  // absolute
    std::uint32_t flags = 0;      // low byte: type
    std::uint32_t reserved1 = 0;
    std::uint32_t reserved2 = 0;

    // Zero-fill sections have no bytes in the file.
    bool hasFileData() const {
        const auto type = flags & 0xFF;
        return type != 0x1 && type != 0xC && type != 0x12;
    }
    bool operator==(const MachOSection&) const = default;
};

// One LC_SEGMENT or LC_SEGMENT_64 command.
struct MachOSegment {
    std::string name;
    std::uint64_t vmAddress = 0;
    std::uint64_t vmSize = 0;
    std::int64_t fileOffset = 0; // absolute
    std::uint64_t fileSize = 0;  // 0 when the file range leaves the slice
    std::uint32_t maxProtection = 0;
    std::uint32_t initProtection = 0;
    std::vector<MachOSection> sections;

    bool operator==(const MachOSegment&) const = default;
};

// fileOffset (from LC_MAIN) or virtualAddress (from LC_UNIXTHREAD).
struct MachOEntryFileOffset {
    std::int64_t value = 0;
    bool operator==(const MachOEntryFileOffset&) const = default;
};
struct MachOEntryVirtualAddress {
    std::uint64_t value = 0;
    bool operator==(const MachOEntryVirtualAddress&) const = default;
};
using MachOEntryPoint = std::variant<MachOEntryFileOffset, MachOEntryVirtualAddress>;

enum class MachOCPUKind { i386, x86_64, arm, arm64, arm64_32, ppc, ppc64, other };

// One Mach-O image; all offsets are absolute file offsets.
struct MachOSlice {
    std::int64_t fileOffset = 0;
    std::int64_t size = 0;
    std::int32_t cpuType = 0;
    std::uint32_t cpuSubtype = 0;
    bool is64 = false;
    bool isBigEndian = false;
    std::uint32_t fileType = 0;
    std::uint32_t flags = 0;
    std::vector<MachOSegment> segments;
    std::optional<MachOEntryPoint> entryPoint;
    std::vector<std::uint64_t> functionStarts;
    std::map<std::uint64_t, std::string> symbolNames;
    std::map<std::uint64_t, std::string> exports;
    std::map<std::uint64_t, std::string> importSlots;
    std::vector<std::uint64_t> rebaseCodeTargets;

    MachOCPUKind cpuKind() const;
    // Address of the slice's mach header: the first segment that maps the
    // slice's start with file bytes.
    std::optional<std::uint64_t> imageBase() const;
    // "Mach-O x86_64 (64 Bit)".
    std::string formatText() const;

    bool operator==(const MachOSlice&) const = default;
};

// One fat_arch (or fat_arch_64) entry of a universal file.
struct MachOFatArch {
    std::int64_t entryOffset = 0;
    bool is64 = false; // fat_arch_64: 8-byte offset and size, a reserved word
    std::int32_t cpuType = 0;
    std::uint32_t cpuSubtype = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t align = 0;
    std::uint32_t reserved = 0;

    std::int64_t entrySize() const { return is64 ? 32 : 20; }
};

struct MachOExecutable {
    bool isFat = false;
    std::vector<MachOSlice> slices;

    // The slice analysed by default: the first arm64, else x86_64, else i386.
    const MachOSlice* preferredSlice() const;

    bool operator==(const MachOExecutable&) const = default;
};

} // namespace kx
