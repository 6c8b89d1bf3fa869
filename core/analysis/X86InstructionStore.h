#pragma once

#include "foundation/Bytes.h"
#include "foundation/ChunkedLog.h"
#include "foundation/LargeArray.h"
#include "isa/x86/X86AddressMode.h"
#include "isa/x86/X86DecodedInstruction.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kx {

// The decoded instructions of a code flow. Whole images hold millions, so
// only where each one's bytes are and its real-mode segment are kept; the
// instruction is decoded again from the image bytes when asked for.
//
// The entries lie in one vector sorted by address once discovery is done
// (seal), so that a walk through the code steps from one entry to the next
// and lookups touch a small bitmap of instruction starts rather than a
// node per instruction. A store is sealed before it is shared: the first
// lookup after an insert seals it.
class X86InstructionStore {
public:
    X86InstructionStore() = default;
    X86InstructionStore(std::shared_ptr<const Bytes> bytes, X86AddressMode mode, bool realMode)
        : bytes_(std::move(bytes)), mode_(mode), realMode_(realMode) {}

    // Records an instruction decoded at a file offset; one decoded again replaces it.
    void insert(const X86DecodedInstruction& instruction, std::uint64_t fileOffset,
                std::optional<std::uint64_t> segment);
    bool contains(std::uint64_t address) const;
    std::size_t size() const { return count_; }
    // The instruction at exactly this address, if one was recorded.
    std::optional<X86DecodedInstruction> find(std::uint64_t address) const;
    // As find, for an address known to hold one; throws std::out_of_range otherwise.
    X86DecodedInstruction at(std::uint64_t address) const;
    // The length in bytes of the recorded instruction, 0 where none is.
    std::size_t length(std::uint64_t address) const;
    std::vector<std::uint64_t> sortedAddresses() const;

    // Sorts the entries by address; inserts after it are sorted in by the next lookup.
    void seal() const;
    // As seal, giving the position each instruction inserted since the last seal
    // now has, in the order they were inserted.
    LargeArray<std::size_t> sealWithPositions();
    // Positions in address order, 0 to size() - 1, of a sealed store.
    std::optional<std::size_t> indexOf(std::uint64_t address) const;
    std::uint64_t addressAt(std::size_t index) const { return entries_[index].address; }
    std::size_t lengthAt(std::size_t index) const { return entries_[index].length; }
    std::optional<X86DecodedInstruction> decodeAt(std::size_t index) const;

private:
    struct Entry {
        std::uint64_t address = 0;
        std::uint64_t fileOffset = 0;
        std::uint64_t segment = 0;
        std::uint8_t length = 0;
        bool hasSegment = false;
    };
    static_assert(sizeof(Entry) <= 32, "a code flow holds millions of entries");

    // One bit per address of a block of pageSize addresses. Once sealed,
    // base is the number of instruction starts in the blocks below it and
    // below[w] the number in the words of this block before word w.
    static constexpr unsigned pageShift = 9;
    static constexpr std::uint64_t pageSize = std::uint64_t(1) << pageShift;
    static constexpr std::size_t pageWords = pageSize / 64;
    struct alignas(64) Page { // the bits in one cache line
        std::array<std::uint64_t, pageWords> bits{};
        std::uint64_t base = 0;
        std::array<std::uint16_t, pageWords> below{};
    };
    // Pages are found through regions of regionPages consecutive pages, each
    // a small table of page numbers plus one; regions are few, so their
    // index stays in the cache where one of pages would not.
    static constexpr unsigned regionShift = 7;
    static constexpr std::size_t regionPages = std::size_t(1) << regionShift;
    using Region = std::array<std::uint32_t, regionPages>;
    const Page* pageOf(std::uint64_t address) const;
    std::size_t rank(const Page& page, std::uint64_t address) const;

    std::shared_ptr<const Bytes> bytes_;
    X86AddressMode mode_ = X86AddressMode::protected32;
    bool realMode_ = false;
    std::size_t count_ = 0; // distinct addresses
    std::unordered_map<std::uint64_t, std::uint32_t> regionIndex_; // region number to regions_
    std::vector<Region> regions_;
    std::uint64_t lastPageNumber_ = 0; // the page of the latest insert, which the next one mostly shares
    std::size_t lastPage_ = SIZE_MAX;
    mutable LargeArray<Entry> entries_; // by address, as of the last seal
    mutable ChunkedLog<Entry> pending_;  // inserted since
    mutable std::vector<Page> pages_;
    mutable bool sealed_ = true;
};

} // namespace kx
