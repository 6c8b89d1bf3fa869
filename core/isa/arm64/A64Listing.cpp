/*
 * Keeps its own copy of a byte buffer, decodes it once to note each word's branch kind and whether
 * it is data, and decodes an entry afresh whenever it is indexed.
 */
#include "isa/arm64/A64Listing.h"

#include "foundation/ByteReaders.h"
#include "isa/arm64/A64Disassembler.h"

namespace kx {

A64Listing::A64Listing(ByteView bytes, std::uint64_t base) : bytes_(bytes.begin(), bytes.end()), base_(base) {
    // Rounds up so that a short tail has room too: 10 bytes give 3 entries, the last one 2 bytes
    // long and marked as data.
    entries_.reserve((bytes_.size() + wordSize - 1) / wordSize);
    std::size_t offset = 0;
    for (; offset + wordSize <= bytes_.size(); offset += wordSize) {
        const A64DecodedInstruction insn =
            A64Disassembler::wordInstruction(readUInt32LE(bytes_, static_cast<std::int64_t>(offset)), base + offset);
        entries_.push_back(Entry{insn.branchKind(), insn.kind() != A64DecodedInstruction::Kind::instruction});
    }
    if (offset < bytes_.size()) entries_.push_back(Entry{BranchKind::none, true});
}

A64DecodedInstruction A64Listing::operator[](std::size_t index) const {
    const auto at = std::size_t(offset(index));
    if (length(index) < wordSize) return A64Disassembler::tailInstruction(ByteView(bytes_).subspan(at), address(index));
    return A64Disassembler::wordInstruction(readUInt32LE(bytes_, static_cast<std::int64_t>(at)), address(index),
                                            !entries_[index].isData);
}

} // namespace kx
