/*
 * Decodes one machine instruction from a byte view into a record with its name, operands, length
 * and branch data. Prefixes are read first and set the operand and address sizes; the opcode bytes
 * then lead through the linked maps to a named entry, whose slots say how to read each operand.
 * All reads advance one shared position, and ModRM and SIB are cached at first use, so the order
 * of reads must follow the order of the bytes. A read past the end sets a flag that decode checks
 * before it fills in the rest of the record. Addresses relative to the instruction's end are
 * completed last, when its length is known.
 */
#include "isa/x86/X86InstructionDecoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "isa/x86/X86InstructionText.h"
#include "isa/x86/X86OpcodeTables.h"

namespace kx {
namespace {

// The architecture's limit, which is also the size of the record's byte array.
constexpr std::size_t maxInstructionLength = 15;

// For example, 80h at width 1 becomes -128; a width other than 1, 2 or 4 leaves the 64 bits as
// they are.
std::int64_t signExtend(std::uint64_t value, int width) {
    switch (width) {
    case 1: return static_cast<std::int8_t>(value);
    case 2: return static_cast<std::int16_t>(value);
    case 4: return static_cast<std::int32_t>(value);
    default: return static_cast<std::int64_t>(value);
    }
}

// Copies length (at most 15) bytes from start and zeroes the rest of the record's
// bytes: two fixed-size words, masked, where 16 bytes are readable, so that the
// copy costs the same for every instruction.
void copyInstructionBytes(std::array<std::uint8_t, maxInstructionLength>& to, ByteView from, std::size_t start,
                          std::size_t length) {
    // The subtraction is unsigned, so start must not lie beyond the view; decode has checked that.
    if (from.size() - start >= 16) {
        std::uint64_t low;
        std::uint64_t high;
        std::memcpy(&low, from.data() + start, 8);
        std::memcpy(&high, from.data() + start + 8, 8);
        // keep(3) is FFFFFFh and keep(0) is 0. Eight needs its own case, because a shift by 64
        // bits is undefined.
        const auto keep = [](std::size_t bytes) { return bytes >= 8 ? ~0ULL : (1ULL << (8 * bytes)) - 1; };
        low &= keep(length);
        high &= keep(length > 8 ? length - 8 : 0);
        static_assert(std::endian::native == std::endian::little); // byte i is bits 8i..8i+7
        // The record holds 15 bytes, so a 16-byte store into it would overrun; the byte dropped
        // here is already zero by the mask.
        std::uint8_t both[16];
        std::memcpy(both, &low, 8);
        std::memcpy(both + 8, &high, 8);
        std::memcpy(to.data(), both, to.size());
        return;
    }
    // Near the end of the view only the instruction's own bytes may be read.
    std::memcpy(to.data(), from.data() + start, length);
    std::memset(to.data() + length, 0, to.size() - length);
}

} // namespace

// The small helpers below run several times per instruction, where a call costs
// as much as their work: inlined.
[[gnu::always_inline]] inline std::uint8_t X86InstructionDecoder::readByte() {
    // Failure is remembered rather than returned, so callers can go on with a zero and test
    // invalid_ once after a group of reads.
    if (pos_ < end_) return bytes_[pos_++];
    invalid_ = true;
    return 0;
}

// Reads a little-endian value of up to 8 bytes: 34 12 gives 1234h.
[[gnu::always_inline]] inline std::uint64_t X86InstructionDecoder::readLE(int count) {
    // One load where eight bytes are readable and the value lies within the instruction.
    if (std::size_t(count) <= end_ - pos_ && bytes_.size() - pos_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes_.data() + pos_, 8);
        pos_ += std::size_t(count);
        // The full width skips the mask, as a shift by 64 bits is undefined.
        return count >= 8 ? word : word & ((1ULL << (8 * count)) - 1);
    }
    std::uint64_t v = 0;
    // Stops at the instruction's end byte by byte: what is missing counts as zero and marks the
    // instruction invalid.
    for (int i = 0; i < count; ++i) v |= std::uint64_t(readByte()) << (8 * i);
    return v;
}

// The maps and several operands ask for this byte, yet it is consumed once. The first request must
// come right after the opcode bytes, before any displacement or immediate is read.
[[gnu::always_inline]] inline std::uint8_t X86InstructionDecoder::modrm() {
    if (!modrmCache_) modrmCache_ = readByte();
    return *modrmCache_;
}

// Must first be called after modrm() and before the displacement, since it takes whatever byte
// comes next.
std::uint8_t X86InstructionDecoder::sib() {
    if (!sibCache_) sibCache_ = readByte();
    return *sibCache_;
}

