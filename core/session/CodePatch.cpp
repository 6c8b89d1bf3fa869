/*
 * Works out how a shown instruction can be replaced in the file. The processor selects the
 * assembler, the listing tells how many bytes are free, and the two meet when a replacement is
 * staged: its bytes are filled up with nops to the full room. Nothing is written here; the caller
 * gets an offset and the bytes.
 */
#include "session/CodePatch.h"

#include "isa/x86/X86Assembler.h"

#include <algorithm>

namespace kx {
namespace {

constexpr std::string_view kNopMnemonic = "nop";

} // namespace

std::unique_ptr<CodeAssembler> CodePatch::assembler(const DecodedInstruction& instruction) const {
    // A copy, because the assembler takes the resolver over while the context must keep its own
    // for the next call.
    X86SymbolResolver symbols = context_.addressForName;
    switch (context_.architecture) {
    case 0: return std::make_unique<X86Assembler>(X86AddressMode::real16, instruction.segment(), std::move(symbols));
    case 1: return std::make_unique<X86Assembler>(X86AddressMode::protected32, std::nullopt, std::move(symbols));
    // A rip-relative operand typed in the sheet reaches what the patched instruction's reaches.
    case 2: return std::make_unique<X86Assembler>(X86AddressMode::long64, std::nullopt, std::move(symbols),
                                                  static_cast<int>(instruction.bytes().size()));
    case 3: return context_.makeARM64Assembler ? context_.makeARM64Assembler() : nullptr;
    default: return nullptr;
    }
}

// A 5-byte instruction at 0x1000 with one-byte nops at 0x1005 and 0x1006 has room for 7 bytes; if
// something refers to 0x1006, only for 6.
std::int64_t CodePatch::capacity(const DecodedInstruction& instruction) const {
    auto capacity = static_cast<std::int64_t>(instruction.bytes().size());
    std::uint64_t next = instruction.address() + instruction.bytes().size();
    auto at = std::find_if(instructions_.begin(), instructions_.end(),
                           [&](const DecodedInstruction* shown) { return shown->address() == instruction.address(); });
    // An instruction outside the listing has only its own length, as nothing is known of what
    // follows it.
    if (at == instructions_.end()) return capacity;
    // Following nops belong to the patch until a gap, another instruction
    // or an address something refers to.
    for (++at; at != instructions_.end(); ++at) {
        const DecodedInstruction& following = **at;
        if (following.address() != next || following.mnemonic() != kNopMnemonic) break;
        // Without a label callback, each adjoining nop counts as free.
        if (context_.hasLabel && context_.hasLabel(following.address())) break;
        capacity += static_cast<std::int64_t>(following.bytes().size());
        next += following.bytes().size();
    }
    return capacity;
}

std::optional<CodePatch::Staged> CodePatch::prepare(const DecodedInstruction& instruction, Bytes bytes) const {
    const auto patchAssembler = assembler(instruction);
    // Calling an empty std::function would throw, so a missing offset lookup ends here.
    if (!patchAssembler || !context_.fileOffset) return std::nullopt;
    const auto offset = context_.fileOffset(instruction.address());
    const std::int64_t room = capacity(instruction);
    if (!offset || bytes.empty() || room < static_cast<std::int64_t>(bytes.size())) return std::nullopt;
    // The check above keeps this count from going negative. With room for 7 and 2 new bytes, 5
    // bytes of nops follow, so no remains of the old instruction are left to run.
    const Bytes padding = patchAssembler->nopFill(static_cast<int>(room - static_cast<std::int64_t>(bytes.size())));
    bytes.insert(bytes.end(), padding.begin(), padding.end());
    return Staged{*offset, std::move(bytes)};
}

} // namespace kx
