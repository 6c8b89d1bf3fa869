#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kx {

struct MachOFlagName {
    std::uint64_t mask;
    const char* name;
};

// Published Mach-O constant names; nothing for values without one.
std::optional<std::string> machOFileTypeName(std::uint64_t value);
std::optional<std::string> machOLoadCommandName(std::uint64_t value);
std::optional<std::string> machOSectionTypeName(std::uint64_t value);
std::optional<std::string> machOPlatformName(std::uint64_t value);
std::optional<std::string> machOToolName(std::uint64_t value);
std::span<const MachOFlagName> machOHeaderFlagNames();
std::span<const MachOFlagName> machOSectionAttributeNames();

// Short processor name ("x86_64", "arm64e", "cpu 0x7B").
std::string cpuTypeName(std::int32_t cpuType, std::uint32_t cpuSubtype);
// Constant name ("CPU_TYPE_X86_64"), or the unknown-machine text.
std::string cpuTypeConstantName(std::int32_t cpuType);

} // namespace kx