// The sizes are in order 16, 32, 64 bits: 2 << index bytes.
static_assert(int(X86OpSize::opsize16) == 0 && int(X86OpSize::opsize32) == 1 && int(X86OpSize::opsize64) == 2);
static_assert(int(X86AddrSize::addrsize16) == 0 && int(X86AddrSize::addrsize32) == 1 && int(X86AddrSize::addrsize64) == 2);

[[gnu::always_inline]] inline int X86InstructionDecoder::opsizeBytes() const { return 2 << int(eopsize_); }

int X86InstructionDecoder::addrsizeBytes() const { return 2 << int(eaddrsize_); }

// Operand sizes in bytes by operand size and 66 (row 2 * size index + 66
// seen) and size letter: the row is picked once the operand size is known,
// and each size is then one read in place of a switch.
constexpr auto letterSizes = [] {
    std::array<std::array<std::uint8_t, 256>, 6> sizes{};
    // Row 2, for example, is 32 bits without 66 and row 1 is 16 bits with it. There v is 4 and 2
    // bytes, and the far pointer p is 6 and 4: an offset plus a 2-byte selector. A letter that is
    // not set has size 0.
    for (std::size_t row = 0; row < 6; ++row) {
        const int opsize = 2 << (row / 2);
        const bool prefix = row % 2 != 0;
        const auto set = [&](char letter, int bytes) { sizes[row][std::uint8_t(letter)] = std::uint8_t(bytes); };
        set('b', 1); set('w', 2); set('d', 4); set('q', 8); set('o', 16); set('t', 10); set('s', 4); set('l', 8);
        set('v', opsize); set('V', opsize); set('B', opsize);
        set('r', opsize == 8 ? 8 : 4);
        set('u', prefix ? 16 : 8);
        set('z', prefix ? 8 : 4);
        set('p', opsize == 2 ? 4 : 6);
        set('n', 2 * opsize);
    }
    return sizes;
}();

// The legacy prefixes: segment overrides, 66, 67, F0, F2 and F3.
constexpr auto legacyPrefixes = [] {
    // REX is left out, because 40h to 4Fh are prefixes in 64-bit code alone and end the prefix
    // loop.
    std::array<bool, 256> prefixes{};
    for (const std::uint8_t b : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}) prefixes[b] = true;
    return prefixes;
}();

// Valid only after decode has pointed sizes_ at the row for the final operand size.
[[gnu::always_inline]] inline int X86InstructionDecoder::sizeOfLetter(char letter) const { return sizes_[std::uint8_t(letter)]; }

// Bytes in the instruction, which can be fewer than the operand's: B is one byte widened to the
// operand size, and V stops at 4 bytes even when the operand has 8. A v immediate does take all 8.
int X86InstructionDecoder::immediateWidth(char letter) const {
    if (letter == 'B') return 1;
    if (letter == 'V') return eopsize_ == X86OpSize::opsize16 ? 2 : 4;
    return sizeOfLetter(letter);
}

// Four-byte values are extended whatever the flag says, since a 64-bit operand takes its 32-bit
// immediate sign-extended; for a 4-byte operand cutToSize removes the extension again.
std::uint64_t X86InstructionDecoder::readImmediate(int width, bool signExtendAll) {
    switch (width) {
    case 1: { const std::uint64_t v = readLE(1); return signExtendAll ? std::uint64_t(signExtend(v, 1)) : v; }
    case 2: { const std::uint64_t v = readLE(2); return signExtendAll ? std::uint64_t(signExtend(v, 2)) : v; }
    case 4: return std::uint64_t(signExtend(readLE(4), 4));
    default: return readLE(8);
    }
}

// Sizes 1, 2 and 4 come out as non-negative numbers, while 8 bytes keep their sign.
std::int64_t X86InstructionDecoder::cutToSize(std::int64_t value, int size) const {
    switch (size) {
    case 1: return value & 0xFF;
    case 2: return value & 0xFFFF;
    case 4: return value & 0xFFFFFFFFLL;
    default: return value;
    }
}

