/*
 * Interprets x86 moves, exchanges, arithmetic, logic and shifts on partly known values, where a
 * known mask says which bits of a value can be relied on. The operations read their operands,
 * compute a result and its flags, and write back through writeOperand; where a result cannot be
 * determined they write a known mask of zero and drop the affected flags. Flags live in the shared
 * flags member, so adc and sbb depend on the carry left by earlier instructions. A move also
 * carries the origin and the stack distance of a word-sized value, which the bits alone do not
 * hold.
 */
#include "analysis/MachineState.h"

#include <bit>

namespace kx {
namespace {

// Width in bits of a first operand; nothing for kinds the families do not handle.
std::optional<int> operandWidth(const X86Operand& operand) {
    if (auto m = operand.as<X86Operand::Mem>()) return 8 * m->operand.sizeBytes;
    if (operand.as<X86Operand::Seg>()) return 16;
    if (auto r = operand.as<X86Operand::Reg>()) return 8 * r->sizeBytes;
    return std::nullopt;
}

// An index outside 0 to 63 yields false instead of an undefined shift, so callers may pass
// widthBits - 1 without checking the width first.
bool bitAt(std::uint64_t v, int bit) { return bit >= 0 && bit < 64 && ((v >> bit) & 1) != 0; }

} // namespace

// The result must already be cut to widthBits, because the zero test looks at all 64 bits. Parity
// covers only the low byte: 0x03 has two set bits and sets pf, and 0x80 at width 8 sets sf.
void MachineState::setResultFlags(std::uint64_t result, int widthBits) {
    setFlag(zf, result == 0);
    setFlag(sf, bitAt(result, widthBits - 1));
    setFlag(pf, std::popcount(result & 0xFF) % 2 == 0);
}

void MachineState::move(std::string_view mnemonic, const X86Operand& destination, const X86Operand& source, Context& context) {
    const auto width = operandWidth(destination);
    if (!width) return;
    const int word = wordSize(context.mode);
    // Stays fully unknown for source kinds that no branch below reads, such as a memory source of
    // movzx or movsx.
    KnownBits v;
    if (mnemonic == "mov") {
        v = readOperand(source, *width, context);
    } else if (mnemonic == "movzx") {
        if (source.as<X86Operand::Imm>()) {
            v = readOperand(source, *width, context);
        } else if (auto r = source.as<X86Operand::Reg>()) {
            v = readOperand(source, 8 * r->sizeBytes, context);
            // Zero extension makes the upper bits known zeros even when the source is only partly
            // known. A source with no known bit at all is stored as entirely unknown, upper bits
            // included.
            if (v.known != 0 && r->sizeBytes < 8) v.known |= ~KnownBits::widthMask(8 * r->sizeBytes);
            else if (v.known == 0) v = {};
        }
    } else if (auto r = source.as<X86Operand::Reg>()) { // movsx, movsxd
        v = readOperand(source, 8 * r->sizeBytes, context);
        const int bits = 8 * r->sizeBytes;
        if (bits < 64) {
            // The upper bits are copies of the sign bit, so one unknown bit there makes the whole
            // result unknown. With a known sign, a byte 0x80 becomes 0xFFFFFFFFFFFFFF80, and
            // unknown lower bits stay unknown.
            if (!bitAt(v.known, bits - 1)) {
                v = {};
            } else {
                const std::uint64_t high = ~KnownBits::widthMask(bits);
                v.known |= high;
                if (bitAt(v.value, bits - 1)) v.value |= high;
            }
        }
    }

    // Worked out before the write, since destination and source can share a register, as in mov
    // eax, [eax]. Only a plain mov of a full word passes an origin on; in other cases it stays
    // empty and clears the destination's old one.
    std::optional<Origin> origin;
    if (mnemonic == "mov") {
        if (auto m = source.as<X86Operand::Mem>()) {
            if (m->operand.sizeBytes == word) origin = memoryOrigin(m->operand, context);
        } else if (auto r = source.as<X86Operand::Reg>()) {
            if (r->sizeBytes == word && r->number >= 0 && r->number < registerCount) origin = origins[std::size_t(r->number)];
        }
    }

    writeOperand(destination, v.value, v.known, context);

    if (auto m = destination.as<X86Operand::Mem>()) {
        const X86MemoryOperand& op = m->operand;
        if (op.sizeBytes != word) return;
        if (auto k = stackOffset(op, context)) {
            auto it = stackMemory.find(*k);
            // The origin is attached to the cell that the write left at this offset; without such
            // a cell there is nothing to annotate.
            if (it == stackMemory.end()) return;
            it->second.origin = origin;
            // Saving a register that holds a stack address keeps its distance with the cell, so
            // the link to the stack is not lost in memory.
            if (auto r = source.as<X86Operand::Reg>(); r && r->number >= 0 && r->number < registerCount)
                it->second.stackAddress = stackRelative[std::size_t(r->number)];
        } else if (op.base && !op.index && !op.segmentOverride && !op.isRipRelative &&
                   (*op.base == stackPointer || *op.base == framePointer)) {
            auto it = frame.find(FrameKey{*op.base, op.hasDisp ? op.disp : 0});
            if (it != frame.end()) it->second.origin = origin;
        }
    } else if (auto r = destination.as<X86Operand::Reg>()) {
        if (r->sizeBytes == word && r->number >= 0 && r->number < registerCount) origins[std::size_t(r->number)] = origin;
    }
}

void MachineState::exchange(const X86Operand& a, const X86Operand& b, Context& context) {
    auto ra = a.as<X86Operand::Reg>();
    auto rb = b.as<X86Operand::Reg>();
    if (ra && rb && ra->sizeBytes == rb->sizeBytes) {
        // Both values are read before either is written; otherwise the second write would store
        // the value just placed by the first.
        const KnownBits x = readOperand(a, 8 * ra->sizeBytes, context);
        const KnownBits y = readOperand(b, 8 * rb->sizeBytes, context);
        writeOperand(a, y.value, y.known, context);
        writeOperand(b, x.value, x.known, context);
        return;
    }
    // Value 0 with known mask 0 means that nothing is known. Exchanges involving memory or
    // registers of unequal size end here, with both sides forgotten.
    writeOperand(a, 0, 0, context);
    writeOperand(b, 0, 0, context);
}

void MachineState::binaryOperation(std::string_view mnemonic, const X86Operand& a, const X86Operand& b, Context& context) {
    const auto width = operandWidth(a);
    if (!width) {
        forgetStatusFlags();
        return;
    }
    const int w = *width;
    const std::uint64_t u = KnownBits::widthMask(w);
    const bool writes = mnemonic != "cmp" && mnemonic != "test";
    const KnownBits x = readOperand(a, w, context);
    const KnownBits y = readOperand(b, w, context);

    auto ra = a.as<X86Operand::Reg>();
    auto rb = b.as<X86Operand::Reg>();
    // The result is zero whatever the register held, so this test must come before the paths that
    // need known inputs. xor leaves af undefined, hence the different treatment of that flag.
    if (ra && rb && *ra == *rb && (mnemonic == "xor" || mnemonic == "sub")) {
        writeOperand(a, 0, ~std::uint64_t(0), context);
        setFlag(cf, false);
        setFlag(of, false);
        setFlag(pf, true);
        setFlag(zf, true);
        setFlag(sf, false);
        if (mnemonic == "sub") setFlag(af, false);
        else flags.known &= ~af;
        return;
    }

    if (mnemonic == "and" || mnemonic == "test" || mnemonic == "or" || mnemonic == "xor") {
        KnownBits r;
        if (mnemonic == "or") {
            // A result bit is known when both inputs are known, or when either is a known 1. An
            // unknown al combined with 0xF0 still has its upper four bits known as ones.
            r = {x.value | y.value, (x.known & y.known) | (x.known & x.value) | (y.known & y.value)};
        } else if (mnemonic == "xor") {
            r = {x.value ^ y.value, x.known & y.known};
        } else {
            // Here a known 0 on either side decides the bit: an unknown al masked with 0x0F has
            // its upper four bits known as zeros.
            r = {x.value & y.value, (x.known & y.known) | (x.known & ~x.value) | (y.known & ~y.value)};
        }
        r = {r.value & u, r.known & u};
        if (writes) writeOperand(a, r.value, r.known, context);
        setFlag(cf, false);
        setFlag(of, false);
        flags.known &= ~af;
        // The three result flags are kept or dropped together. After or al, 1 on an unknown al, zf
        // is forgotten although the result cannot be zero.
        if (r.isFullyKnown(w)) setResultFlags(r.value & r.known, w);
        else flags.known &= ~(pf | zf | sf);
        return;
    }

    // add, adc, sub, sbb, cmp
    const bool withCarry = mnemonic == "adc" || mnemonic == "sbb";
    const bool carryKnown = !withCarry || (flags.known & cf) != 0;
    const std::uint64_t c = withCarry && (flags.value & cf) ? 1 : 0;
    // A carry or borrow can travel through every position, so partly known inputs are not followed
    // bit by bit: all bits of both operands, and cf for adc and sbb, must be known.
    if (!x.isFullyKnown(w) || !y.isFullyKnown(w) || !carryKnown) {
        if (writes) writeOperand(a, 0, 0, context);
        forgetStatusFlags();
        return;
    }
    const std::uint64_t xv = x.value & u, yv = y.value & u;
    std::uint64_t r;
    bool carry;
    bool overflow;
    if (mnemonic == "add" || mnemonic == "adc") {
        // The 128-bit sum keeps the carry out of a 64-bit addition. At width 8, 0x7F + 0x01 gives
        // 0x80 with no carry; both inputs differ from the result in bit 7, so overflow is set.
        const unsigned __int128 sum = (unsigned __int128)xv + yv + c;
        r = std::uint64_t(sum) & u;
        carry = w >= 64 ? (sum >> 64) != 0 : (sum >> w) != 0;
        overflow = bitAt((r ^ yv) & (xv ^ r), w - 1);
    } else {
        r = (xv - yv - c) & u;
        // With a borrow coming in, equal operands borrow as well: 5 - 5 - 1 gives 0xFF at width 8.
        carry = xv < yv || (c == 1 && xv == yv);
        overflow = bitAt((xv ^ yv) & (r ^ xv), w - 1);
    }
    setFlag(cf, carry);
    setFlag(of, overflow);
    // The xor of both inputs and the result leaves the carry that entered each bit, so bit 4 is
    // the carry or borrow out of the low four bits.
    setFlag(af, bitAt(xv ^ yv ^ r, 4));
    setResultFlags(r, w);
    if (mnemonic != "cmp") writeOperand(a, r, ~std::uint64_t(0), context);
}

void MachineState::unaryOperation(std::string_view mnemonic, const X86Operand& a, Context& context) {
    const auto width = operandWidth(a);
    if (!width) {
        forgetStatusFlags();
        return;
    }
    const int w = *width;
    const std::uint64_t u = KnownBits::widthMask(w);
    const KnownBits x = readOperand(a, w, context);
    // not inverts each bit separately, so partial knowledge survives, and it returns before any
    // flag is touched.
    if (mnemonic == "not") {
        writeOperand(a, ~x.value & u, x.known, context);
        return;
    }
    if (!x.isFullyKnown(w)) {
        writeOperand(a, 0, 0, context);
        if (mnemonic == "neg") forgetStatusFlags();
        else flags.known &= ~(statusFlags & ~cf);
        return;
    }
    const std::uint64_t xv = x.value & u;
    // The sign bit alone, 0x80 at width 8. Overflow is then an exact comparison: inc from 0x7F,
    // dec from 0x80 and neg of 0x80.
    const std::uint64_t s = w >= 64 ? std::uint64_t(1) << 63 : std::uint64_t(1) << (w - 1);
    std::uint64_t r;
    if (mnemonic == "inc") {
        r = (xv + 1) & u;
        setFlag(of, xv == s - 1);
    } else if (mnemonic == "dec") {
        r = (xv - 1) & u;
        setFlag(of, xv == s);
    } else {
        r = (0 - xv) & u;
        setFlag(cf, xv != 0);
        setFlag(of, xv == s);
    }
    setFlag(af, bitAt(xv ^ r, 4));
    setResultFlags(r, w);
    writeOperand(a, r, ~std::uint64_t(0), context);
}

void MachineState::shift(std::string_view mnemonic, const X86Operand& a, const X86Operand& count, Context& context) {
    const auto width = operandWidth(a);
    if (!width) {
        forgetStatusFlags();
        return;
    }
    const int w = *width;
    const std::uint64_t u = KnownBits::widthMask(w);
    const KnownBits x = readOperand(a, w, context);
    KnownBits n;
    if (auto r = count.as<X86Operand::Reg>()) {
        // Without a REX prefix, byte registers 4 to 7 are the high halves AH, CH, DH and BH.
        const bool high = r->sizeBytes == 1 && r->number >= 4 && r->number <= 7 && !context.rex;
        n = readRegister(r->number, r->sizeBytes, high);
    } else if (count.isNone()) {
        n = KnownBits::exact(1);
    } else {
        n = readOperand(count, 8, context);
    }
    if (!x.isFullyKnown(w) || !n.isFullyKnown(8)) {
        writeOperand(a, 0, 0, context);
        forgetStatusFlags();
        return;
    }
    // The processor masks the count first, so a 32-bit shift by 33 is a shift by 1, and a shift by
    // 32 is a shift by 0.
    const int c = int(n.value & (w == 64 ? 63 : 31));
    if (c == 0) {
        // Flags stay, but a 32-bit register is still written: its upper half clears.
        writeOperand(a, x.value, x.known, context);
        return;
    }
    // Only 8 and 16-bit operands get here, since their count is masked to 31 as well. A count
    // equal to the width is still computed below.
    if (c > w) {
        writeOperand(a, 0, 0, context);
        forgetStatusFlags();
        return;
    }
    const std::uint64_t xv = x.value & u;
    std::uint64_t r;
    bool carry;
    // Shifts by the full width of a 64-bit operand cannot happen: the count is masked to 63.
    if (mnemonic == "shr") {
        r = c >= 64 ? 0 : xv >> c;
        carry = bitAt(xv, c - 1);
    } else if (mnemonic == "sar") {
        // Copying the sign into the upper bits lets a 64-bit arithmetic shift serve each width:
        // 0x80 at width 8 shifted by 1 gives 0xC0.
        std::uint64_t extended = xv;
        if (w < 64 && bitAt(xv, w - 1)) extended |= ~u;
        r = std::uint64_t(std::int64_t(extended) >> std::min(c, 63)) & u;
        carry = bitAt(extended, c - 1);
    } else {
        r = c >= 64 ? 0 : (xv << c) & u;
        carry = bitAt(xv, w - c);
    }
    writeOperand(a, r, ~std::uint64_t(0), context);
    setFlag(cf, carry);
    setResultFlags(r, w);
    flags.known &= ~af;
    // The overflow flag is defined only for a shift by one. For a left shift it tells whether the
    // sign changed: 0x81 at width 8 becomes 0x02 with carry 1, so it is set.
    if (c == 1) {
        if (mnemonic == "shr") setFlag(of, bitAt(xv, w - 1));
        else if (mnemonic == "sar") setFlag(of, false);
        else setFlag(of, carry != bitAt(r, w - 1));
    } else {
        flags.known &= ~of;
    }
}

} // namespace kx
