#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/Bytes.h"
#include "isa/BranchKind.h"
#include "isa/arm64/A64DecodedInstruction.h"

namespace kx {

// The listing of one byte buffer: a 4-byte word per entry and a last entry for a shorter
// tail. An entry holds only its branch kind and whether its word decodes; the instruction
// (and its text) is made again from the listing's copy of the bytes when asked for.
class A64Listing {
public:
    struct Entry {
        BranchKind branchKind = BranchKind::none;
        bool isData = false;
    };
    static_assert(sizeof(Entry) <= 2, "listings of whole images hold millions of entries");

    A64Listing() = default;
    A64Listing(ByteView bytes, std::uint64_t base);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const Entry& entry(std::size_t index) const { return entries_[index]; }
    std::uint64_t offset(std::size_t index) const { return std::uint64_t(index) * wordSize; }
    std::uint64_t address(std::size_t index) const { return base_ + offset(index); }
    std::size_t length(std::size_t index) const {
        return std::min<std::size_t>(wordSize, bytes_.size() - std::size_t(offset(index)));
    }
    ByteView bytes(std::size_t index) const { return ByteView(bytes_).subspan(std::size_t(offset(index)), length(index)); }
    BranchKind branchKind(std::size_t index) const { return entries_[index].branchKind; }
    A64DecodedInstruction operator[](std::size_t index) const;

    std::size_t heldBytes() const { return entries_.capacity() * sizeof(Entry) + bytes_.capacity(); }

    static constexpr std::size_t wordSize = 4;

private:
    Bytes bytes_;
    std::uint64_t base_ = 0;
    std::vector<Entry> entries_;
};

} // namespace kx
