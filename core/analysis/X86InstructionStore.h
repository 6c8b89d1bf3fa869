#pragma once

#include "foundation/Bytes.h"
#include "isa/x86/X86AddressMode.h"
#include "isa/x86/X86DecodedInstruction.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kx {

// The decoded instructions of a code flow. Whole images hold millions, so
// only where each one's bytes are and its real-mode segment are kept; the
// instruction is decoded again from the image bytes when asked for.
class X86InstructionStore {
public:
    X86InstructionStore() = default;
    X86InstructionStore(std::shared_ptr<const Bytes> bytes, X86AddressMode mode, bool realMode)
        : bytes_(std::move(bytes)), mode_(mode), realMode_(realMode) {}

    // Records an instruction decoded at a file offset; one decoded again replaces it.
    void insert(const X86DecodedInstruction& instruction, std::uint64_t fileOffset,
                std::optional<std::uint64_t> segment);
    bool contains(std::uint64_t address) const { return entries_.contains(address); }
    std::size_t size() const { return entries_.size(); }
    // The instruction at exactly this address, if one was recorded.
    std::optional<X86DecodedInstruction> find(std::uint64_t address) const;
    // As find, for an address known to hold one; throws std::out_of_range otherwise.
    X86DecodedInstruction at(std::uint64_t address) const;
    // The length in bytes of the recorded instruction, 0 where none is.
    std::size_t length(std::uint64_t address) const;
    std::vector<std::uint64_t> sortedAddresses() const;

private:
    struct Entry {
        std::uint64_t fileOffset = 0;
        std::uint64_t segment = 0;
        std::uint8_t length = 0;
        bool hasSegment = false;
    };
    static_assert(sizeof(Entry) <= 24, "a code flow holds millions of entries");

    std::shared_ptr<const Bytes> bytes_;
    X86AddressMode mode_ = X86AddressMode::protected32;
    bool realMode_ = false;
    std::unordered_map<std::uint64_t, Entry> entries_;
};

} // namespace kx
