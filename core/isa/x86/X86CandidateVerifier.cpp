/*
 * Decides whether an encoded candidate really means what was typed, by decoding its bytes and
 * comparing the result with the parsed line. verifyCandidate checks length, mnemonic and requested
 * prefixes, then pairs the operands in order through operandMatches, which leaves memory operands
 * to memoryMatches. The comparison is by meaning and not by text: synonyms, swapped address
 * registers and values equal at the operand's width agree. The first mismatch rejects the
 * candidate.
 */
#include "isa/x86/X86CandidateVerifier.h"

#include <set>

#include "isa/x86/X86AssemblyLineParser.h"
#include "isa/x86/X86InstructionDecoder.h"
#include "isa/x86/X86InstructionText.h"

namespace kx {

bool memoryMatches(const X86Mem& p, const X86MemoryOperand& d, int addressSizeBytes) {
    // Holds both ways: a typed segment must appear as an override, and an override that was not
    // typed rejects the candidate.
    if (p.segment != d.segmentOverride) return false;
    // With a known target the address reached is compared, because candidates of different lengths
    // need different displacements to reach it. Without one, the displacement itself must agree.
    if (p.rip && p.target) return d.isRipRelative && d.resolvedAddress == p.target;
    if (p.rip) return d.isRipRelative && d.disp == p.disp;
    if (d.isRipRelative) return false;

    std::set<int> typed, decoded;
    if (p.base) typed.insert(p.base->index);
    if (p.index) typed.insert(p.index->index);
    if (d.base) decoded.insert(*d.base);
    if (d.index) decoded.insert(*d.index);
    // Sets ignore the roles, so [eax+ebx] accepts an encoding with ebx as base and eax as index.
    if (typed != decoded) return false;
    // Equal sets can hide a different shape: [eax*2] and [eax+eax] both give just eax, but only
    // the second has a base, so it is refused for a typed scale of 2.
    if (p.base.has_value() != d.base.has_value() && p.scale != 1) return false;
    if (p.index && d.index && p.scale != d.scale) return false;

    if (p.base || p.index) {
        // 16- and 32-bit addresses wrap at their width: [ebx+0FFFFFFF0h] is [ebx-10h].
        const int width = p.base ? p.base->size : p.index->size;
        if (width == 2 || width == 4) {
            const std::uint64_t mask = width == 2 ? 0xFFFF : 0xFFFFFFFF;
            return (std::uint64_t(p.disp) & mask) == (std::uint64_t(d.disp) & mask);
        }
        return p.disp == d.disp;
    }
    // An absolute address must be the very location typed: a 64-bit form sign-extends its
    // 32-bit field ([80000000h] would read [0FFFFFFFF80000000h]), a narrower form cuts the
    // address to its width. A typed negative value counts from the top of the address space.
    const int bits = addressSizeBytes >= 8 ? 64 : addressSizeBytes * 8;
    // Shifting a 64-bit value by 64 is undefined, so the full width gets its own mask.
    const std::uint64_t mask = bits == 64 ? ~0ULL : (1ULL << bits) - 1;
    const auto address = std::uint64_t(p.disp);
    const bool fits = bits == 64 || address <= mask || p.disp >= -std::int64_t(1ULL << (bits - 1));
    return fits && (address & mask) == (std::uint64_t(d.disp) & mask);
}

bool operandMatches(const X86ParsedOperand& parsed, const X86Operand& decoded, std::optional<std::uint64_t> codeSegment,
                    int addressSizeBytes) {
    using C = X86RegisterClass;
    if (const auto* r = std::get_if<X86Reg>(&parsed)) {
        switch (r->cls) {
        case C::gpr: {
            const auto* d = decoded.as<X86Operand::Reg>();
            return d && d->number == r->index && d->sizeBytes == r->size;
        }
        case C::seg: { const auto* d = decoded.as<X86Operand::Seg>(); return d && d->number == r->index; }
        case C::cr: { const auto* d = decoded.as<X86Operand::Crx>(); return d && d->number == r->index; }
        case C::dr: { const auto* d = decoded.as<X86Operand::Drx>(); return d && d->number == r->index; }
        case C::tr: { const auto* d = decoded.as<X86Operand::Trx>(); return d && d->number == r->index; }
        // MMX has eight registers, so only the low three bits of the decoded number count.
        case C::mmx: { const auto* d = decoded.as<X86Operand::Mmx>(); return d && (d->number & 7) == r->index; }
        case C::xmm: { const auto* d = decoded.as<X86Operand::Xmm>(); return d && d->number == r->index; }
        case C::st: { const auto* d = decoded.as<X86Operand::Stx>(); return d && d->number == r->index; }
        }
        return false;
    }
    if (const auto* v = std::get_if<std::int64_t>(&parsed)) {
        // Compares at the operand's own width n in bytes: a typed 0FFh and a decoded -1 agree for
        // one byte but not for four. An operand without a width accepts any value, and eight bytes
        // are compared directly to avoid a shift by 64.
        auto agree = [&](std::uint64_t value, int n) {
            if (n <= 0) return true;
            if (n >= 8) return value == std::uint64_t(*v);
            const std::uint64_t mask = (1ULL << (8 * n)) - 1;
            return (value & mask) == (std::uint64_t(*v) & mask);
        };
        if (const auto* i = decoded.as<X86Operand::Imm>()) return agree(std::uint64_t(i->value), i->sizeBytes);
        if (const auto* i = decoded.as<X86Operand::IntLiteral>()) return agree(i->value, i->sizeBytes);
        if (const auto* t = decoded.as<X86Operand::BranchTarget>()) {
            const std::uint64_t value = std::uint64_t(*v);
            if (!codeSegment) return t->target == value;
            // With a code segment, a value below 10000h is an offset in it and a larger one a
            // linear address. For segment 1000h and target 10100h, typing 100h or 10100h both
            // match, since each comes to offset 100h.
            const std::uint64_t base = *codeSegment * 16;
            if (value < 0x10000) return ((t->target - base) & 0xFFFF) == value;
            return ((t->target - base) & 0xFFFF) == ((value - base) & 0xFFFF);
        }
        return false;
    }
    if (const auto* f = std::get_if<X86FarPointer>(&parsed)) {
        const auto* d = decoded.as<X86Operand::FarPtr>();
        return d && d->seg == f->segment && d->offset == f->offset;
    }
    if (const auto* m = std::get_if<X86Mem>(&parsed)) {
        const auto* d = decoded.as<X86Operand::Mem>();
        return d && memoryMatches(*m, d->operand, addressSizeBytes);
    }
    return false;
}

std::optional<X86DecodedInstruction> verifyCandidate(const Bytes& candidate, const X86ParsedInstruction& parsed, X86AddressMode mode,
                                                     std::optional<std::uint64_t> codeSegment, std::uint64_t address) {
    const auto segment = mode == X86AddressMode::real16 ? codeSegment : std::nullopt;
    auto decoded = X86InstructionDecoder(candidate, 0, address, mode, segment).decode();
    // The candidate must be one whole instruction: a shorter decoded length would leave bytes over
    // that run as something else.
    if (!decoded || decoded->length() != candidate.size() || decoded->fields().undefinedResult) return std::nullopt;
    // Both names are folded, so a typed "je" accepts a decoded "jz".
    if (canonicalMnemonic(decoded->shownMnemonic()) != canonicalMnemonic(parsed.mnemonic)) return std::nullopt;
    // The prefixes asked for implicit operands must be the ones the decoder sees, and
    // its text must show them: "fs nop" is not the text of 64 90.
    const auto& fields = decoded->fields();
    const auto shown = x86ShownPrefixes(decoded->shownMnemonic(), !fields.operands[0].isNone(), fields.addressPrefix,
                                        fields.segmentPrefix);
    if (parsed.addressSize && (fields.addressSizeBytes != *parsed.addressSize || !shown.addressSize)) return std::nullopt;
    if (parsed.segmentPrefix && (fields.segmentPrefix != *parsed.segmentPrefix || !shown.segment)) return std::nullopt;
    std::vector<const X86Operand*> operands;
    for (const auto& op : decoded->operands())
        if (!op.isNone()) operands.push_back(&op);
    // Unused operand slots were left out above, so this compares the operands the decoder reports
    // with those typed, and the loop below can pair them by position.
    if (operands.size() != parsed.operands.size()) return std::nullopt;
    for (std::size_t i = 0; i < operands.size(); ++i)
        if (!operandMatches(parsed.operands[i], *operands[i], codeSegment, decoded->fields().addressSizeBytes))
            return std::nullopt;
    return decoded;
}

} // namespace kx