// Callers have ruled out mod 3, which names a register. Reads SIB and displacement, so an
// immediate must not have been read before.
void X86InstructionDecoder::memoryFromModRM(char sizeLetter, int position, X86Operand& out) {
    const std::uint8_t m = modrm();
    const int mod = m >> 6;
    const int rm = m & 7;
    // REX.B and REX.X add a fourth bit to the 3-bit register numbers: rm 1 with REX.B is register
    // 9.
    const int rexB = (rex_ & 1) ? 8 : 0;
    const int rexX = (rex_ & 2) ? 8 : 0;
    // Filled in place: memory operands are the largest and most frequent.
    X86MemoryOperand& mem = out.value.emplace<X86Operand::Mem>().operand;
    // Lets decode visit just the operands that refer to an address.
    referringOperands_ |= std::uint8_t(1u << position);
    mem.segmentOverride = segOverride_;
    mem.sizeBytes = sizeOfLetter(sizeLetter);
    mem.isFloatPtr = sizeLetter == 's' || sizeLetter == 'l' || sizeLetter == 't';

    const bool long64 = mode_ == X86AddressMode::long64;
    if (long64 || eaddrsize_ != X86AddrSize::addrsize16) {
        // Bare addresses are reduced to the address width so that callers can look them up.
        const std::uint64_t mask = eaddrsize_ == X86AddrSize::addrsize32 ? 0xFFFFFFFFULL : ~0ULL;
        // This combination has a displacement and no base. The test is on the three bits in ModRM,
        // so REX.B does not turn it into r13.
        if (mod == 0 && rm == 5) {
            mem.hasDisp = true;
            mem.disp = signExtend(readLE(4), 4);
            if (long64) {
                // The base is the address of the next instruction. An immediate may still follow,
                // so the operand is only marked here and decode adds the length later.
                mem.isRipRelative = true;
                ripFixupOperands_ |= std::uint8_t(1u << position);
                fixdisp_ = true;
            } else {
                mem.resolvedAddress = std::uint64_t(mem.disp) & mask;
            }
        } else if (rm == 4) {
            const std::uint8_t s = sib();
            mem.scale = 1 << (s >> 6);
            const int indexBits = (s >> 3) & 7;
            // Index 4 means no index, but with REX.X it is 12, a real register (r12).
            if (!(indexBits == 4 && rexX == 0)) mem.index = indexBits + rexX;
            const int baseBits = s & 7;
            // Base 5 under mod 0 means a displacement alone, absolute even in 64-bit code: SIB 25h
            // has index 4 and base 5, hence neither register. A displacement of 80000000h resolves
            // to FFFFFFFF80000000h with 64-bit addresses and to 80000000h with 32-bit ones.
            if (mod == 0 && baseBits == 5) {
                mem.hasDisp = true;
                mem.disp = signExtend(readLE(4), 4);
                if (!mem.index) mem.resolvedAddress = std::uint64_t(mem.disp) & mask;
            } else {
                mem.base = baseBits + rexB;
                // The short displacement is signed: FCh means -4.
                if (mod == 1) { mem.hasDisp = true; mem.disp = signExtend(readLE(1), 1); }
                else if (mod == 2) { mem.hasDisp = true; mem.disp = signExtend(readLE(4), 4); }
            }
        } else {
            mem.base = rm + rexB;
            if (mod == 1) { mem.hasDisp = true; mem.disp = signExtend(readLE(1), 1); }
            else if (mod == 2) { mem.hasDisp = true; mem.disp = signExtend(readLE(4), 4); }
        }
    } else {
        // Register numbers for the 16-bit pairs: 3 is bx, 5 bp, 6 si and 7 di, so rm 0 is bx+si
        // and rm 2 is bp+si; -1 means no index.
        static constexpr int bases[8] = {3, 3, 5, 5, 6, 7, 5, 3};
        static constexpr int indexes[8] = {6, 7, 6, 7, -1, -1, -1, -1};
        // The place of a lone bp is taken by a bare 16-bit displacement; [bp] itself needs mod 1
        // with a zero byte.
        if (mod == 0 && rm == 6) {
            mem.hasDisp = true;
            mem.disp = signExtend(readLE(2), 2);
        } else {
            mem.base = bases[rm];
            if (indexes[rm] >= 0) mem.index = indexes[rm];
            if (mod == 1) { mem.hasDisp = true; mem.disp = signExtend(readLE(1), 1); }
            else if (mod == 2) { mem.hasDisp = true; mem.disp = signExtend(readLE(2), 2); }
        }
    }
}

