#pragma once

#include "executables/ExecutableField.h"
#include "executables/ExecutableInspection.h"
#include "foundation/Bytes.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kxtest {

// A private temporary folder shared by the whole run (fixtures built once),
// removed when the process ends.
std::filesystem::path temporaryFolder();

// Field lookup by a path of names ("PE (64 Bit)/SizeOfHeaders").
const kx::ExecutableField* findField(const std::vector<kx::ExecutableField>& groups, const std::string& path);

// The leading "0x…" number of a field value; all ones for a missing field.
std::uint64_t fieldNumber(const kx::ExecutableField* f);

// The inspection of bytes that must be an executable (a test failure when not).
kx::ExecutableInspection inspect(const kx::Bytes& b);

void putLE(kx::Bytes& b, std::size_t offset, std::uint64_t value, int width);

// A small PE image made byte by byte: headers in the first 0x200 bytes,
// each section's raw data at the next multiple of 0x200.
struct PEBuilder {
    struct Section {
        std::string name;
        std::uint32_t rva = 0;
        std::uint32_t virtualSize = 0;
        std::uint32_t characteristics = 0x60000020;
        kx::Bytes data;
    };
    bool pe32Plus = true;
    std::uint16_t machine = 0x8664;
    std::uint64_t imageBase = 0x140000000;
    std::uint32_t numberOfRvaAndSizes = 16;
    std::map<int, std::pair<std::uint32_t, std::uint32_t>> directories;
    std::vector<Section> sections;

    kx::Bytes build() const;
};

} // namespace kxtest
