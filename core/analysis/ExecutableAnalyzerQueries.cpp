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
        // ARM64 code is not followed yet, so its thunks are not either.
        std::unique_ptr<DecodedInstruction> operator()(const A64Disassembler&) const { return nullptr; }
    };
    return std::visit(Decode{address, bytes}, analyzer_->disassemblerForAddress(address));
}

} // namespace kx