// Inlined into the operand loop of decode, its one caller: no call per operand.
[[gnu::always_inline]] inline void X86InstructionDecoder::decodeOperand(const X86OperandSlot& slot, int position, X86Operand& out) {
    using T = X86OperandType;
    const int rexR = (rex_ & 4) ? 8 : 0;
    const int rexB = (rex_ & 1) ? 8 : 0;
    // Width of the operand, not of its bytes in the instruction; immediates ask immediateWidth for
    // that.
    const int size = sizeOfLetter(slot.size);
    // Inlined: a call each would cost more than the field.
    auto regField = [&]() __attribute__((always_inline)) { return (modrm() >> 3) & 7; };
    auto rmField = [&]() __attribute__((always_inline)) { return modrm() & 7; };
    auto isRegisterForm = [&]() __attribute__((always_inline)) { return (modrm() >> 6) == 3; };
    // A 66 prefix turns an MMX operand of these sizes into an XMM one, and the size table doubles
    // its width to match.
    auto xmmChoice = [&]() __attribute__((always_inline)) { return opsizePrefix_ && (slot.size == 'u' || slot.size == 'z'); };
    // emplace, not assignment: no test of the alternative held before.
    auto set = [&]<typename Alternative>(Alternative value) __attribute__((always_inline)) {
        out.value.emplace<Alternative>(value);
    };

    switch (slot.type) {
    case T::type0: return;
    case T::typeA: {
        // The offset is stored before the selector, so the two reads cannot be swapped. A total
        // size of 4 leaves 2 bytes for the offset, a size of 6 leaves 4.
        const std::uint64_t offset = readLE(size == 4 ? 2 : 4);
        const std::uint64_t seg = readLE(2);
        set(X86Operand::FarPtr{seg, offset});
        referringOperands_ |= std::uint8_t(1u << position);
        return;
    }
    case T::typeC: set(X86Operand::Crx{regField() + rexR}); return;
    case T::typeD: set(X86Operand::Drx{regField() + rexR}); return;
    case T::typeT: set(X86Operand::Trx{regField() + rexR}); return;
    case T::typeE:
        if (isRegisterForm()) {
            // A far pointer does not fit a register, so only memory is accepted.
            if (slot.size == 'p') { invalid_ = true; return; }
            set(X86Operand::Reg{rmField() + rexB, size});
            return;
        }
        memoryFromModRM(slot.size, position, out);
        return;
    case T::typeG: set(X86Operand::Reg{regField() + rexR, size}); return;
    case T::typeIs: {
        // Extended first, then cut to the operand: byte FFh for a 4-byte operand becomes
        // FFFFFFFFh.
        const std::int64_t v = signExtend(readImmediate(immediateWidth(slot.size), true), 8);
        set(X86Operand::Imm{cutToSize(v, size), size});
        return;
    }
    case T::typeI: {
        // Here a byte or word is not extended: FFh stays 255.
        const std::int64_t v = std::int64_t(readImmediate(immediateWidth(slot.size), false));
        set(X86Operand::Imm{cutToSize(v, size), size});
        return;
    }
    case T::typeIi: {
        const std::int64_t v = std::int64_t(readImmediate(immediateWidth(slot.size), false));
        set(X86Operand::IntLiteral{std::uint64_t(cutToSize(v, size)), size});
        return;
    }
    // The value belongs to the opcode itself, so no byte is consumed.
    case T::typeIx: set(X86Operand::Imm{slot.extra, size}); return;
    case T::typeJ: {
        int width = 4;
        if (slot.size == 'b') width = 1;
        else if (slot.size == 'V' && eopsize_ == X86OpSize::opsize16) width = 2;
        const std::int64_t disp = signExtend(readLE(width), width);
        // The displacement has been read, so pos_ stands at the next instruction, from which it
        // counts. EB FE at 1000h is 1002h - 2, a jump to itself.
        std::uint64_t target = address_ + (pos_ - start_) + std::uint64_t(disp);
        if (codeSegment_ && width <= 2) {
            // The offset wraps within its 64 KB segment. With segment 1000h, a raw target of
            // 20002h has offset 10002h, which wraps to 2 and gives 10002h. A target below the base
            // wraps too, because unsigned arithmetic is modulo a multiple of 65536. The last mask
            // keeps the result in 20 bits.
            const std::uint64_t base = *codeSegment_ * 16;
            target = (base + ((target - base) % 65536)) & 0xFFFFF;
        } else if (!codeSegment_ && mode_ != X86AddressMode::real16 && eopsize_ == X86OpSize::opsize16) {
            // A 16-bit operand size clears the upper bits of the instruction pointer.
            target &= 0xFFFF;
        }
        set(X86Operand::BranchTarget{target});
        referringOperands_ |= std::uint8_t(1u << position);
        return;
    }
    case T::typeM: {
        if (isRegisterForm()) { invalid_ = true; return; }
        memoryFromModRM(slot.size, position, out);
        // Must follow memoryFromModRM, which puts the Mem alternative in place; std::get throws on
        // another one.
        std::get<X86Operand::Mem>(out.value).operand.isFarPointer = (slot.info & X86OperandSlot::farPointer) != 0;
        return;
    }
    case T::typeMR:
        if (isRegisterForm()) {
            // The register's size letter is in extra and the memory's in size, because the two may
            // differ.
            if (slot.extra == 'p') { invalid_ = true; return; }
            set(X86Operand::Reg{rmField() + rexB, sizeOfLetter(char(slot.extra))});
            return;
        }
        memoryFromModRM(slot.size, position, out);
        return;
    case T::typeO: {
        // No ModRM here: the address follows the opcode at full address size, 8 bytes in 64-bit
        // code and 4 after a 67 prefix.
        const std::uint64_t offset = readLE(addrsizeBytes());
        X86MemoryOperand mem;
        mem.hasDisp = true;
        mem.disp = std::int64_t(offset);
        mem.resolvedAddress = offset;
        mem.segmentOverride = segOverride_;
        mem.sizeBytes = size;
        mem.isFloatPtr = slot.size == 's' || slot.size == 'l' || slot.size == 't';
        set(X86Operand::Mem{mem});
        referringOperands_ |= std::uint8_t(1u << position);
        return;
    }
    case T::typeP:
        if (xmmChoice()) { set(X86Operand::Xmm{regField() + rexR, size}); return; }
        set(X86Operand::Mmx{regField() + rexR, size});
        return;
    case T::typePR:
        if (!isRegisterForm()) { invalid_ = true; return; }
        if (xmmChoice()) { set(X86Operand::Xmm{rmField() + rexB, size}); return; }
        set(X86Operand::Mmx{rmField() + rexB, size});
        return;
    case T::typeQ:
        // REX.B extends only an XMM number here; the MMX register comes from the three rm bits
        // alone.
        if (isRegisterForm()) {
            if (xmmChoice()) { set(X86Operand::Xmm{rmField() + rexB, size}); return; }
            set(X86Operand::Mmx{rmField(), size});
            return;
        }
        memoryFromModRM(slot.size, position, out);
        return;
    case T::typeR: set(X86Operand::Reg{rmField() + rexB, size}); return;
    // The low opcode bits give the register, and REX.B reaches the upper eight: 0 becomes 8. The
    // next case names a fixed register that REX leaves alone.
    case T::typeRx: set(X86Operand::Reg{slot.extra + rexB, size}); return;
    case T::typeRXx: set(X86Operand::Reg{slot.extra, size}); return;
    case T::typeS: {
        const int r = regField();
        // There are six segment registers, es to gs as 0 to 5; 6 and 7 name none.
        if (r > 5) { invalid_ = true; return; }
        set(X86Operand::Seg{r});
        return;
    }
    case T::typeSx:
        if (slot.extra > 5) { invalid_ = true; return; }
        set(X86Operand::Seg{slot.extra});
        return;
    case T::typeV: set(X86Operand::Xmm{regField() + rexR, 16}); return;
    case T::typeVx: set(X86Operand::Xmm{slot.extra, 16}); return;
    case T::typeVR:
        if (!isRegisterForm()) { invalid_ = true; return; }
        set(X86Operand::Xmm{rmField() + rexB, size});
        return;
    case T::typeW:
        if (isRegisterForm()) { set(X86Operand::Xmm{rmField() + rexB, size}); return; }
        memoryFromModRM(slot.size, position, out);
        return;
    case T::typeF: set(X86Operand::Stx{rmField()}); return; // REX.B does not reach the x87 stack
    case T::typeFx: set(X86Operand::Stx{slot.extra}); return;
    case T::typeRxM: {
        // String operands are memory at (e/r)si, or at es:(e/r)di for the destination.
        X86MemoryOperand mem;
        mem.base = slot.extra;
        // The destination stays in es whatever segment prefix is present, as the processor does
        // not let it be overridden.
        mem.segmentOverride = (slot.info & X86OperandSlot::forcesES) ? std::optional<int>(0) : segOverride_;
        mem.sizeBytes = size;
        set(X86Operand::Mem{mem});
        referringOperands_ |= std::uint8_t(1u << position);
        return;
    }
    }
    // All cases above return, so this is reached only by a slot type without a case.
    invalid_ = true;
    return;
}

