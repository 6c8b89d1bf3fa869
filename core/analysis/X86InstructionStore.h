#pragma once

#include "foundation/Bytes.h"
#include "foundation/ChunkedLog.h"
#include "foundation/LargeArray.h"
#include "isa/x86/X86AddressMode.h"
#include "isa/x86/X86DecodedInstruction.h"

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kx {

// The decoded instructions of a code flow. Whole images hold millions, so
// only where each one's bytes are, its real-mode segment and where the flow
// found it are kept; the instruction is decoded again from the image bytes
// when asked for.
//
// The entries stay where they were logged, in decoding order; sealing the
// store once discovery is done orders them by address through a table of
// log indexes, so that a walk through the code steps from one position to
// the next (mostly neighbours in the log as well) and lookups touch a small
// bitmap of instruction starts rather than a node per instruction. A store
// is sealed before it is shared: the first lookup after an insert seals it.
class X86InstructionStore {
public:
    X86InstructionStore() = default;
    X86InstructionStore(std::shared_ptr<const Bytes> bytes, X86AddressMode mode, bool realMode)
        : bytes_(std::move(bytes)), mode_(mode), realMode_(realMode) {}

    // Where discovery found an instruction: the function it belongs to and
    // the start of the stream that decoded it.
    struct Placement {
        std::uint64_t function = 0;
        std::uint64_t streamStart = 0;
        friend bool operator==(const Placement&, const Placement&) = default;
    };

    // Records an instruction decoded at a file offset; one decoded again replaces it.
    void insert(const X86DecodedInstruction& instruction, std::uint64_t fileOffset,
                std::optional<std::uint64_t> segment, std::optional<Placement> placement = std::nullopt);
    bool contains(std::uint64_t address) const;
    std::size_t size() const { return count_; }
    // The instruction at exactly this address, if one was recorded.
    std::optional<X86DecodedInstruction> find(std::uint64_t address) const;
    // As find, for an address known to hold one; throws std::out_of_range otherwise.
    X86DecodedInstruction at(std::uint64_t address) const;
    // The length in bytes of the recorded instruction, 0 where none is.
    std::size_t length(std::uint64_t address) const;
    std::vector<std::uint64_t> sortedAddresses() const;

    // Orders the entries by address; inserts after it are ordered in by the next lookup.
    void seal() const;
    // Positions in address order, 0 to size() - 1, of a sealed store.
    std::optional<std::size_t> indexOf(std::uint64_t address) const;
    // The position of the instruction whose bytes cover an address; only the
    // nearest start at or below it is tried.
    std::optional<std::size_t> indexContaining(std::uint64_t address) const;
    std::uint64_t addressAt(std::size_t index) const { return entry(index).address; }
    std::size_t lengthAt(std::size_t index) const { return entry(index).length(); }
    std::optional<X86DecodedInstruction> decodeAt(std::size_t index) const;
    // The real-mode segment of the instruction at a position, if it has one.
    std::optional<std::uint64_t> segmentAt(std::size_t index) const { return entry(index).segment(); }
    // Asks for the entry at a position to be fetched into the cache ahead of
    // a read: the entries of a large store lie in decoding order, so a
    // position picked out of address order is mostly a miss.
    void prefetch(std::size_t index) const { __builtin_prefetch(&entry(index)); }
    // Calls f(position, address) for each instruction of the sealed store in
    // address order, reading only the bitmap of instruction starts, not the entries.
    template <class F>
    void forEachAddress(F&& f) const;
    // Where discovery found the instruction, if it was recorded with a placement.
    std::optional<Placement> placement(std::uint64_t address) const;
    std::optional<Placement> placementAt(std::size_t index) const { return placementOf(order_[index]); }
    // Calls f(position, placement) for each instruction recorded with a
    // placement, in the order they were recorded, which reads the entries
    // one after another.
    template <class F>
    void forEachPlacement(F&& f) const;

private:
    // An address and, packed into one word, where its bytes are (a file
    // offset below 1 TiB), how many (at most 15) and the real-mode segment
    // (16 bits) if any.
    struct Entry {
        static constexpr unsigned offsetBits = 40;
        static constexpr std::uint64_t offsetLimit = std::uint64_t(1) << offsetBits;
        static constexpr unsigned lengthShift = offsetBits; // 4 bits
        static constexpr unsigned segmentFlagShift = 47;
        static constexpr unsigned segmentShift = 48; // 16 bits
        std::uint64_t address = 0;
        std::uint64_t packed = 0;

        std::uint64_t fileOffset() const { return packed & (offsetLimit - 1); }
        std::size_t length() const { return static_cast<std::size_t>((packed >> lengthShift) & 0xF); }
        std::optional<std::uint64_t> segment() const {
            if (!((packed >> segmentFlagShift) & 1)) return std::nullopt;
            return packed >> segmentShift;
        }
    };
    static_assert(sizeof(Entry) == 16, "a code flow holds millions of entries");
    // The placements of the log, run by run: discovery logs the
    // instructions of one stream one after another, all with one placement,
    // so a run stands for a stream's entries from its first log index to the
    // next run's.
    struct PlacementRun {
        std::uint64_t function = 0;
        std::uint64_t streamStart = 0;
        std::uint32_t firstLogIndex = 0;
        bool placed = false;
    };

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
    // The positions of recorded addresses, for addresses that mostly share a page with the one before.
    class PositionFinder {
    public:
        explicit PositionFinder(const X86InstructionStore& store) : store_(store) {}
        std::size_t operator()(std::uint64_t address);

    private:
        const X86InstructionStore& store_;
        const Page* page_ = nullptr;
        std::uint64_t pageNumber_ = 0;
    };
    // The entry at a position of the sealed store.
    const Entry& entry(std::size_t index) const { return log_[order_[index]]; }
    std::optional<Placement> placementOf(std::uint32_t logIndex) const;

    std::shared_ptr<const Bytes> bytes_;
    X86AddressMode mode_ = X86AddressMode::protected32;
    bool realMode_ = false;
    std::size_t count_ = 0; // distinct addresses
    std::unordered_map<std::uint64_t, std::uint32_t> regionIndex_; // region number to regions_
    mutable std::vector<Region> regions_; // sealing renumbers the pages
    mutable std::vector<std::pair<std::uint64_t, std::uint32_t>> regionOrder_; // region number and index, ascending, as of the last seal
    std::uint64_t lastPageNumber_ = 0; // the page of the latest insert, which the next one mostly shares
    mutable std::size_t lastPage_ = SIZE_MAX;
    ChunkedLog<Entry> log_;                   // every insert, in order
    ChunkedLog<PlacementRun> placementRuns_;  // in log order
    mutable LargeArray<std::uint32_t> order_; // by position, the latest log index of its address, as of the last seal
    mutable LargeArray<Page> pages_;
    mutable bool sealed_ = true;
};

template <class F>
void X86InstructionStore::forEachAddress(F&& f) const {
    seal();
    std::size_t position = 0;
    for (const auto& [number, index] : regionOrder_) {
        for (std::size_t p = 0; p < regionPages; ++p) {
            const std::uint32_t slot = regions_[index][p];
            if (slot == 0) continue;
            const Page& page = pages_[slot - 1];
            const std::uint64_t start = ((number << regionShift) + p) << pageShift;
            for (std::size_t w = 0; w < pageWords; ++w)
                for (std::uint64_t bits = page.bits[w]; bits != 0; bits &= bits - 1)
                    f(position++, start + w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
        }
    }
}

template <class F>
void X86InstructionStore::forEachPlacement(F&& f) const {
    seal();
    PositionFinder position(*this);
    std::uint32_t logIndex = 0;
    std::size_t run = 0;
    log_.forEach([&](const Entry& entry) {
        const std::uint32_t at = logIndex++;
        while (run + 1 < placementRuns_.size() && placementRuns_[run + 1].firstLogIndex <= at) ++run;
        const PlacementRun& placed = placementRuns_[run];
        if (!placed.placed) return;
        const std::size_t index = position(entry.address);
        // An entry a later insert of its address replaced has no say; with
        // no address logged twice, none was replaced.
        if (log_.size() != count_ && order_[index] != at) return;
        f(index, Placement{placed.function, placed.streamStart});
    });
}

} // namespace kx
