#include "analysis/X86InstructionStore.h"

#include "isa/x86/X86InstructionDecoder.h"

#include <algorithm>
#include <stdexcept>

namespace kx {

void X86InstructionStore::insert(const X86DecodedInstruction& instruction, std::uint64_t fileOffset,
                                 std::optional<std::uint64_t> segment) {
    Entry entry;
    entry.fileOffset = fileOffset;
    entry.length = static_cast<std::uint8_t>(instruction.length());
    if (realMode_ && segment) {
        entry.segment = *segment;
        entry.hasSegment = true;
    }
    entries_.insert_or_assign(instruction.address(), entry);
}

std::optional<X86DecodedInstruction> X86InstructionStore::find(std::uint64_t address) const {
    const auto it = entries_.find(address);
    if (it == entries_.end() || !bytes_) return std::nullopt;
    const Entry& entry = it->second;
    const std::optional<std::uint64_t> segment =
        entry.hasSegment ? std::optional<std::uint64_t>(entry.segment) : std::nullopt;
    X86InstructionDecoder decoder(ByteView(*bytes_), static_cast<std::size_t>(entry.fileOffset), address, mode_,
                                  segment);
    return decoder.decode();
}

X86DecodedInstruction X86InstructionStore::at(std::uint64_t address) const {
    auto instruction = find(address);
    if (!instruction) throw std::out_of_range("no instruction at this address");
    return std::move(*instruction);
}

std::size_t X86InstructionStore::length(std::uint64_t address) const {
    const auto it = entries_.find(address);
    return it == entries_.end() ? 0 : it->second.length;
}

std::vector<std::uint64_t> X86InstructionStore::sortedAddresses() const {
    std::vector<std::uint64_t> addresses;
    addresses.reserve(entries_.size());
    for (const auto& entry : entries_) addresses.push_back(entry.first);
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

} // namespace kx