// Returns false for bytes that form no instruction, and out may then be partly overwritten.
// Position, prefixes and caches are not reset here, so one decoder object serves one call.
bool X86InstructionDecoder::decode(X86DecodedInstruction& out, std::uint64_t id) {
    const bool long64 = mode_ == X86AddressMode::long64;
    if (start_ >= bytes_.size()) return false;

    // Prefixes. A repeated 66 or 67 counts once. Most instructions have none:
    // a table tells them apart with one read, and only prefixes reach the switch.
    while (pos_ < end_) {
        const std::uint8_t b = bytes_[pos_];
        if (!legacyPrefixes[b]) {
            // REX counts only directly before the opcode, so the loop ends after it. Coming last,
            // its W bit also overrides the size that an earlier 66 has set.
            if (long64 && (b & 0xF0) == 0x40) {
                rex_ = b;
                if (b & 8) eopsize_ = X86OpSize::opsize64;
                ++pos_;
            }
            break;
        }
        switch (b) {
        case 0x26: case 0x2E: case 0x36: case 0x3E:
            // Bits 3 and 4 hold the register number: 26h gives 0 (es), 2Eh 1 (cs), 36h 2 (ss) and
            // 3Eh 3 (ds). In 64-bit code these four have no effect on the address.
            if (!long64) segOverride_ = (b >> 3) & 3;
            break;
        case 0x64: segOverride_ = 4; break;
        case 0x65: segOverride_ = 5; break;
        case 0x66:
            opsizePrefix_ = true;
            if (mode_ == X86AddressMode::real16) eopsize_ = X86OpSize::opsize32;
            else eopsize_ = X86OpSize::opsize16;
            break;
        case 0x67:
            addressPrefix_ = true;
            if (mode_ == X86AddressMode::real16) eaddrsize_ = X86AddrSize::addrsize32;
            else if (mode_ == X86AddressMode::protected32) eaddrsize_ = X86AddrSize::addrsize16;
            else eaddrsize_ = X86AddrSize::addrsize32;
            break;
        case 0xF0: lockPrefix_ = true; break;
        // F2 and F3 share one field, so the later of the two counts.
        case 0xF2: repPrefix_ = RepPrefix::repnz; break;
        case 0xF3: repPrefix_ = RepPrefix::repz; break;
        default: break;
        }
        ++pos_;
    }

    // Fails when the prefixes have used up all the bytes.
    const std::uint8_t opcode = readByte();
    if (invalid_) return false;

    // Tried only when no prefix precedes the 9B. If the bytes behind it have no waiting form,
    // decoding goes on as a plain wait and overwrites whatever the attempt left in out.
    if (opcode == waitOpcode && pos_ - start_ == 1 && mergesWait_ && decodeWaitingForm(out, id)) return true;

    const X86OpcodeMap& first = long64 ? x86LongModeOneByteMap() : x86OneByteMap();
    const X86RawInsn* entry = &first[opcode];
    bool inOneByteMap = true;
    // Each turn follows one link, chosen by the next byte or by fields of ModRM, until an entry
    // has a name. X86FormIndex walks the same links, so a new kind must be handled in both.
    while (!entry->hasName()) {
        const unsigned index = entry->next();
        switch (entry->kind()) {
        case kindEscape: {
            if (!inOneByteMap || opcode != 0x0F) return false;
            const std::uint8_t b = readByte();
            int plane = 0;
            if (repPrefix_ != RepPrefix::none) {
                // F2 and F3 select their plane; a 66 beside them sets the operand size.
                plane = repPrefix_ == RepPrefix::repnz ? 2 : 3;
                // The prefix was part of the opcode and must not show up as a repeat prefix as
                // well.
                repPrefix_ = RepPrefix::none;
            } else if (opsizePrefix_) {
                plane = 1;
            }
            entry = &x86ExtMaps()[plane][b];
            break;
        }
        case kindNextByte: {
            if (index > 4) return false;
            const std::uint8_t b = readByte();
            entry = &x86ThreeByteMaps()[index][b];
            break;
        }
        case kindGroup:
            if (index >= unsigned(x86GroupCount)) return false;
            entry = &x86GroupMaps()[index][(modrm() >> 3) & 7];
            break;
        case kindModSplit: {
            if (index >= unsigned(x86ModSplitCount)) return false;
            const std::uint8_t m = modrm();
            // Entries 0 to 7 are the register forms by rm, and entry 8 is shared by all memory
            // forms.
            entry = &x86ModSplitMaps()[index][(m >> 6) == 3 ? (m & 7) : 8];
            break;
        }
        case kindX87: {
            if (index > 7) return false;
            const std::uint8_t m = modrm();
            if ((m >> 6) != 3) {
                entry = &x87MemoryMaps()[index][(m >> 3) & 7];
            } else {
                const X87RegisterEntry& r = x87RegisterMaps()[index][(m >> 3) & 7];
                entry = r.isList ? &r.list[m & 7] : &r.single;
            }
            break;
        }
        default:
            return false;
        }
        // An entry picked with the zero of a failed read must not be used.
        if (invalid_) return false;
        inOneByteMap = false;
        if (!entry->hasName() && entry->kind() == kindInvalid) return false;
    }
    // The one-byte test keeps a 90 met in a later map from being taken for these two.
    if (long64 && inOneByteMap && opcode == 0x90 && (rex_ & 1)) {
        entry = &x86XchgR8Entry();
    } else if (inOneByteMap && opcode == 0x90 && repPrefix_ == RepPrefix::repz) {
        entry = &x86PauseEntry();
        repPrefix_ = RepPrefix::none;
    }

    // Port transfers have no 64-bit form, so REX.W leaves them at 32 bits.
    if (eopsize_ == X86OpSize::opsize64 && inOneByteMap && x86IsPortTransfer(opcode)) eopsize_ = X86OpSize::opsize32;

    const std::uint8_t info = x86OperandSlot(entry->ops[0]).info;
    const bool default64 = long64 && (info & X86OperandSlot::default64);
    // Such instructions use 64 bits without REX.W. A 66 prefix still makes them 16-bit, unless the
    // size is fixed.
    if (default64 && (!opsizePrefix_ || (info & X86OperandSlot::fixed64))) eopsize_ = X86OpSize::opsize64;

    // Has to come after the last change of eopsize_ and before the first operand, which reads its
    // sizes through this row.
    sizes_ = letterSizes[std::size_t(2 * int(eopsize_) + int(opsizePrefix_))].data();
    X86DecodedInstruction::Fields& f = out.mutableFields();
    auto& ops = f.operands;
    const auto& slots = x86OperandSlots();
    for (int i = 0; i < 3; ++i) {
        const unsigned code = entry->ops[i];
        // Most instructions have fewer than three operands: no call for the empty
        // slots. A decoded operand replaces the whole value, so only empty ones are reset.
        if (code < slots.size() && slots[code].type != X86OperandType::type0) {
            // In slot order, which is also the order in which immediates are taken from the bytes.
            decodeOperand(slots[code], i, ops[std::size_t(i)]);
            if (invalid_) return false;
        } else {
            ops[std::size_t(i)].value.emplace<X86Operand::None>();
        }
    }
    if (invalid_ || pos_ == start_) return false;
    // Final only now, as operands have consumed displacement and immediates.
    const std::size_t length = pos_ - start_;

    // At address 1000h with length 7, a displacement of 10h resolves to 1017h. This must precede
    // the branch data below, which reads resolvedAddress.
    if (fixdisp_) {
        for (int i = 0; i < 3; ++i) {
            if (!(ripFixupOperands_ & (1u << i))) continue;
            if (auto* m = std::get_if<X86Operand::Mem>(&ops[std::size_t(i)].value); m && m->operand.isRipRelative)
                m->operand.resolvedAddress = address_ + length + std::uint64_t(m->operand.disp);
        }
    }

    f.id = id;
    f.address = address_;
    // The unused tail is cleared so that records compare by their instruction only.
    copyInstructionBytes(f.bytes, bytes_, start_, length);
    f.length = std::uint8_t(length);
    const int sizeIndex = int(eopsize_);
    const int addrIndex = int(eaddrsize_);
    const int defaultSizeIndex = mode_ == X86AddressMode::real16 ? 0 : default64 ? 2 : 1;
    f.mnemonic = entry->mnemonic(sizeIndex, addrIndex, defaultSizeIndex);
    f.shownMnemonic = {};
    // The shown name is the one for the actual size, while mnemonic keeps the name at the default
    // size.
    if (entry->picks.showsOperandSize) {
        f.shownMnemonic = f.mnemonic;
        f.mnemonic = entry->mnemonic(defaultSizeIndex, addrIndex, defaultSizeIndex);
    }
    if (isX86ComparisonName(f.mnemonic)) {
        // A predicate 0-7 is part of the name; others stay an operand.
        const auto* predicate = ops[2].as<X86Operand::Imm>();
        // The -1 for a missing immediate lies outside the predicates, so the plain name is used. A
        // predicate that went into the name is removed as an operand, lest it appear twice.
        const std::int64_t value = predicate ? predicate->value : -1;
        f.mnemonic = x86ComparisonMnemonic(f.mnemonic, value);
        if (value >= 0 && value < x86ComparisonPredicateCount) ops[2] = X86Operand{};
    }
    f.branchKind = entry->branch;
    f.lock = lockPrefix_;
    f.repPrefix = std::uint8_t(repPrefix_);
    f.hasRex = rex_ != 0;
    f.addressSizeBytes = std::uint8_t(addrsizeBytes());
    f.addressPrefix = addressPrefix_;
    // -1 means no override, because 0 is es.
    f.segmentPrefix = std::int8_t(segOverride_.value_or(-1));
    f.isData = false;
    f.undefinedResult = (info & X86OperandSlot::undefinedAt16) && eopsize_ == X86OpSize::opsize16;
    // The caller may pass a record that was used before, so fields set only for some instructions
    // are cleared first.
    f.directTarget.reset();
    f.isIndirectBranch = false;
    f.memoryReference.reset();
    f.targetOperand = -1;
    f.targetSegment.reset();
    // Only the operands that hold memory, a far pointer or a branch target, in order.
    for (unsigned bits = referringOperands_; bits; bits &= bits - 1) {
        // Takes the lowest set bit, so operands come in ascending order. With two memory operands,
        // as in a string move, the later one ends up as the memory reference.
        const int i = std::countr_zero(bits);
        const X86Operand& op = ops[std::size_t(i)];
        if (const auto* m = op.as<X86Operand::Mem>()) {
            f.memoryReference = m->operand;
            f.targetOperand = std::int8_t(i);
            // A jump or call through a fixed memory location: directTarget is then the address of
            // the pointer, not the destination, and isIndirectBranch tells the two apart.
            if (f.branchKind != BranchKind::none && m->operand.resolvedAddress && !m->operand.base && !m->operand.index) {
                f.directTarget = m->operand.resolvedAddress;
                f.isIndirectBranch = true;
            }
        } else if (const auto* p = op.as<X86Operand::FarPtr>()) {
            // Only in real mode does the segment give the base by itself: 1234h:5678h is 12340h +
            // 5678h = 179B8h.
            if (mode_ == X86AddressMode::real16 && f.branchKind != BranchKind::none) {
                f.directTarget = p->seg * 16 + p->offset;
                f.targetSegment = p->seg;
                f.targetOperand = std::int8_t(i);
            }
        } else if (const auto* t = op.as<X86Operand::BranchTarget>()) {
            f.directTarget = t->target;
            f.targetSegment = codeSegment_;
            f.targetOperand = std::int8_t(i);
        }
    }
    f.segment = codeSegment_;
    return true;
}

