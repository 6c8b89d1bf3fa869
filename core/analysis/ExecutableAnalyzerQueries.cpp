/*
 * Decodes the single instruction at an address with the disassembler that the analyzer names for
 * that address. A visitor holds one overload per disassembler type: the x86 ones share a decoder
 * and differ in address mode, while the A64 one asks its disassembler directly.
 */
#include "analysis/ExecutableAnalyzerQueries.h"

namespace kx {

std::unique_ptr<DecodedInstruction> ExecutableAnalyzerQueries::firstInstruction(std::uint64_t address,
                                                                                ByteView bytes) const {
    struct Decode {
        std::uint64_t address;
        ByteView bytes;
        std::unique_ptr<DecodedInstruction> operator()(const RealMode16Disassembler& d) const {
            return AddressMapQueries::decodeFirst(address, bytes, X86AddressMode::real16, d.codeSegment);
        }
        std::unique_ptr<DecodedInstruction> operator()(const Protected32Disassembler&) const {
            return AddressMapQueries::decodeFirst(address, bytes, X86AddressMode::protected32);
        }
        std::unique_ptr<DecodedInstruction> operator()(const Long64Disassembler&) const {
            return AddressMapQueries::decodeFirst(address, bytes, X86AddressMode::long64);
        }
        std::unique_ptr<DecodedInstruction> operator()(const A64Disassembler& d) const {
            // An A64 instruction is four bytes long, so a shorter view holds none.
            if (bytes.size() < 4) return nullptr;
            auto instruction = d.instruction(bytes, 0, address);
            if (instruction.kind() != A64DecodedInstruction::Kind::instruction) return nullptr;
            return std::make_unique<A64DecodedInstruction>(std::move(instruction));
        }
    };
    // std::visit needs an overload for each alternative, so a new disassembler type does not
    // compile until Decode handles it.
    return std::visit(Decode{address, bytes}, analyzer_->disassemblerForAddress(address));
}

} // namespace kx
