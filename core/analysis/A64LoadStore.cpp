/*
 * Tracks what ARM64 loads and stores do to the known register bits and to the slots of the stack
 * frame. Each execute method works out the address from the base register's known state, then
 * moves values through loadBits or storeRegister, and last applies any writeback to the base. A
 * spill to the stack keeps the value's bits and, for a full 8-byte register, which entry register
 * it came from, so a later reload restores both. Whatever can't be determined becomes unknown
 * rather than guessed.
 */
#include "analysis/A64Instruction.h"

namespace kx {

namespace {

using A = A64Arithmetic;

// The base is a copy taken when the instruction starts, so a load that overwrites its own base
// register still finds the second element of a pair at the right place.
struct Access {
    A64AddressBase base;
    std::int64_t offset = 0;
    bool preIndex = false;
    bool postIndex = false;

    // The address of the access, plus extra bytes (the second element of a pair).
    A64AddressBase at(std::int64_t extra) const {
        // A post-indexed access uses the base unmoved: ldp x29, x30, [sp], #16 reads at sp and sp
        // + 8, and the 16 counts only for the writeback. Sums wrap like the hardware's, and a base
        // of unknown kind stays as it is.
        A64AddressBase b = base;
        const std::int64_t delta = wrappingAdd(postIndex ? 0 : offset, extra);
        if (b.kind == A64AddressBase::Kind::stack) b.stackOffset = wrappingAdd(b.stackOffset, delta);
        else if (b.kind == A64AddressBase::Kind::absolute) b.address += static_cast<std::uint64_t>(delta);
        return b;
    }
};

// 128-bit vector accesses carry a size field of 0, like byte accesses; only the upper opc bit
// tells them apart.
bool isVectorQuad(const A64MachineState::Instruction& in) {
    return in.bit(26) && in.bits(30, 2) == 0 && in.bits(22, 2) >= 2;
}

} // namespace

void A64MachineState::executeLoadLiteral(const Instruction& in) {
    // A vector load leaves the general registers alone, so rt must not be touched here.
    if (in.startsWith("PRFM") || in.bit(26)) return;
    const std::uint32_t opc = in.bits(30, 2);
    const int size = opc == 1 ? 8 : 4;
    // The 19-bit offset counts words from the instruction itself: a field of 3 at 0x1000 reads
    // 0x100C.
    const std::uint64_t at = in.address + static_cast<std::uint64_t>(signExtend(in.bits(5, 19), 19) * 4);
    const int rt = in.rd();
    const std::optional<std::uint64_t> value = in.readMemory(at, size);
    // The register is overwritten even when its new value can't be read, so the old facts must go.
    if (!value) {
        clobber(rt);
        return;
    }
    const bool signedWord = opc == 2; // LDRSW
    const std::uint64_t v = signedWord ? static_cast<std::uint64_t>(signExtend(*value, 32)) : *value;
    writeRegister(rt, KnownBits::exact(v), signedWord || size == 8);
}

KnownBits A64MachineState::loadBits(const Instruction& in, const A64AddressBase& at, int size,
                                    std::optional<int>& entry) const {
    entry.reset();
    switch (at.kind) {
    case A64AddressBase::Kind::stack: {
        // A slot answers only a load of the same offset and size. A 4-byte load from an 8-byte
        // spill gives nothing known, though the bytes overlap.
        auto it = stack.find(at.stackOffset);
        if (it == stack.end() || it->second.size != size) return {};
        if (size == 8) entry = it->second.entryRegister;
        return it->second.bits;
    }
    case A64AddressBase::Kind::absolute:
        if (const std::optional<std::uint64_t> v = in.readMemory(at.address, size))
            return KnownBits::exact(*v).truncated(size * 8);
        return {};
    case A64AddressBase::Kind::unknown: break;
    }
    return {};
}

void A64MachineState::storeRegister(const A64AddressBase& at, int size, int rt, bool vector) {
    if (at.kind != A64AddressBase::Kind::stack) {
        // Anything may have been hit once the frame's address is out.
        if (frameAddressTaken) stack.clear();
        return;
    }
    // Vector contents aren't tracked, but the slots they overwrite would be stale.
    if (vector) {
        removeOverlapping(at.stackOffset, size);
        return;
    }
    A64StackSlot slot{readRegister(rt, true).truncated(size * 8), size, std::nullopt};
    // Only a whole 8-byte store can preserve an entry register; number 31 is the zero register
    // here and has no origin.
    if (size == 8 && rt != zeroOrSP)
        if (auto it = entryOf.find(rt); it != entryOf.end()) slot.entryRegister = it->second;
    storeSlot(at.stackOffset, slot);
}

void A64MachineState::executeLoadStore(const Instruction& in) {
    if (in.startsWith("PRF")) return;
    const bool vector = in.bit(26);
    const int sizeField = int(in.bits(30, 2));
    // A size field of 3 gives 8 bytes and a scale of 3; a vector quad gives 16 bytes and a scale
    // of 4.
    const int size = isVectorQuad(in) ? 16 : 1 << sizeField;
    const int scale = isVectorQuad(in) ? 4 : sizeField;
    const std::string_view f = in.family;
    Access access{addressBase(in.rn())};
    bool addressKnown = true;
    if (f == "ldst_pos") access.offset = static_cast<std::int64_t>(std::uint64_t(in.bits(10, 12)) << scale);
    else if (f == "ldst_regoff") {
        const std::uint32_t option = in.bits(13, 3);
        const KnownBits index = readRegister(in.rm(), true);
        // The low two option bits choose the index width, 2 for 32 bits and 3 for 64; options from
        // 4 on sign-extend. One unknown index bit is enough to give up the address.
        const KnownBits ext = A::knownExtend(index, 8 << (option & 3), option >= 4, 64);
        if (((option & 1) && !index.isFullyKnown(64)) || !ext.isFullyKnown(64)) addressKnown = false;
        else {
            // With the shift bit set, an index of 5 in an 8-byte access becomes an offset of 40.
            const int shift = in.bit(12) ? scale : 0;
            access.offset = static_cast<std::int64_t>(shift >= 64 ? 0 : ext.value << shift);
        }
    } else {
        // The remaining forms hold a signed, unscaled byte offset from -256 to 255.
        access.offset = signExtend(in.bits(12, 9), 9);
        access.preIndex = f == "ldst_immpre";
        access.postIndex = f == "ldst_immpost";
    }
    const A64AddressBase at = addressKnown ? access.at(0) : A64AddressBase{};
    const int rt = in.rd();
    if (in.startsWith("LD")) {
        if (!vector) {
            const std::string_view symbol = in.operandSymbol("Rt");
            const bool to64 = symbol.starts_with("<X") || size == 8;
            std::optional<int> entry;
            KnownBits bits = loadBits(in, at, size, entry);
            // The sign fills only the target's width: byte 0x80 becomes 0xFFFFFF80 in a W register
            // and 0xFFFFFFFFFFFFFF80 in an X register.
            if (in.startsWith("LDRS") || in.startsWith("LDURS"))
                bits = A::knownExtend(bits, size * 8, true, to64 ? 64 : 32);
            else if (size < 8)
                bits = A::knownExtend(bits, size * 8, false, 64);
            writeRegister(rt, bits, to64);
            // Noted after the register write, so that the write can't undo it.
            if (entry && rt != zeroOrSP) entryOf[rt] = *entry;
        }
    } else {
        // An unknown index off a stack address may hit any slot of the frame.
        if (!addressKnown && access.base.kind == A64AddressBase::Kind::stack) stack.clear();
        storeRegister(at, size, rt, vector);
    }
    // Writeback applies to vector accesses too, since the base is a general register.
    if (access.preIndex || access.postIndex) advance(in.rn(), access.offset);
}

void A64MachineState::executeLoadStorePair(const Instruction& in) {
    const bool vector = in.bit(26), load = in.bit(22);
    const std::uint32_t opc = in.bits(30, 2);
    // For general registers opc 2 means 8 bytes, and 0 and 1 mean 4; vector pairs double from 4 to
    // 8 to 16.
    const int size = vector ? (opc >= 2 ? 16 : 4 << opc) : (opc == 2 ? 8 : 4);
    Access access{addressBase(in.rn())};
    // The 7-bit offset counts elements: -2 with 8-byte registers is -16 bytes.
    access.offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(signExtend(in.bits(15, 7), 7)) *
                                              static_cast<std::uint64_t>(size));
    access.preIndex = in.family == "ldstpair_pre";
    access.postIndex = in.family == "ldstpair_post";
    const std::array<int, 2> regs{in.rd(), int(in.bits(10, 5))};
    if (load) {
        if (!vector) {
            for (int i = 0; i < 2; ++i) {
                const int r = regs[std::size_t(i)];
                if (r == zeroOrSP) continue;
                std::optional<int> entry;
                KnownBits bits = loadBits(in, access.at(i * size), size, entry);
                // LDPSW loads two words and sign-extends each to 64 bits.
                if (opc == 1) bits = A::knownExtend(bits, 32, true, 64);
                writeRegister(r, bits, opc != 0);
                if (entry) entryOf[r] = *entry;
            }
        }
    } else {
        for (int i = 0; i < 2; ++i) storeRegister(access.at(i * size), size, regs[std::size_t(i)], vector);
    }
    if (access.preIndex || access.postIndex) advance(in.rn(), access.offset);
}

} // namespace kx
