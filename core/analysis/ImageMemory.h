#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "executables/ExecutableSection.h"
#include "foundation/Bytes.h"

namespace kx {

// Read-only view of a PE image at virtual addresses, for value tracking and
// for the short texts of annotations. The file bytes are shared, not copied.
class ImageMemory {
public:
    static constexpr std::uint32_t writableSection = 0x80000000;
    static constexpr int previewLimit = 48;

    struct Value {
        std::uint64_t value = 0;
        bool isConstant = false; // headers and read-only sections; false for initial data
        friend bool operator==(const Value&, const Value&) = default;
    };

    ImageMemory() = default;
    ImageMemory(std::shared_ptr<const Bytes> bytes, std::uint64_t imageBase, std::vector<ExecutableSection> sections,
                std::uint64_t headerSize, std::unordered_map<std::uint64_t, std::string> importNames);

    // The little-endian value of 1, 2, 4 or 8 bytes at the address; nothing
    // for an import slot, ".tls", or bytes that no header or section covers.
    std::optional<Value> read(std::uint64_t address, int size) const;
    // The import bound at the address, a string stored there, or a position
    // in a data section.
    std::optional<std::string> describe(std::uint64_t address) const;
    // A quoted preview of a byte or UTF-16 string at [start, end).
    static std::optional<std::string> stringPreview(ByteView bytes, std::uint64_t start, std::uint64_t end);

    bool isImportSlot(std::uint64_t address) const { return importNames_.count(address) != 0; }
    const std::string* importName(std::uint64_t address) const;
    std::uint64_t imageBase() const { return imageBase_; }
    ByteView bytes() const { return bytes_ ? ByteView(*bytes_) : ByteView(); }

private:
    // The first section that covers the relative address.
    const ExecutableSection* sectionAt(std::uint64_t rva) const;

    std::shared_ptr<const Bytes> bytes_;
    std::uint64_t imageBase_ = 0;
    std::vector<ExecutableSection> sections_;
    std::uint64_t headerSize_ = 0;
    std::unordered_map<std::uint64_t, std::string> importNames_;
};

} // namespace kx
