#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "foundation/Bytes.h"
#include "isa/BranchKind.h"
#include "isa/x86/X86AddressMode.h"
#include "isa/x86/X86DecodedInstruction.h"

namespace kx {

// The listing of one byte buffer: every byte in exactly one entry, bytes that
// do not decode as one-byte "db" entries. An entry holds only where it starts,
// its length and branch kind; the decoded instruction (and its text) is made
// again from the listing's copy of the bytes when asked for.
class X86Listing {
public:
    struct Entry {
        std::uint32_t offsetLow = 0; // the offset's low 32 bits; see highStarts_
        std::uint8_t length = 0;
        BranchKind branchKind = BranchKind::none;
        bool isData = false;
    };
    static_assert(sizeof(Entry) <= 8, "listings of whole images hold millions of entries");

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = X86DecodedInstruction;
        using difference_type = std::ptrdiff_t;
        Iterator(const X86Listing* listing, std::size_t index) : listing_(listing), index_(index) {}
        X86DecodedInstruction operator*() const { return (*listing_)[index_]; }
        Iterator& operator++() { ++index_; return *this; }
        friend bool operator==(const Iterator&, const Iterator&) = default;

    private:
        const X86Listing* listing_;
        std::size_t index_;
    };

    X86Listing() = default;
    X86Listing(ByteView bytes, std::uint64_t base, X86AddressMode mode, std::optional<std::uint64_t> codeSegment);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const Entry& entry(std::size_t index) const { return entries_[index]; }
    std::uint64_t offset(std::size_t index) const;
    std::uint64_t address(std::size_t index) const { return base_ + offset(index); }
    std::size_t length(std::size_t index) const { return entries_[index].length; }
    ByteView bytes(std::size_t index) const {
        return ByteView(bytes_).subspan(std::size_t(offset(index)), entries_[index].length);
    }
    BranchKind branchKind(std::size_t index) const { return entries_[index].branchKind; }
    // The instruction of an entry, numbered by its index.
    X86DecodedInstruction operator[](std::size_t index) const;
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, size()); }

    // Memory held for the entries and the bytes, for measurements.
    std::size_t heldBytes() const {
        return entries_.capacity() * sizeof(Entry) + bytes_.capacity() + highStarts_.capacity() * sizeof(std::size_t);
    }

private:
    Bytes bytes_;
    std::uint64_t base_ = 0;
    X86AddressMode mode_ = X86AddressMode::protected32;
    std::optional<std::uint64_t> codeSegment_;
    std::vector<Entry> entries_;
    // Index of the first entry at or past each further 4 GiB of the buffer;
    // empty for any buffer of a realistic size.
    std::vector<std::size_t> highStarts_;
};

} // namespace kx
