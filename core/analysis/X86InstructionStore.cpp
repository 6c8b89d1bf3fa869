#include "analysis/X86InstructionStore.h"

#include "isa/x86/X86InstructionDecoder.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>

namespace kx {

void X86InstructionStore::insert(const X86DecodedInstruction& instruction, std::uint64_t fileOffset,
                                 std::optional<std::uint64_t> segment) {
    Entry entry;
    entry.address = instruction.address();
    entry.fileOffset = fileOffset;
    entry.length = static_cast<std::uint8_t>(instruction.length());
    if (realMode_ && segment) {
        entry.segment = *segment;
        entry.hasSegment = true;
    }
    const std::uint64_t number = entry.address >> pageShift;
    if (lastPage_ == SIZE_MAX || number != lastPageNumber_) {
        // Both tables are bounded by the instructions: a page and a region hold at least one.
        if (pages_.size() >= UINT32_MAX - 1) throw std::length_error("too many instruction pages");
        const auto [region, added] =
            regionIndex_.try_emplace(number >> regionShift, static_cast<std::uint32_t>(regions_.size()));
        if (added) regions_.emplace_back().fill(0);
        std::uint32_t& slot = regions_[region->second][number & (regionPages - 1)];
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
    if (!(word & mask)) {
        word |= mask;
        ++count_;
    }
    // A replaced entry stays until the next seal, where the later one wins.
    pending_.push_back(entry);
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

std::size_t X86InstructionStore::rank(const Page& page, std::uint64_t address) const {
    const std::uint64_t bit = address & (pageSize - 1);
    const std::uint64_t low = (std::uint64_t(1) << (bit % 64)) - 1;
    return static_cast<std::size_t>(page.base + page.below[bit / 64] +
                                    static_cast<std::uint64_t>(std::popcount(page.bits[bit / 64] & low)));
}

bool X86InstructionStore::contains(std::uint64_t address) const {
    const Page* page = pageOf(address);
    if (!page) return false;
    const std::uint64_t bit = address & (pageSize - 1);
    return (page->bits[bit / 64] >> (bit % 64)) & 1;
}

void X86InstructionStore::seal() const {
    if (sealed_) return;
    const_cast<X86InstructionStore*>(this)->sealWithPositions();
}

LargeArray<std::size_t> X86InstructionStore::sealWithPositions() {
    LargeArray<std::size_t> positions;
    if (sealed_) return positions;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order(regionIndex_.begin(), regionIndex_.end());
    std::sort(order.begin(), order.end());
    std::uint64_t base = 0;
    for (const auto& [number, index] : order) {
        for (const std::uint32_t slot : regions_[index]) {
            if (slot == 0) continue;
            Page& page = pages_[slot - 1];
            page.base = base;
            std::uint16_t inPage = 0;
            for (std::size_t w = 0; w < pageWords; ++w) {
                page.below[w] = inPage;
                inPage = static_cast<std::uint16_t>(inPage + std::popcount(page.bits[w]));
            }
            base += inPage;
        }
    }
    // Neighbouring entries mostly share a page.
    const Page* page = nullptr;
    std::uint64_t pageNumber = 0;
    const auto position = [&](std::uint64_t address) {
        if (!page || address >> pageShift != pageNumber) {
            page = pageOf(address);
            pageNumber = address >> pageShift;
        }
        return rank(*page, address);
    };
    // The older entries first, so that a later insert of an address overwrites an earlier.
    LargeArray<Entry> sorted(count_);
    for (const Entry& entry : entries_) sorted[position(entry.address)] = entry;
    positions.reserve(pending_.size());
    pending_.forEach([&](const Entry& entry) {
        const std::size_t at = position(entry.address);
        sorted[at] = entry;
        positions.push_back(at);
    });
    entries_ = std::move(sorted);
    pending_.clear();
    sealed_ = true;
    return positions;
}

std::optional<std::size_t> X86InstructionStore::indexOf(std::uint64_t address) const {
    seal();
    const Page* page = pageOf(address);
    if (!page) return std::nullopt;
    const std::uint64_t bit = address & (pageSize - 1);
    if (!((page->bits[bit / 64] >> (bit % 64)) & 1)) return std::nullopt;
    return rank(*page, address);
}

std::optional<X86DecodedInstruction> X86InstructionStore::decodeAt(std::size_t index) const {
    seal();
    if (!bytes_ || index >= entries_.size()) return std::nullopt;
    const Entry& entry = entries_[index];
    const std::optional<std::uint64_t> segment =
        entry.hasSegment ? std::optional<std::uint64_t>(entry.segment) : std::nullopt;
    X86InstructionDecoder decoder(ByteView(*bytes_), static_cast<std::size_t>(entry.fileOffset), entry.address, mode_,
                                  segment);
    return decoder.decode();
}

std::optional<X86DecodedInstruction> X86InstructionStore::find(std::uint64_t address) const {
    const auto index = indexOf(address);
    if (!index) return std::nullopt;
    return decodeAt(*index);
}

X86DecodedInstruction X86InstructionStore::at(std::uint64_t address) const {
    auto instruction = find(address);
    if (!instruction) throw std::out_of_range("no instruction at this address");
    return std::move(*instruction);
}

std::size_t X86InstructionStore::length(std::uint64_t address) const {
    const auto index = indexOf(address);
    return index ? entries_[*index].length : 0;
}

std::vector<std::uint64_t> X86InstructionStore::sortedAddresses() const {
    seal();
    std::vector<std::uint64_t> addresses;
    addresses.reserve(entries_.size());
    for (const Entry& entry : entries_) addresses.push_back(entry.address);
    return addresses;
}

} // namespace kx
