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
            const A64Listing listing = d.disassemble(bytes, address);
            if (listing.empty() || listing.entry(0).isData) return nullptr;
            return std::make_unique<A64DecodedInstruction>(listing[0]);
        }
    };
    return std::visit(Decode{address, bytes}, analyzer_->disassemblerForAddress(address));
}

} // namespace kx
