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
        const auto [it, added] = pageIndex_.try_emplace(number, pages_.size());
        if (added) pages_.emplace_back();
        lastPageNumber_ = number;
        lastPage_ = it->second;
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
    entries_.push_back(entry);
    sealed_ = false;
}

const X86InstructionStore::Page* X86InstructionStore::pageOf(std::uint64_t address) const {
    const auto it = pageIndex_.find(address >> pageShift);
    return it == pageIndex_.end() ? nullptr : &pages_[it->second];
}

std::size_t X86InstructionStore::rank(const Page& page, std::uint64_t address) const {
    const std::uint64_t bit = address & (pageSize - 1);
    std::uint64_t below = page.base;
    for (std::uint64_t w = 0; w < bit / 64; ++w) below += static_cast<std::uint64_t>(std::popcount(page.bits[w]));
    const std::uint64_t low = (std::uint64_t(1) << (bit % 64)) - 1;
    below += static_cast<std::uint64_t>(std::popcount(page.bits[bit / 64] & low));
    return static_cast<std::size_t>(below);
}

bool X86InstructionStore::contains(std::uint64_t address) const {
    const Page* page = pageOf(address);
    if (!page) return false;
    const std::uint64_t bit = address & (pageSize - 1);
    return (page->bits[bit / 64] >> (bit % 64)) & 1;
}

void X86InstructionStore::seal() const {
    if (sealed_) return;
    std::vector<std::pair<std::uint64_t, std::size_t>> order(pageIndex_.begin(), pageIndex_.end());
    std::sort(order.begin(), order.end());
    std::uint64_t base = 0;
    for (const auto& [number, index] : order) {
        Page& page = pages_[index];
        page.base = base;
        for (const std::uint64_t word : page.bits) base += static_cast<std::uint64_t>(std::popcount(word));
    }
    // Entries in insertion order, so a later one of an address overwrites an earlier.
    std::vector<Entry> sorted(count_);
    for (const Entry& entry : entries_) sorted[rank(*pageOf(entry.address), entry.address)] = entry;
    entries_ = std::move(sorted);
    sealed_ = true;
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
