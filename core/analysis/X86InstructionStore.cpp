/*
 * Records where each decoded instruction starts, with its length, file offset and real-mode
 * segment, and decodes it again from the bytes on request. An insert appends to a log and sets the
 * address's bit in a page, so contains can answer while discovery is still adding. The first
 * lookup by position after an insert seals the store: pages are put in address order, their starts
 * counted, and each sorted position tied to its log entry. Another insert ends the seal, and the
 * next such lookup renews it.
 */
#include "analysis/X86InstructionStore.h"

#include "isa/x86/X86InstructionDecoder.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>

namespace kx {

void X86InstructionStore::insert(const X86DecodedInstruction& instruction, std::uint64_t fileOffset,
                                 std::optional<std::uint64_t> segment, std::optional<Placement> placement) {
    // Decoded instructions are at most 15 bytes, real-mode segments 16 bits,
    // and no file read whole into memory reaches 1 TiB.
    if (fileOffset >= Entry::offsetLimit) throw std::length_error("instruction beyond the offsets a store holds");
    if (instruction.length() > 15) throw std::invalid_argument("an x86 instruction is at most 15 bytes");
    Entry entry;
    entry.address = instruction.address();
    // Offset, length and segment share one word, so a value too large would spill into its
    // neighbour; the checks refuse it instead of cutting it.
    entry.packed = fileOffset | (std::uint64_t(instruction.length()) << Entry::lengthShift);
    if (realMode_ && segment) {
        if (*segment > 0xFFFF) throw std::invalid_argument("a real-mode segment is 16 bits");
        // The flag tells segment 0 from no segment. A segment given outside real mode is ignored.
        entry.packed |= (std::uint64_t(1) << Entry::segmentFlagShift) | (*segment << Entry::segmentShift);
    }
    // Placement runs and the sorted order refer to log entries by 32-bit index.
    if (log_.size() >= UINT32_MAX) throw std::length_error("too many instructions for one store");
    const PlacementRun run{placement ? placement->function : 0, placement ? placement->streamStart : 0,
                           static_cast<std::uint32_t>(log_.size()), placement.has_value()};
    const std::size_t runs = placementRuns_.size();
    // Neighbouring entries with the same placement share one run. 200 instructions of one stream
    // followed by 50 of another make two runs, with first log indexes 0 and 200.
    if (runs == 0 || placementRuns_[runs - 1].placed != run.placed || placementRuns_[runs - 1].function != run.function ||
        placementRuns_[runs - 1].streamStart != run.streamStart)
        placementRuns_.push_back(run);
    const std::uint64_t number = entry.address >> pageShift;
    if (lastPage_ == SIZE_MAX || number != lastPageNumber_) {
        // Both tables are bounded by the instructions: a page and a region hold at least one.
        if (pages_.size() >= UINT32_MAX - 1) throw std::length_error("too many instruction pages");
        const auto [region, added] =
            regionIndex_.try_emplace(number >> regionShift, static_cast<std::uint32_t>(regions_.size()));
        if (added) regions_.emplace_back().fill(0);
        std::uint32_t& slot = regions_[region->second][number & (regionPages - 1)];
        // A slot holds the page's index plus one, so that zero can mean no page: the first page
        // has index 0 and slot 1.
        if (slot == 0) {
            pages_.emplace_back();
            slot = static_cast<std::uint32_t>(pages_.size());
        }
        lastPageNumber_ = number;
        lastPage_ = slot - 1;
    }
    Page& page = pages_[lastPage_];
    const std::uint64_t bit = entry.address & (pageSize - 1);
    std::uint64_t& word = page.bits[bit / 64];
    const std::uint64_t mask = std::uint64_t(1) << (bit % 64);
    // Only the first insert of an address counts, so count_ is the number of distinct starts and
    // the log may be longer.
    if (!(word & mask)) {
        word |= mask;
        ++count_;
    }
    // A replaced entry stays in the log; sealing takes the later one.
    log_.push_back(entry);
    sealed_ = false;
}

const X86InstructionStore::Page* X86InstructionStore::pageOf(std::uint64_t address) const {
    const std::uint64_t number = address >> pageShift;
    // Discovery asks mostly about the page it is filling.
    if (lastPage_ != SIZE_MAX && number == lastPageNumber_) return &pages_[lastPage_];
    const auto region = regionIndex_.find(number >> regionShift);
    if (region == regionIndex_.end()) return nullptr;
    const std::uint32_t slot = regions_[region->second][number & (regionPages - 1)];
    return slot == 0 ? nullptr : &pages_[slot - 1];
}

// The number of starts below the address: those in earlier pages, in earlier words of this page,
// and in the lower bits of its word. With base 100, 7 in earlier words, and bits 0, 2 and 5 set,
// bit 5 masks with 31, finds two bits and gives 109. The base and the word counts are valid only
// once seal has written them.
std::size_t X86InstructionStore::rank(const Page& page, std::uint64_t address) const {
    const std::uint64_t bit = address & (pageSize - 1);
    const std::uint64_t low = (std::uint64_t(1) << (bit % 64)) - 1;
    return static_cast<std::size_t>(page.base + page.below[bit / 64] +
                                    static_cast<std::uint64_t>(std::popcount(page.bits[bit / 64] & low)));
}

// Reads only the bits and never seals, so asking between inserts costs no sorting.
bool X86InstructionStore::contains(std::uint64_t address) const {
    const Page* page = pageOf(address);
    if (!page) return false;
    const std::uint64_t bit = address & (pageSize - 1);
    return (page->bits[bit / 64] >> (bit % 64)) & 1;
}

void X86InstructionStore::seal() const {
    if (sealed_) return;
    regionOrder_.assign(regionIndex_.begin(), regionIndex_.end());
    // A region's slots already follow the address, so sorting the regions by number puts all pages
    // in order.
    std::sort(regionOrder_.begin(), regionOrder_.end());
    // The pages were added as discovery reached them; in address order, a
    // walk through the code reads them one after another.
    LargeArray<Page> ordered;
    ordered.reserve(pages_.size());
    std::size_t lastPage = SIZE_MAX;
    std::uint64_t base = 0;
    for (const auto& [number, index] : regionOrder_) {
        for (std::uint32_t& slot : regions_[index]) {
            if (slot == 0) continue;
            Page& page = ordered.emplace_back(pages_[slot - 1]);
            // The remembered page moves with the reordering; its old index must be compared before
            // the slot is overwritten.
            if (slot - 1 == lastPage_) lastPage = ordered.size() - 1;
            slot = static_cast<std::uint32_t>(ordered.size());
            page.base = base;
            std::uint16_t inPage = 0;
            for (std::size_t w = 0; w < pageWords; ++w) {
                page.below[w] = inPage;
                inPage = static_cast<std::uint16_t>(inPage + std::popcount(page.bits[w]));
            }
            base += inPage;
        }
    }
    // The old pages are replaced only now because the loop copies from them. The finder below
    // needs the new ones, with their bases and counts.
    pages_ = std::move(ordered);
    lastPage_ = lastPage;
    PositionFinder position(*this);
    // Every slot is written: each start has an entry. In log order, so that a
    // later insert of an address overwrites an earlier.
    order_.resize(count_);
    std::uint32_t index = 0;
    // Logging 0x20, 0x10, 0x20 writes index 0 to position 1, index 1 to position 0, then index 2
    // over position 1.
    log_.forEach([&](const Entry& entry) { order_[position(entry.address)] = index++; });
    sealed_ = true;
}

// Keeps the page of the last address, so a run of neighbours needs one page lookup. The address
// must be a recorded start, since a missing page is not tested for, and the pages must not change
// while the finder is in use.
std::size_t X86InstructionStore::PositionFinder::operator()(std::uint64_t address) {
    if (!page_ || address >> pageShift != pageNumber_) {
        page_ = store_.pageOf(address);
        pageNumber_ = address >> pageShift;
    }
    return store_.rank(*page_, address);
}

std::optional<std::size_t> X86InstructionStore::indexOf(std::uint64_t address) const {
    seal();
    const Page* page = pageOf(address);
    if (!page) return std::nullopt;
    const std::uint64_t bit = address & (pageSize - 1);
    // The rank alone would also give a number for an address that is no start, namely the position
    // of the next start above it.
    if (!((page->bits[bit / 64] >> (bit % 64)) & 1)) return std::nullopt;
    return rank(*page, address);
}

std::optional<std::size_t> X86InstructionStore::indexContaining(std::uint64_t address) const {
    seal();
    // The first position above the address, then the one before it.
    std::size_t above = 0, end = count_;
    while (above < end) {
        const std::size_t middle = above + (end - above) / 2;
        if (entry(middle).address <= address) above = middle + 1;
        else end = middle;
    }
    if (above == 0) return std::nullopt;
    const Entry& before = entry(above - 1);
    // A 3-byte instruction at 0x100 contains 0x100 to 0x102, but not 0x103. Only the nearest start
    // at or below the address is tried, not an overlapping instruction that began earlier.
    if (address - before.address >= before.length()) return std::nullopt;
    return above - 1;
}

// Decodes afresh on each call, with the recorded segment; a caller that needs only the length can
// use length, which does not decode.
std::optional<X86DecodedInstruction> X86InstructionStore::decodeAt(std::size_t index) const {
    seal();
    if (!bytes_ || index >= count_) return std::nullopt;
    const Entry& entry = this->entry(index);
    X86InstructionDecoder decoder(ByteView(*bytes_), static_cast<std::size_t>(entry.fileOffset()), entry.address, mode_,
                                  entry.segment());
    return decoder.decode();
}

std::optional<X86DecodedInstruction> X86InstructionStore::find(std::uint64_t address) const {
    const auto index = indexOf(address);
    if (!index) return std::nullopt;
    return decodeAt(*index);
}

// Also throws for a recorded start whose bytes are absent or do not decode, as find returns
// nothing in both cases.
X86DecodedInstruction X86InstructionStore::at(std::uint64_t address) const {
    auto instruction = find(address);
    if (!instruction) throw std::out_of_range("no instruction at this address");
    return std::move(*instruction);
}

// Zero means that no instruction starts here.
std::size_t X86InstructionStore::length(std::uint64_t address) const {
    const auto index = indexOf(address);
    return index ? lengthAt(*index) : 0;
}

// Runs are appended in log order, so a binary search finds the one covering an entry: with runs
// starting at 0 and 200, entry 199 belongs to the first and 200 to the second.
std::optional<X86InstructionStore::Placement> X86InstructionStore::placementOf(std::uint32_t logIndex) const {
    // The first run starting after the entry, then the one before it.
    std::size_t after = 0, end = placementRuns_.size();
    while (after < end) {
        const std::size_t middle = after + (end - after) / 2;
        if (placementRuns_[middle].firstLogIndex <= logIndex) after = middle + 1;
        else end = middle;
    }
    if (after == 0) return std::nullopt;
    const PlacementRun& run = placementRuns_[after - 1];
    // A run without placement ends the placed run before it, so its entries do not inherit that
    // function.
    if (!run.placed) return std::nullopt;
    return Placement{run.function, run.streamStart};
}

std::optional<X86InstructionStore::Placement> X86InstructionStore::placement(std::uint64_t address) const {
    const auto index = indexOf(address);
    return index ? placementAt(*index) : std::nullopt;
}

std::vector<std::uint64_t> X86InstructionStore::sortedAddresses() const {
    seal();
    std::vector<std::uint64_t> addresses;
    // Sized by distinct starts, so an address inserted twice takes one place.
    addresses.reserve(count_);
    forEachAddress([&](std::size_t, std::uint64_t address) { addresses.push_back(address); });
    return addresses;
}

} // namespace kx
