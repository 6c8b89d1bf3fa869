/*
 * Splits a byte buffer into consecutive entries by decoding from the first byte onwards, then
 * decodes a single entry again when its instruction is asked for. The constructor fixes where an
 * entry starts and how long it is; operator[] finds the start through offset() and repeats the
 * decode with the same base, mode and segment, so that it arrives at the same instruction. An
 * empty buffer yields no entries.
 */
#include "isa/x86/X86Listing.h"

#include <algorithm>

#include "isa/x86/X86InstructionDecoder.h"

namespace kx {
namespace {

// x86 code averages three to four bytes an instruction: reserving a third of
// the byte count avoids regrowing the entries for all but dense data.
constexpr std::size_t bytesPerReservedEntry = 3;

} // namespace

X86Listing::X86Listing(ByteView bytes, std::uint64_t base, X86AddressMode mode, std::optional<std::uint64_t> codeSegment)
    : bytes_(bytes.begin(), bytes.end()), base_(base), mode_(mode), codeSegment_(codeSegment) {
    if (bytes_.empty()) return;
    entries_.reserve(bytes_.size() / bytesPerReservedEntry + 1);
    const auto segment = mode == X86AddressMode::real16 ? codeSegment : std::nullopt;
    X86DecodedInstruction insn;
    std::size_t offset = 0;
    std::uint64_t high = 0;
    while (offset < bytes_.size()) {
        // An instruction is far shorter than 4 GiB, so the high half grows by one at a time and
        // one mark a step is enough.
        if ((std::uint64_t(offset) >> 32) != high) {
            high = std::uint64_t(offset) >> 32;
            highStarts_.push_back(entries_.size());
        }
        const auto low = std::uint32_t(offset);
        if (X86InstructionDecoder(bytes_, offset, base + offset, mode, segment).decode(insn)) {
            entries_.push_back(Entry{low, std::uint8_t(insn.length()), insn.branchKind(), false});
            offset += insn.length();
        } else {
            entries_.push_back(Entry{low, 1, BranchKind::none, true});
            offset += 1;
        }
    }
}

std::uint64_t X86Listing::offset(std::size_t index) const {
    // With a single mark at 10, index 9 counts none and index 10 counts one, giving high halves 0
    // and 1.
    const auto high = std::uint64_t(std::upper_bound(highStarts_.begin(), highStarts_.end(), index) - highStarts_.begin());
    return (high << 32) | entries_[index].offsetLow;
}

X86DecodedInstruction X86Listing::operator[](std::size_t index) const {
    const Entry& e = entries_[index];
    const auto at = std::size_t(offset(index));
    const std::uint64_t address = base_ + at;
    if (e.isData) return X86DecodedInstruction::dataEntry(index, address, bytes_[at], codeSegment_);
    const auto segment = mode_ == X86AddressMode::real16 ? codeSegment_ : std::nullopt;
    X86DecodedInstruction insn;
    X86InstructionDecoder(bytes_, at, address, mode_, segment).decode(insn, index);
    return insn;
}

} // namespace kx