std::optional<X86DecodedInstruction> X86InstructionDecoder::decode(std::uint64_t id) {
    // Constructed in place, so the record is filled where it is returned.
    std::optional<X86DecodedInstruction> result(std::in_place);
    if (!decode(*result, id)) result.reset();
    return result;
}

// Decodes what follows the 9B with a second decoder, then widens the record by one byte at the
// front. Starting it at address_ + 1 keeps addresses relative to the instruction's end correct.
bool X86InstructionDecoder::decodeWaitingForm(X86DecodedInstruction& out, std::uint64_t id) {
    // 9B before a no-wait x87 control instruction is its waiting form (9B DF E0 is fstsw ax).
    X86InstructionDecoder inner(bytes_, pos_, address_ + 1, mode_, codeSegment_);
    // Without this a run of 9B bytes would recurse once for each byte.
    inner.mergesWait_ = false;
    // The added 9B must still fit into the 15 bytes, which also leaves room for the shift below.
    if (!inner.decode(out, id) || out.length() + 1 > maxInstructionLength) return false;
    X86DecodedInstruction::Fields& f = out.mutableFields();
    const std::string_view waiting = x86WaitingMnemonic(f.mnemonic);
    // A lock or repeat prefix behind the 9B keeps the two instructions apart.
    if (waiting.empty() || f.lock || f.repPrefix) return false;
    f.mnemonic = waiting;
    f.address = address_;
    // Source and destination overlap by all but one byte, so the copy must run from the end. DF E0
    // moves up one place and becomes 9B DF E0 with length 3.
    std::copy_backward(f.bytes.begin(), f.bytes.begin() + f.length, f.bytes.begin() + f.length + 1);
    f.bytes[0] = waitOpcode;
    ++f.length;
    return true;
}

} // namespace kx
