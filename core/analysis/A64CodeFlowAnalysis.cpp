/*
 * Answers address queries on a finished flow by turning the address into a slot and indexing the
 * per-slot arrays. Queries for words, instructions and owners pass through ownedSlot, which
 * refuses positions the flow never reached, so a raw word cannot surface as code. Data targets
 * bypass the slots and are looked up in their own map.
 */
#include "analysis/A64CodeFlowAnalysis.h"

#include "isa/arm64/A64Disassembler.h"


namespace kx {

// Rounds down to the containing word first, so 0x1002 is answered by the slot of 0x1000.
std::optional<std::int64_t> A64CodeFlowAnalysis::ownedSlot(std::uint64_t address) const {
    const auto slot = slots.slot(address & ~std::uint64_t(3));
    if (!slot || static_cast<std::size_t>(*slot) >= owner.size() || owner[std::size_t(*slot)] == 0) return std::nullopt;
    return slot;
}

std::optional<std::uint32_t> A64CodeFlowAnalysis::wordAt(std::uint64_t address) const {
    const auto slot = ownedSlot(address);
    if (!slot) return std::nullopt;
    return words[std::size_t(*slot)];
}

std::optional<A64DecodedInstruction> A64CodeFlowAnalysis::instructionContaining(std::uint64_t address) const {
    const auto word = wordAt(address);
    if (!word) return std::nullopt;
    A64DecodedInstruction instruction = A64Disassembler::wordInstruction(*word, address & ~std::uint64_t(3));
    if (instruction.kind() != A64DecodedInstruction::Kind::instruction) return std::nullopt;
    return instruction;
}

std::optional<std::uint64_t> A64CodeFlowAnalysis::functionContaining(std::uint64_t address) const {
    const auto slot = ownedSlot(address);
    if (!slot) return std::nullopt;
    // Owners are stored plus 1 to keep 0 for unreached words: owner 5 names slot 4.
    return slots.address(static_cast<std::int64_t>(owner[std::size_t(*slot)]) - 1);
}

std::shared_ptr<const DecodedInstruction> A64CodeFlowAnalysis::coveringInstruction(std::uint64_t address) const {
    auto instruction = instructionContaining(address);
    if (!instruction) return nullptr;
    return std::make_shared<const A64DecodedInstruction>(std::move(*instruction));
}

// Matches only the exact address of the referencing instruction; nothing is rounded here.
std::optional<std::uint64_t> A64CodeFlowAnalysis::dataTarget(std::uint64_t address) const {
    const auto it = dataTargets.find(address);
    if (it == dataTargets.end()) return std::nullopt;
    return it->second;
}

} // namespace kx
