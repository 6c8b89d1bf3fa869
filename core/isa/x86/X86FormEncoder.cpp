/*
 * Turns one parsed assembly line into machine code for one opcode form, giving the byte strings
 * that the form allows at a chosen operand and address size. encodeInForm settles sizes and
 * prefixes, then sends a list of states through the operand slots; a slot drops a state that does
 * not fit and splits one whose address can be written in several ways. finishEncoding merges in
 * the form's fixed fields, lays out the bytes and fills in relative distances last, because they
 * depend on the final length. An empty result means that the form does not match, which is an
 * ordinary outcome.
 */
#include "isa/x86/X86FormEncoder.h"

#include <algorithm>

#include "isa/x86/X86InstructionText.h"

namespace kx {
namespace {

using T = X86OperandType;
using Plane = X86Form::Plane;

constexpr std::int64_t int32Min = -(std::int64_t(1) << 31);
constexpr std::int64_t uint32Max = (std::int64_t(1) << 32) - 1;

// Accepts the signed and the unsigned range together, so one byte takes -128 to 255. Widths of 8
// and more return early because the shift below would overflow; a width of 0 holds only zero.
bool fitsInBytes(std::int64_t v, int n) {
    if (n >= 8) return true;
    if (n <= 0) return v == 0;
    const std::int64_t low = -(std::int64_t(1) << (8 * n - 1));
    const std::int64_t high = (std::int64_t(1) << (8 * n)) - 1;
    return v >= low && v <= high;
}

// Low byte first. Negative values arrive converted to unsigned, so their low bytes are the two's
// complement: -2 with a count of 2 gives FE FF.
void appendLE(Bytes& out, std::uint64_t v, int count) {
    for (int i = 0; i < count; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

// The first type0 slot ends the list, so used slots must stand at the front without gaps.
int nonEmptySlots(const X86Form& f) {
    int n = 0;
    for (const auto& s : f.slots) {
        if (s.type == T::type0) break;
        ++n;
    }
    return n;
}

// A far pointer in the instruction, or in memory for an indirect far branch.
bool isFarSlot(const X86OperandSlot& slot) {
    return slot.type == T::typeA || (slot.info & X86OperandSlot::farPointer) != 0;
}

// A form whose operand size the line must ask for (by its name or an operand)
// before a 66 of the plane may stand for it: 66 0F 8x is a jz with a 16-bit
// target, not a spelling of jz.
bool isSizeVariable(const X86Form& f) {
    if (x86NameMarksOperandSize(f.name)) return true;
    for (const auto& slot : f.slots) {
        if (slot.type == T::type0) break;
        // r and p sizes do not follow a 66: their operands are never 16-bit.
        if (slot.size == 'v' || slot.size == 'V' || slot.size == 'B') return true;
    }
    return false;
}


// In 16- and 32-bit addressing a displacement wraps at the address width, so
// [ebx+0FFFFFFF0h] is [ebx-10h]; read it as the signed value of that width.
std::optional<std::int64_t> displacementAtWidth(std::int64_t disp, int addrsize) {
    if (addrsize == 4) {
        if (disp < int32Min || disp > uint32Max) return std::nullopt;
        return std::int64_t(std::int32_t(std::uint32_t(disp)));
    }
    // The same wrap at 16 bits: 0FFFEh becomes -2, which then fits a one-byte displacement.
    if (addrsize == 2) {
        if (disp < -0x8000 || disp > 0xFFFF) return std::nullopt;
        return std::int64_t(std::int16_t(std::uint16_t(disp)));
    }
    return disp;
}

} // namespace

int x86DefaultAddressSize(X86AddressMode mode) {
    return mode == X86AddressMode::real16 ? 2 : mode == X86AddressMode::protected32 ? 4 : 8;
}

// Gives the bytes that a size letter stands for at this operand size. An unknown letter gives 0,
// which the memory checks take as "any size".
int x86LetterBytes(char letter, int opsize, bool opsizePrefix) {
    switch (letter) {
    case 'b': return 1;
    case 'w': return 2;
    case 'd': case 's': return 4;
    case 'q': case 'l': return 8;
    case 'o': return 16;
    case 't': return 10;
    case 'v': case 'V': case 'B': return opsize;
    // This size never shrinks to 16 bits: operand size 2 still gives 4.
    case 'r': return opsize == 8 ? 8 : 4;
    case 'u': return opsizePrefix ? 16 : 8;
    case 'z': return opsizePrefix ? 8 : 4;
    // A far pointer is an offset plus a two-byte selector: 2 + 2 at operand size 16, otherwise 4 +
    // 2.
    case 'p': return opsize == 2 ? 4 : 6;
    case 'n': return 2 * opsize;
    default: return 0;
    }
}

// Tries the form at operand size k and address size a, where a == 0 means that the operands decide
// the address size.
std::vector<Bytes> X86FormEncoder::encodeInForm(int k, int a) const {
    // The counts must agree before anything else, because the loops below use one index for both
    // slots and operands.
    if (nonEmptySlots(form) != int(parsed.operands.size())) return {};
    if (parsed.wantsFar && !std::any_of(form.slots.begin(), form.slots.end(), isFarSlot)) return {};
    const bool absolute = std::any_of(parsed.operands.begin(), parsed.operands.end(), [](const X86ParsedOperand& op) {
        const auto* m = std::get_if<X86Mem>(&op);
        return m && !m->base && !m->index && !m->rip;
    });
    // This variant exists only for a bare address, which has no register to show its size; a
    // caller that also fixes the address size gets nothing.
    if (absoluteAtOtherAddressSize && (!absolute || a != 0)) return {};
    // Padding is only for forms with a one-byte relative target.
    if (shortBranchPadding > 0 && !std::any_of(form.slots.begin(), form.slots.end(), [](const X86OperandSlot& slot) {
            return slot.type == T::typeJ && slot.size == 'b';
        }))
        return {};
    // The other size is 2 in 32-bit mode and 4 in both 16-bit and 64-bit mode.
    const int defaultAddr =
        absoluteAtOtherAddressSize ? (mode == X86AddressMode::protected32 ? 2 : 4) : x86DefaultAddressSize(mode);
    if (a == 0) {
        a = defaultAddr;
        for (const auto& op : parsed.operands) {
            if (const auto* m = std::get_if<X86Mem>(&op)) {
                // The registers of an address fix its size: [bx] in 32-bit mode gives 2 here,
                // which later calls for a 67 prefix.
                if (m->base) a = m->base->size;
                else if (m->index) a = m->index->size;
            }
        }
    }
    const bool hasMemory = std::any_of(parsed.operands.begin(), parsed.operands.end(),
                                       [](const X86ParsedOperand& op) { return std::holds_alternative<X86Mem>(op); });
    if (parsed.addressSize) {
        // An address size for implicit operands (addr16 loop) must agree with what the form and operands say.
        if (hasMemory || a != defaultAddr) {
            if (a != *parsed.addressSize) return {};
        } else {
            a = *parsed.addressSize;
        }
    }
    // A segment word is for implicit operands; a memory operand names its own segment.
    if (parsed.segmentPrefix && hasMemory) return {};
    // An address without base or index, rip-relative ones included, shows no size, so it is taken
    // only at the default chosen above.
    for (const auto& op : parsed.operands)
        if (const auto* m = std::get_if<X86Mem>(&op); m && !m->base && !m->index && a != defaultAddr) return {};

    // Operand size: accepted as it stands, by a 66 prefix or by REX.W.
    enum class Outcome { reject, accept, prefix66, rexW };
    // Such forms work on 64 bits in long mode without REX.W, and the outcome switch below offers
    // them no 32-bit size.
    const bool d64 = mode == X86AddressMode::long64 && (form.slots[0].info & X86OperandSlot::default64);
    const bool plane66 = form.plane == Plane::ext66;
    // 66 sets the operand size beside the F2 and F3 planes too (66 F3 0F B8 is popcnt r16).
    const bool takes66 = form.plane == Plane::standard || form.plane == Plane::extF2 || form.plane == Plane::extF3;
    // A witness is something in the line that asks for operand size k. Without one, a prefixed
    // encoding would be offered for a line that never named that size.
    bool witness = x86NameMarksOperandSize(form.name);
    for (const auto& op : parsed.operands) {
        if (const auto* r = std::get_if<X86Reg>(&op); r && r->cls == X86RegisterClass::gpr && r->size == k) witness = true;
        if (const auto* m = std::get_if<X86Mem>(&op); m && m->size && *m->size == k) witness = true;
    }
    // So is the size of a far pointer in memory ("jmp far dword ptr [eax]" at operand size 2).
    for (std::size_t i = 0; i < parsed.operands.size(); ++i) {
        const auto* m = std::get_if<X86Mem>(&parsed.operands[i]);
        if (m && m->size && isFarSlot(form.slots[i]) && *m->size == x86LetterBytes(form.slots[i].size, k, false)) witness = true;
    }
    // The 66 of an ext66 plane gives its size (16 bits, 32 in real mode) without a
    // witness only where that size is fixed.
    const bool sizeVariable = plane66 && isSizeVariable(form);
    Outcome outcome = Outcome::reject;
    // In each mode the native operand size needs no prefix, while another size needs a witness and
    // a plane that can take the prefix. With ax as an operand in 32-bit mode, k == 2 gives
    // prefix66; k == 4 is accepted as it stands.
    switch (mode) {
    case X86AddressMode::real16:
        if (!plane66) {
            // A plane that carries its own 66 already means 32 bits in real mode, so there only k
            // == 4 can match.
            if (k == 2) outcome = Outcome::accept;
            else if (k == 4 && takes66 && witness) outcome = Outcome::prefix66;
        } else if (k == 4 && (witness || !sizeVariable)) {
            outcome = Outcome::accept;
        }
        break;
    case X86AddressMode::protected32:
        if (!plane66) {
            if (k == 4) outcome = Outcome::accept;
            else if (k == 2 && takes66 && witness) outcome = Outcome::prefix66;
        } else if (k == 2 && (witness || !sizeVariable)) {
            outcome = Outcome::accept;
        }
        break;
    case X86AddressMode::long64:
        if (plane66) {
            if (k == 2 && (witness || !sizeVariable)) outcome = Outcome::accept;
            else if (k == 8 && witness) outcome = Outcome::rexW;
        } else if (d64) {
            if (k == 8) outcome = Outcome::accept;
            else if (k == 2 && witness) outcome = Outcome::prefix66;
        } else {
            if (k == 4) outcome = Outcome::accept;
            else if (k == 8 && witness) outcome = Outcome::rexW;
            else if (k == 2 && takes66 && witness) outcome = Outcome::prefix66;
        }
        break;
    }
    if (outcome == Outcome::reject) return {};

    State start;
    start.opsize = k;
    start.addrsize = a;
    // Also set for the 66 plane, because the slots read it to choose between mmx and xmm widths.
    // finishEncoding makes sure that the byte is not written twice.
    start.opsizePrefix = plane66 || outcome == Outcome::prefix66;
    // Compared with the mode's own default and not with defaultAddr, so that an absolute address
    // at the other size gets its 67.
    start.addrPrefix = a != x86DefaultAddressSize(mode);
    start.rexW = outcome == Outcome::rexW;
    start.segment = parsed.segmentPrefix;

    // Each slot maps every state to zero or more new ones, so alternatives multiply: an address
    // with two encodings doubles the list. Once the list is empty, no later operand can revive it.
    std::vector<State> states{start};
    for (std::size_t i = 0; i < parsed.operands.size(); ++i) {
        std::vector<State> next;
        for (const State& s : states) {
            auto produced = encodeSlotOperand(form.slots[i], parsed.operands[i], s);
            next.insert(next.end(), std::make_move_iterator(produced.begin()), std::make_move_iterator(produced.end()));
        }
        states = std::move(next);
        if (states.empty()) return {};
    }
    std::vector<Bytes> result;
    // A state that passed all slots can still fail here, for example on a REX conflict or a branch
    // out of range.
    for (const State& s : states)
        if (auto bytes = finishEncoding(s)) result.push_back(std::move(*bytes));
    return result;
}

// Fits one operand to one slot and returns the states that follow from the given one, which stays
// untouched. Empty means no match. Returning the state unchanged means that the opcode already
// implies the operand and no bits are needed.
std::vector<X86FormEncoder::State> X86FormEncoder::encodeSlotOperand(const X86OperandSlot& slot, const X86ParsedOperand& operand,
                                                                     const State& state) const {
    using C = X86RegisterClass;
    const int L = x86LetterBytes(slot.size, state.opsize, state.opsizePrefix);
    const X86Reg* reg = std::get_if<X86Reg>(&operand);
    const X86Mem* mem = std::get_if<X86Mem>(&operand);
    const std::int64_t* imm = std::get_if<std::int64_t>(&operand);
    const X86FarPointer* far = std::get_if<X86FarPointer>(&operand);

    // The low three bits of the register number go to the reg field and the fourth to REX.R:
    // number 10 gives reg 2 with rexR. A field that is already set must hold the same bits.
    auto intoReg = [&](const X86Reg& r) -> std::vector<State> {
        if (state.reg && *state.reg != (r.index & 7)) return {};
        State s = state;
        s.reg = r.index & 7;
        if (r.index > 7) s.rexR = true;
        return {s};
    };
    // The same for the rm field, with REX.B as the fourth bit. Mod 3 marks a register, so this
    // fails if another operand has put memory there.
    auto intoRm = [&](const X86Reg& r) -> std::vector<State> {
        if (state.mod && *state.mod != 3) return {};
        if (state.rm && *state.rm != (r.index & 7)) return {};
        State s = state;
        s.mod = 3;
        s.rm = r.index & 7;
        if (r.index > 7) s.rexB = true;
        return {s};
    };
    // Gathers the REX demands of all registers; whether they can live together is known only when
    // finishEncoding has the whole prefix.
    auto withFlags = [](std::vector<State> states, const X86Reg& r) {
        for (auto& s : states) {
            s.needsRex = s.needsRex || r.needsRex;
            s.forbidsRex = s.forbidsRex || r.forbidsRex;
        }
        return states;
    };
    auto memory = [&](const X86Mem& m) -> std::vector<State> {
        // Sizes are compared only if the line gives one and the slot has one.
        if (m.size && L != 0 && *m.size != L) return {};
        return encodeMemoryOperand(m, state);
    };
    auto isGpr = [](const X86Reg* r, int size) { return r && r->cls == C::gpr && r->size == size; };
    // An mmx register always fits, but an xmm register only under a 66 and only for the two size
    // letters that this prefix widens.
    auto mmxOrXmm = [&](const X86Reg* r) {
        return r && (r->cls == C::mmx || (r->cls == C::xmm && state.opsizePrefix && (slot.size == 'u' || slot.size == 'z')));
    };

    switch (slot.type) {
    case T::type0:
        return {};
    case T::typeA:
        // L counts the offset and the two-byte segment, so L - 2 bytes are left for the offset:
        // offset 12345h is refused at L == 4 and fits at L == 6.
        if (!far || (L != 4 && L != 6) || far->segment > 0xFFFF) return {};
        if (far->offset >= (1ULL << (8 * (L - 2)))) return {};
        {
            State s = state;
            s.tail.push_back(FarTail{far->segment, far->offset, L - 2});
            return {s};
        }
    case T::typeC:
        if (reg && reg->cls == C::cr) return intoReg(*reg);
        return {};
    case T::typeD:
        if (reg && reg->cls == C::dr) return intoReg(*reg);
        return {};
    case T::typeT:
        if (reg && reg->cls == C::tr) return intoReg(*reg);
        return {};
    case T::typeE:
        if (mem) return memory(*mem);
        // A far pointer exists only in memory. Without the letter check, its size of 4 at operand
        // size 16 would match a 32-bit register.
        if (isGpr(reg, L) && slot.size != 'p') return withFlags(intoRm(*reg), *reg);
        return {};
    case T::typeG:
        if (isGpr(reg, L)) return withFlags(intoReg(*reg), *reg);
        return {};
    case T::typeIs: {
        if (!imm || !fitsInBytes(*imm, L)) return {};
        // The processor sign-extends this byte to the operand size, so the value is first read as
        // signed at that size. With L == 2, 0FFFFh is -1 and fits; 80h is 128 and does not, since
        // the byte 80h would come back as 0FF80h.
        std::int64_t cut = *imm;
        if (L == 1) cut = std::int8_t(std::uint8_t(*imm));
        else if (L == 2) cut = std::int16_t(std::uint16_t(*imm));
        else if (L == 4) cut = std::int32_t(std::uint32_t(*imm));
        if (cut < -128 || cut > 127) return {};
        State s = state;
        s.tail.push_back(ImmTail{*imm, 1});
        return {s};
    }
    case T::typeI:
    case T::typeIi: {
        if (!imm) return {};
        // 'V' stops at four bytes even for 64-bit operands, while the other letters use their full
        // size, so 'v' at operand size 8 stores eight bytes.
        int width = slot.size == 'B' ? 1 : slot.size == 'V' ? (state.opsize == 2 ? 2 : 4) : L;
        if (width < 1) return {};
        if (slot.size == 'V' && L == 8) {
            // Four bytes are stored and sign-extended to 64 bits, so only values that survive this
            // are taken: 80000000h would turn negative.
            if (*imm < int32Min || *imm > std::int64_t(INT32_MAX)) return {};
        } else if (slot.size == 'B') {
            if (*imm < 0 || *imm > 255) return {};
        } else if (!fitsInBytes(*imm, L)) {
            return {};
        }
        State s = state;
        s.tail.push_back(ImmTail{*imm, width});
        return {s};
    }
    case T::typeIx:
        // The constant is part of the opcode's meaning, so a match adds no bytes.
        if (imm && *imm == slot.extra) return {state};
        return {};
    case T::typeJ: {
        if (!imm) return {};
        // rel8, else rel16 at operand size 16 and rel32 at 32 and 64.
        const int width = slot.size == 'b' ? 1 : state.opsize == 2 ? 2 : 4;
        if ((width == 1 && parsed.wantsNear) || (width != 1 && parsed.wantsShort)) return {};
        State s = state;
        // Outside real mode, a branch with 16-bit operand size cuts the instruction pointer to 16
        // bits, which changes how its distance is worked out and which targets it can reach.
        s.tail.push_back(RelTail{*imm, width, state.opsize == 2 && mode != X86AddressMode::real16});
        return {s};
    }
    case T::typeM:
        // The decoder writes "far" for an indirect far branch: a line without it is near
        // unless its size names a far pointer that no near one has (fword). A dword is a
        // near pointer (16-bit "call dword ptr [bx]" is 66 FF 17).
        if (mem && (slot.info & X86OperandSlot::farPointer) && !parsed.wantsFar && (mem->size != L || L == 4)) return {};
        if (mem) return memory(*mem);
        return {};
    case T::typeMR:
        if (mem) return memory(*mem);
        // A register here may differ in size from memory: slot.size gives the memory size,
        // slot.extra the letter for the register.
        if (isGpr(reg, x86LetterBytes(char(slot.extra), state.opsize, state.opsizePrefix))) return withFlags(intoRm(*reg), *reg);
        return {};
    case T::typeO: {
        // The address follows the opcode directly, with no ModRM byte, so no register can take
        // part.
        if (!mem || mem->base || mem->index || mem->rip) return {};
        if (mem->size && L != 0 && *mem->size != L) return {};
        if (state.addrsize == 2 || state.addrsize == 4) {
            // The cast turns a negative address into a huge number, which this check refuses at
            // address sizes 2 and 4.
            if (std::uint64_t(mem->disp) >= (1ULL << (8 * state.addrsize))) return {};
        }
        State s = state;
        s.tail.push_back(MoffsTail{std::uint64_t(mem->disp), state.addrsize});
        s.segment = mem->segment;
        return {s};
    }
    case T::typeP:
        if (mmxOrXmm(reg)) return intoReg(*reg);
        return {};
    case T::typePR:
        if (mmxOrXmm(reg)) return intoRm(*reg);
        return {};
    case T::typeQ:
        if (mem) return memory(*mem);
        if (mmxOrXmm(reg)) return intoRm(*reg);
        return {};
    case T::typeR:
        if (isGpr(reg, L)) return withFlags(intoRm(*reg), *reg);
        return {};
    case T::typeRx:
        // The opcode's low three bits name the register and REX.B adds the fourth, so extra 3
        // matches both ebx and r11d.
        if (isGpr(reg, L) && (reg->index & 7) == slot.extra) {
            State s = state;
            if (reg->index > 7) s.rexB = true;
            return withFlags({s}, *reg);
        }
        return {};
    case T::typeRxM:
        // The string operand: memory at (e/r)si, or es:(e/r)di for the destination.
        if (mem && mem->base && !mem->index && !mem->rip && !mem->explicitDisp && mem->base->cls == C::gpr &&
            mem->base->index == slot.extra && mem->base->size == state.addrsize && (!mem->size || L == 0 || *mem->size == L)) {
            const bool destination = slot.info & X86OperandSlot::forcesES;
            // The destination segment is fixed to es and cannot be overridden, so the operand must
            // name es (0) itself, and no override is recorded. An operand without a segment fails
            // too.
            if (destination && mem->segment != 0) return {};
            State s = state;
            if (!destination) s.segment = mem->segment;
            return {s};
        }
        return {};
    case T::typeRXx:
        // The full number is compared, unlike in typeRx: with extra 0 this takes eax but not r8d,
        // as no REX bit is set.
        if (isGpr(reg, L) && reg->index == slot.extra) return withFlags({state}, *reg);
        return {};
    case T::typeS:
        if (reg && reg->cls == C::seg && reg->index <= 5) {
            // Segment register numbers go in whole; there is no REX bit for them.
            if (state.reg && *state.reg != reg->index) return {};
            State s = state;
            s.reg = reg->index;
            return {s};
        }
        return {};
    case T::typeSx:
        if (reg && reg->cls == C::seg && reg->index == slot.extra) return {state};
        return {};
    case T::typeV:
        if (reg && reg->cls == C::xmm) return intoReg(*reg);
        return {};
    case T::typeVx:
        if (reg && reg->cls == C::xmm && reg->index == slot.extra) return {state};
        return {};
    case T::typeVR:
        if (reg && reg->cls == C::xmm) return intoRm(*reg);
        return {};
    case T::typeW:
        if (mem) return memory(*mem);
        if (reg && reg->cls == C::xmm) return intoRm(*reg);
        return {};
    case T::typeF:
        if (reg && reg->cls == C::st) return intoRm(*reg);
        return {};
    case T::typeFx:
        if (reg && reg->cls == C::st && reg->index == slot.extra) return {state};
        return {};
    }
    return {};
}

// Makes one state for each way to write the address. Encodings that clash with a mod or rm set by
// an earlier operand are left out.
std::vector<X86FormEncoder::State> X86FormEncoder::encodeMemoryOperand(const X86Mem& mem, const State& state) const {
    std::vector<State> result;
    for (EncodedMemory& e : memoryEncodings(mem, state, mode)) {
        if (state.mod && *state.mod != e.mod) continue;
        if (state.rm && *state.rm != e.rm) continue;
        State s = state;
        s.mod = e.mod;
        s.rm = e.rm;
        s.sib = e.sib;
        s.disp = std::move(e.disp);
        s.ripTarget = e.ripTarget;
        s.rexX = s.rexX || e.rexX;
        s.rexB = s.rexB || e.rexB;
        // This may replace the segment outright: encodeInForm has already refused a line that has
        // both a segment word and a memory operand.
        s.segment = mem.segment;
        if (mem.base) {
            s.needsRex = s.needsRex || mem.base->needsRex;
            s.forbidsRex = s.forbidsRex || mem.base->forbidsRex;
        }
        result.push_back(std::move(s));
    }
    return result;
}

// Lists the ModRM, SIB and displacement choices for an address. Longer displacements are kept
// beside the shortest, so [ebx+5] comes out with one byte and with four.
std::vector<X86FormEncoder::EncodedMemory> X86FormEncoder::memoryEncodings(const X86Mem& mem, const State& state,
                                                                           X86AddressMode mode) {
    const int a = state.addrsize;
    for (const auto* r : {mem.base ? &*mem.base : nullptr, mem.index ? &*mem.index : nullptr})
        if (r && (r->cls != X86RegisterClass::gpr || r->size != a)) return {};
    std::vector<EncodedMemory> out;

    if (a == 2) {
        if (mem.scale != 1 || mem.rip) return {};
        int bits = 0;
        int count = 0;
        for (const auto* r : {mem.base ? &*mem.base : nullptr, mem.index ? &*mem.index : nullptr}) {
            if (!r) continue;
            // One bit per register, so the sum does not depend on the order written: [si+bx] and
            // [bx+si] both give 1 | 4, hence rm 0. Registers other than bx, bp, si and di get 0
            // and are refused, as is a repeated one.
            const int bit = r->index == 3 ? 1 : r->index == 5 ? 2 : r->index == 6 ? 4 : r->index == 7 ? 8 : 0;
            if (bit == 0 || (bits & bit)) return {};
            bits |= bit;
            ++count;
        }
        if (count == 0) {
            if (mem.disp < -0x8000 || mem.disp > 0xFFFF) return {};
            // Mod 0 with rm 6 means a bare 16-bit address.
            EncodedMemory e{0, 6, std::nullopt, {}, false, false};
            appendLE(e.disp, std::uint64_t(mem.disp), 2);
            return {e};
        }
        int rm;
        switch (bits) {
        case 1 | 4: rm = 0; break;
        case 1 | 8: rm = 1; break;
        case 2 | 4: rm = 2; break;
        case 2 | 8: rm = 3; break;
        case 4: rm = 4; break;
        case 8: rm = 5; break;
        case 2: rm = 6; break;
        case 1: rm = 7; break;
        default: return {};
        }
        const auto disp = displacementAtWidth(mem.disp, 2);
        if (!disp) return {};
        // For bp alone (rm 6), mod 0 is taken by the bare address, so [bp] must carry a zero
        // displacement byte. A displacement written out in the line is kept even when it is zero.
        if (*disp == 0 && rm != 6 && !mem.explicitDisp) out.push_back({0, rm, std::nullopt, {}, false, false});
        if (*disp >= -128 && *disp <= 127) {
            EncodedMemory e{1, rm, std::nullopt, {}, false, false};
            appendLE(e.disp, std::uint64_t(*disp), 1);
            out.push_back(e);
        }
        EncodedMemory e{2, rm, std::nullopt, {}, false, false};
        appendLE(e.disp, std::uint64_t(*disp), 2);
        out.push_back(e);
        return out;
    }

    if (mem.rip) {
        if (mode != X86AddressMode::long64 || mem.base || mem.index) return {};
        if (!mem.target && (mem.disp < int32Min || mem.disp > uint32Max)) return {};
        EncodedMemory e{0, 5, std::nullopt, {}, false, false};
        e.ripTarget = mem.target;
        // With a known target the four bytes are only reserved here; finishEncoding fills them in
        // once it knows the length.
        appendLE(e.disp, mem.target ? 0 : std::uint64_t(mem.disp), 4);
        return {e};
    }
    if (!mem.base && !mem.index) {
        if (mem.disp < int32Min || mem.disp > uint32Max) return {};
        // In long mode mod 0 with rm 5 means rip-relative, so an absolute address there must use
        // the SIB form below.
        if (mode != X86AddressMode::long64) {
            EncodedMemory e{0, 5, std::nullopt, {}, false, false};
            appendLE(e.disp, std::uint64_t(mem.disp), 4);
            out.push_back(e);
        }
        // SIB 25h has index bits 4 (no index) and base bits 5, which under mod 0 mean a 32-bit
        // displacement without a base.
        EncodedMemory e{0, 4, std::uint8_t(0x25), {}, false, false};
        appendLE(e.disp, std::uint64_t(mem.disp), 4);
        out.push_back(e);
        return out;
    }

    std::optional<X86Reg> base = mem.base;
    std::optional<X86Reg> index = mem.index;
    const int scale = mem.scale;
    // Number 4 (esp, rsp) cannot be an index because those bits mean "none". At scale 1 the two
    // registers can change places: [eax+esp] becomes [esp+eax]. r12 is number 12 and passes.
    if (index && index->index == 4) {
        if (base && base->index != 4 && scale == 1) std::swap(base, index);
        else return {};
    }
    std::vector<std::pair<std::optional<X86Reg>, std::optional<X86Reg>>> orders{{base, index}};
    // At scale 1 base and index are interchangeable, so both orders are offered, unless the base
    // is esp or rsp, which cannot become an index.
    if (base && index && scale == 1 && base->index != 4) orders.push_back({index, base});
    const auto disp = displacementAtWidth(mem.disp, a);
    if (!disp) return {};
    const int scaleCode = scale == 1 ? 0 : scale == 2 ? 1 : scale == 4 ? 2 : 3;

    for (const auto& [b, x] : orders) {
        struct Choice { int mod; int bytes; };
        std::vector<Choice> choices;
        if (!b) {
            // Without a base, mod 0 always brings a four-byte displacement, even for [ecx*4].
            choices.push_back({0, 4});
        } else {
            // Base bits 5 (ebp, r13) under mod 0 mean "no base", so [ebp] falls through to a zero
            // byte under mod 1.
            if (*disp == 0 && (b->index & 7) != 5 && !mem.explicitDisp) choices.push_back({0, 0});
            if (*disp >= -128 && *disp <= 127) choices.push_back({1, 1});
            if (*disp >= int32Min && *disp <= uint32Max) choices.push_back({2, 4});
        }
        for (const Choice& c : choices) {
            EncodedMemory e;
            e.mod = c.mod;
            // Rm 4 announces a SIB byte, so a base with low bits 4 (esp, r12) needs one even
            // without an index.
            if (x || !b || (b->index & 7) == 4) {
                const int indexBits = x ? (x->index & 7) : 4;
                const int baseBits = b ? (b->index & 7) : 5;
                // [eax+ecx*4] has scale code 2, index 1 and base 0, which gives 88h.
                e.sib = std::uint8_t((scaleCode << 6) | (indexBits << 3) | baseBits);
                e.rm = 4;
                e.rexX = x && x->index > 7;
                e.rexB = b && b->index > 7;
            } else {
                e.rm = b->index & 7;
                e.rexB = b->index > 7;
            }
            appendLE(e.disp, std::uint64_t(*disp), c.bytes);
            out.push_back(std::move(e));
        }
    }
    return out;
}

// Joins the state with the form's fixed fields and writes the instruction, or returns nothing if
// the two conflict or a distance does not fit.
std::optional<Bytes> X86FormEncoder::finishEncoding(const State& input) const {
    State s = input;
    // Three cases: unset leaves mod to the operands, true demands a register (mod 3), and false
    // demands memory.
    if (form.modrmIsRegister) {
        if (*form.modrmIsRegister) {
            if (s.mod && *s.mod != 3) return std::nullopt;
            s.mod = 3;
        } else if (s.mod && *s.mod == 3) {
            return std::nullopt;
        }
    }
    if (form.modrmReg) {
        // The reg field is part of the opcode here, so no operand may have put another value or a
        // REX.R there.
        if ((s.reg && *s.reg != *form.modrmReg) || s.rexR) return std::nullopt;
        s.reg = *form.modrmReg;
    }
    if (form.modrmRM) {
        if (s.rm && *s.rm != *form.modrmRM) return std::nullopt;
        s.rm = *form.modrmRM;
    }

    const bool long64 = mode == X86AddressMode::long64;
    std::optional<std::uint8_t> rex;
    const std::uint8_t rxb = std::uint8_t((s.rexR ? 4 : 0) | (s.rexX ? 2 : 0) | (s.rexB ? 1 : 0));
    if (s.rexW) rex = std::uint8_t(0x48 | rxb);
    else if (rxb) rex = std::uint8_t(0x40 | rxb);
    else if (s.needsRex) rex = 0x40;
    // REX exists only in long mode, and registers such as ah cannot be named beside it, so ah
    // together with r8b fails here.
    if (rex && (!long64 || s.forbidsRex)) return std::nullopt;

    Bytes out;
    // The wait is an instruction of its own, so it must come before all prefixes of the one that
    // follows.
    if (form.waits) out.push_back(0x9B);
    if (parsed.lock) out.push_back(0xF0);
    if (parsed.rep) out.push_back(*parsed.rep);
    if (s.segment) {
        // Indexed by segment number: es, cs, ss, ds, fs, gs.
        static constexpr std::uint8_t overrides[6] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
        if (*s.segment < 0 || *s.segment > 5) return std::nullopt;
        // Long mode ignores the overrides of the first four segments, so only fs and gs are
        // encoded.
        if (long64 && *s.segment < 4) return std::nullopt;
        out.push_back(overrides[*s.segment]);
    }
    if (s.opsizePrefix && form.plane != Plane::ext66) out.push_back(0x66);
    if (s.addrPrefix) out.push_back(0x67);
    out.insert(out.end(), std::size_t(shortBranchPadding), std::uint8_t(0x3E));
    // The plane's own prefix comes after the optional ones but before REX, because REX works only
    // directly in front of the opcode.
    if (form.plane == Plane::ext66) out.push_back(0x66);
    if (form.plane == Plane::extF2) out.push_back(0xF2);
    if (form.plane == Plane::extF3) out.push_back(0xF3);
    if (rex) out.push_back(*rex);
    out.insert(out.end(), form.opcode.begin(), form.opcode.end());

    bool modrm = form.modrmReg || form.modrmIsRegister || form.modrmRM;
    for (const auto& slot : form.slots) modrm = modrm || x86SlotNeedsModRM(slot.type);
    std::size_t dispPosition = 0;
    if (modrm) {
        // The form needs a ModRM byte, but neither an operand nor the form has settled its mod.
        if (!s.mod) return std::nullopt;
        // Mod 3, reg 1 and rm 0 give C8h. An unset reg or rm is written as 0.
        out.push_back(std::uint8_t((*s.mod << 6) | (s.reg.value_or(0) << 3) | s.rm.value_or(0)));
        if (s.sib) out.push_back(*s.sib);
        dispPosition = out.size();
        out.insert(out.end(), s.disp.begin(), s.disp.end());
    }

    struct Fixup { std::size_t position; std::int64_t target; int count; bool cutTo16; };
    std::vector<Fixup> fixups;
    // Tails were added in operand order and are written in that order. Relative targets get zero
    // bytes for now, so that the length is already right.
    for (const Tail& t : s.tail) {
        if (const auto* i = std::get_if<ImmTail>(&t)) appendLE(out, std::uint64_t(i->value), i->count);
        else if (const auto* m = std::get_if<MoffsTail>(&t)) appendLE(out, m->address, m->count);
        else if (const auto* f = std::get_if<FarTail>(&t)) {
            appendLE(out, f->offset, f->count);
            appendLE(out, f->segment, 2);
        } else if (const auto* r = std::get_if<RelTail>(&t)) {
            fixups.push_back({out.size(), r->target, r->count, r->cutTo16});
            out.insert(out.end(), std::size_t(std::max(r->count, 0)), 0);
        }
    }
    // This byte must be written before the end address is taken, because it counts towards the
    // length.
    if (form.predicate) out.push_back(*form.predicate);
    const std::uint64_t next = address + out.size();
    if (s.ripTarget) {
        // rip is the end of the instruction: each length has its own displacement.
        const auto displacement = std::int64_t(*s.ripTarget - next);
        if (!modrm || s.disp.size() != 4 || displacement < int32Min || displacement > INT32_MAX) return std::nullopt;
        for (int i = 0; i < 4; ++i) out[dispPosition + std::size_t(i)] = std::uint8_t(std::uint64_t(displacement) >> (8 * i));
    }
    for (const Fixup& f : fixups) {
        std::int64_t displacement;
        if (!codeSegment && f.cutTo16) {
            // The processor keeps the low 16 bits of the new instruction pointer.
            if (std::uint64_t(f.target) > 0xFFFF) return std::nullopt;
            // The distance wraps at 64K: from an end address of 12h to target 0FFF0h it is -34,
            // which fits one byte.
            displacement = std::int16_t(std::uint16_t(std::uint64_t(f.target) - next));
            if (f.count == 1 && (displacement < -128 || displacement > 127)) return std::nullopt;
        } else if (!codeSegment) {
            // Distances count from the end of the instruction: a two-byte jump at 1000h to itself
            // has -2, stored as FE.
            displacement = std::int64_t(std::uint64_t(f.target) - next);
            if (f.count == 1 && (displacement < -128 || displacement > 127)) return std::nullopt;
            if (f.count == 2 && (displacement < -32768 || displacement > 32767)) return std::nullopt;
            if (f.count != 1 && f.count != 2 && (displacement < int32Min || displacement > INT32_MAX)) return std::nullopt;
        } else {
            std::uint64_t target = std::uint64_t(f.target);
            // A target below 10000h is an offset in the code segment and gets the segment's base:
            // segment 1234h and target 100h give 12440h. Larger targets are taken as linear
            // addresses already.
            if (target < 0x10000) target += *codeSegment * 16;
            displacement = std::int16_t(std::uint16_t(target - next));
            if (f.count == 1 && (displacement < -128 || displacement > 127)) return std::nullopt;
        }
        for (int i = 0; i < f.count; ++i) out[f.position + std::size_t(i)] = std::uint8_t(std::uint64_t(displacement) >> (8 * i));
    }
    // The processor refuses instructions longer than 15 bytes.
    if (out.size() >= 16) return std::nullopt;
    return out;
}

// Must list each type for which encodeSlotOperand sets mod, reg or rm; otherwise finishEncoding
// could leave out the byte and lose the operand. The remaining types are implied, sit in the
// opcode or follow as tail bytes.
bool x86SlotNeedsModRM(X86OperandType t) {
    using T = X86OperandType;
    switch (t) {
    case T::typeC: case T::typeD: case T::typeE: case T::typeG: case T::typeM: case T::typeMR: case T::typeP:
    case T::typePR: case T::typeQ: case T::typeR: case T::typeS: case T::typeT: case T::typeV: case T::typeVR:
    case T::typeW: case T::typeF:
        return true;
    default:
        return false;
    }
}

} // namespace kx
