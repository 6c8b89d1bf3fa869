/*
 * Applies one instruction at a time to a register state whose bits are each known or unknown. The
 * entry point builds an Instruction, picks a handler by canonical family, and sends encodings
 * without an exact model to executeGeneric, which forgets what they may write. Beside the known
 * bits, the handlers maintain the flags, the stack offsets held by SP and by registers, and a note
 * of which entry value a register still holds. Sources and their side facts are read before the
 * destination is written, because both may be the same register. branchTaken only reads the
 * resulting state.
 */
#include "analysis/A64Instruction.h"

#include <array>
#include <utility>

namespace kx {

namespace {

using A = A64Arithmetic;

// Several table classes share one canonical name, so the mapping loses detail:
// executeDataProcessing goes back to form->family to tell BaseDiv from BaseShift.
constexpr std::array<std::pair<std::string_view, std::string_view>, 26> familyNames{{
    {"BaseDiv", "dp_2src"},
    {"BaseShift", "dp_2src"},
    {"BaseCRC32", "dp_2src"},
    {"SignAuthTwoOperand", "dp_2src"},
    {"BaseOneOperandData", "dp_1src"},
    {"OneXRegData", "dp_1src"},
    {"OneWRegData", "dp_1src"},
    {"SignAuthOneData", "dp_1src"},
    {"SignAuthZero", "dp_1src"},
    {"ClearAuth", "dp_1src"},
    {"BaseMulAccum", "dp_3src"},
    {"WideMulAccum", "dp_3src"},
    {"MulHi", "dp_3src"},
    {"LoadExclusive", "ldstexclr"},
    {"StoreExclusive", "ldstexclr"},
    {"LoadExclusivePair", "ldstexclr"},
    {"StoreExclusivePair", "ldstexclr"},
    {"LoadAcquire", "ldstord"},
    {"StoreRelease", "ldstord"},
    {"BaseAuthLoad", "ldst_pac"},
    {"BaseLRCPC3IntegerLoadStorePair", "ldiapp"},
    {"BaseCAS", "comswap"},
    {"BaseCASP", "comswappr"},
    {"BaseLDOPregister", "memop"},
    {"BaseSWP", "memop"},
    {"SystemNoOperands", "hints"},
}};

// Only ASCII letters change. The prefix tests on mnemonics, such as "ST" or "PAC", are written in
// capitals and depend on this.
std::string upperMnemonic(const A64Form& form) {
    std::string text = form.fixedMnemonic.empty() ? form.mnemonic() : form.fixedMnemonic;
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Asked only by executeGeneric. A family missing here merely costs precision, because its flags
// are forgotten; one listed wrongly would leave stale flags for later conditions and branchTaken.
bool familyKeepsFlags(std::string_view f) {
    if (f.starts_with("ldst") || f.starts_with("loadlit") || f.starts_with("ldap")) return true;
    static constexpr std::array<std::string_view, 20> keep{
        "movewide", "pcreladdr",  "branch_imm", "branch_reg", "condbranch", "compbranch", "testbranch",
        "hints",    "barriers",   "dp_1src",    "dp_2src",    "dp_3src",    "bitfield",   "extract",
        "condsel",  "log_shift",  "log_imm",    "addsub_imm", "addsub_shift", "addsub_ext"};
    for (std::string_view k : keep)
        if (f == k) return true;
    return false;
}

bool isPointerAuthentication(std::string_view m) {
    return m.starts_with("PAC") || m.starts_with("AUT") || m.starts_with("XPAC");
}

} // namespace

// The result views a literal or, when no rule applies, the argument itself, so it must not outlive
// the string passed in.
std::string_view a64CanonicalFamily(std::string_view family) {
    for (const auto& [table, canonical] : familyNames)
        if (family == table) return canonical;
    if (family.starts_with("BaseRCW")) return "rcw";
    if (family.starts_with("MOPS")) return "memcms";
    if (family == "BaseLRCPC3IntegerLoadStore") return "ldapstl_writeback";
    return family;
}

std::string_view A64MachineState::Instruction::operandSymbol(std::string_view fieldName) const {
    for (const A64Operand& o : form->operands)
        if (o.fields.size() == 1 && o.fields[0] == fieldName) return o.symbol;
    return {};
}

// A branch below returns once it has modelled the word; a reserved encoding falls out of its
// branch to executeGeneric at the end. The Instruction borrows form and read, so both must live
// through the call.
void A64MachineState::execute(std::uint32_t word, const A64Form& form, std::uint64_t address,
                              const MemoryReader& read) {
    Instruction in;
    in.word = word;
    in.form = &form;
    in.address = address;
    in.read = &read;
    in.mnemonic = upperMnemonic(form);
    in.family = a64CanonicalFamily(form.family);
    const std::string_view f = in.family;
    const int width = in.width();
    const bool is64 = in.sf();

    if (f == "movewide") {
        // The two-bit field picks one of four 16-bit lanes: with 1 the shift is 16, and immediate
        // 0x1234 becomes 0x12340000.
        const int shift = int(in.bits(21, 2)) * 16;
        const std::uint64_t imm = std::uint64_t(in.bits(5, 16)) << shift;
        switch (in.bits(29, 2)) {
        case 0: writeRegister(in.rd(), KnownBits::exact(~imm), is64); return;
        case 2: writeRegister(in.rd(), KnownBits::exact(imm), is64); return;
        case 3: {
            // MOVK replaces one lane and keeps the others, so the lane becomes known even in an
            // otherwise unknown register. This is how a constant built by MOVZ and several MOVKs
            // stays exact.
            const std::uint64_t field = std::uint64_t(0xFFFF) << shift;
            const KnownBits old = readRegister(in.rd(), is64);
            writeRegister(in.rd(), {imm | (old.value & ~field), field | old.known}, is64);
            return;
        }
        default: break;
        }
    } else if (f == "pcreladdr") {
        // The signed 21-bit immediate counts bytes for ADR and 4096-byte pages for ADRP. ADRP at
        // 0x401234 with immediate 2 gives 0x401000 + 0x2000 = 0x403000.
        const std::int64_t imm = signExtend((in.bits(5, 19) << 2) | in.bits(29, 2), 21);
        const std::uint64_t value = in.bit(31) ? (address & ~std::uint64_t(0xFFF)) + static_cast<std::uint64_t>(imm) * 4096
                                               : address + static_cast<std::uint64_t>(imm);
        writeRegister(in.rd(), KnownBits::exact(value), true);
        return;
    } else if (f == "addsub_imm") {
        const std::uint64_t imm = std::uint64_t(in.bits(10, 12)) << (in.bit(22) ? 12 : 0);
        executeAddSub(in, KnownBits::exact(imm), true);
        return;
    } else if (f == "addsub_shift") {
        const std::uint32_t kind = in.bits(22, 2);
        // Kind 3 would be a rotate, which add and subtract do not have; it goes to executeGeneric.
        if (kind != 3) {
            executeAddSub(in, A::knownShift(readRegister(in.rm(), is64), A64Shift(kind), int(in.bits(10, 6)), width),
                          false);
            return;
        }
    } else if (f == "addsub_ext") {
        const std::uint32_t option = in.bits(13, 3);
        // The low two option bits give a source of 8, 16, 32 or 64 bits, capped at the operation's
        // width; option 4 and up sign-extends. SXTW is option 6: 8 << 2 = 32 bits, signed.
        const int from = std::min(8 << (option & 3), width);
        const KnownBits extended = A::knownExtend(readRegister(in.rm(), is64), from, option >= 4, width);
        executeAddSub(in, A::knownShift(extended, A64Shift::lsl, int(in.bits(10, 3)), width), true);
        return;
    } else if (f == "log_imm" || f == "log_shift") {
        // Not every immediate pattern is a valid mask. executeLogical dereferences the decoded
        // mask without testing it, so this check has to come first.
        if (f == "log_shift" || decodeBitMasks(in.bits(22, 1), in.bits(10, 6), in.bits(16, 6), width)) {
            executeLogical(in);
            return;
        }
    } else if (f == "bitfield") {
        const int immr = int(in.bits(16, 6)), imms = int(in.bits(10, 6));
        static constexpr std::array<std::string_view, 4> names{"SBFM", "BFM", "UBFM", ""};
        const std::uint32_t opc = in.bits(29, 2);
        // Both fields hold six bits, but a 32-bit move allows only 0 to 31. The test on opc also
        // keeps the empty fourth name from being used.
        if (opc != 3 && immr < width && imms < width) {
            writeRegister(in.rd(),
                          A::knownBitfieldMove(names[opc], readRegister(in.rn(), is64), readRegister(in.rd(), is64),
                                               immr, imms, width),
                          is64);
            return;
        }
    } else if (f == "extract") {
        const int lsb = int(in.bits(10, 6));
        if (lsb < width) {
            KnownBits r = A::knownShift(readRegister(in.rm(), is64), A64Shift::lsr, lsb, width);
            // EXTR reads width bits from Rn:Rm starting at lsb: with lsb 8 and width 32 the result
            // is Rm >> 8 combined with Rn << 24. At lsb 0 the result is Rm alone, and the test
            // avoids a left shift by the full width.
            if (lsb != 0) {
                const KnownBits high = A::knownShift(readRegister(in.rn(), is64), A64Shift::lsl, width - lsb, width);
                r = {r.value | high.value, r.known & high.known};
            }
            writeRegister(in.rd(), r, is64);
            return;
        }
    } else if (f == "condsel" || f == "condcmp_imm" || f == "condcmp_reg") {
        executeConditional(in);
        return;
    } else if (f == "dp_2src" || f == "dp_3src") {
        executeDataProcessing(in);
        return;
    } else if (f == "branch_imm") {
        // Bit 31 separates BL from B; a plain B changes no register.
        if (in.bit(31)) applyCall();
        return;
    } else if (f == "branch_reg") {
        // The prefix also covers the authenticating calls such as BLRAA.
        if (in.startsWith("BLR")) applyCall();
        return;
    } else if (f == "condbranch" || f == "compbranch" || f == "testbranch" || f == "compbranch_imm" ||
               f == "compbranch_regs" || f == "compbranch_regs2" || f == "miscbranch") {
        return;
    } else if (f == "loadlit") {
        executeLoadLiteral(in);
        return;
    } else if (f == "ldst_pos" || f == "ldst_unscaled" || f == "ldst_immpre" || f == "ldst_immpost" ||
               f == "ldst_regoff") {
        executeLoadStore(in);
        return;
    } else if (f == "ldstpair_off" || f == "ldstpair_pre" || f == "ldstpair_post" || f == "ldstnapair_offs") {
        executeLoadStorePair(in);
        return;
    } else if (f == "hints" || f == "barriers") {
        executeHint(in);
        return;
    }
    executeGeneric(in);
}

void A64MachineState::executeHint(const Instruction& in) {
    // The table may match a pointer-authentication hint as plain HINT; its number tells.
    const std::uint32_t hint = in.bits(5, 7);
    // The mask leaves only the seven bits of the hint number free, so barriers in the same handler
    // do not match.
    const bool hintSpace = (in.word & 0xFFFFF01F) == 0xD503201F;
    // These hints sign, authenticate or strip the return address in X30 itself, so its earlier
    // value no longer holds.
    const bool signsLR = hintSpace ? (hint == 7 || (hint >= 0x18 && hint <= 0x1F)) : isPointerAuthentication(in.mnemonic);
    // These four work on X17 and use X16 only as the modifier, so X16 keeps its value.
    const bool signsX17 = hintSpace && (hint == 8 || hint == 0xA || hint == 0xC || hint == 0xE);
    if (signsLR) clobber(linkRegister);
    if (signsX17) clobber(17);
    if (hintSpace && hint == 0x28) clobber(16); // CHKFEAT X16
}

// operand2 arrives already shifted or extended. Register 31 as Rn is SP in the immediate and
// extended forms but the zero register in the shifted form, which rnMayBeSP tells apart. The
// numeric result is all or nothing: one unknown bit in either operand makes the whole result
// unknown.
void A64MachineState::executeAddSub(const Instruction& in, KnownBits operand2, bool rnMayBeSP) {
    const int width = in.width();
    const bool is64 = in.sf(), subtract = in.bit(30), setsFlags = in.bit(29);
    const int rd = in.rd(), rn = in.rn();
    const bool rnIsSP = rn == zeroOrSP && rnMayBeSP;
    const KnownBits a = rnIsSP ? KnownBits{} : readRegister(rn, is64);
    const bool bothKnown = a.isFullyKnown(width) && operand2.isFullyKnown(width);
    std::optional<std::int64_t> delta;
    if (operand2.isFullyKnown(width)) {
        const std::uint64_t v = operand2.value & A::bitMask(width);
        // Negating as unsigned avoids signed overflow. For sub sp, sp, #32 the delta is -32.
        delta = static_cast<std::int64_t>(subtract ? std::uint64_t(0) - v : v);
    }
    std::optional<std::int64_t> newOffset;
    // Only 64-bit results carry a stack offset, since a 32-bit one cuts the address. With spDelta
    // at -32, add x29, sp, #16 gives X29 the offset -16. The offset needs only operand2 to be
    // known, not the base's numeric value.
    if (is64 && delta) {
        const std::optional<std::int64_t> base =
            rnIsSP ? spDelta : (rn != zeroOrSP ? stackRelative[std::size_t(rn)] : std::nullopt);
        if (base) newOffset = wrappingAdd(*base, *delta);
    }
    // Subtraction is a + ~b + 1, so carry set means no borrow: 5 - 3 sets it, 3 - 5 clears it. The
    // sum means nothing while an operand has unknown bits, hence the bothKnown tests on its flags
    // and result.
    const A::Sum sum = A::addWithCarry(a.value, subtract ? ~operand2.value : operand2.value, subtract ? 1 : 0, width);
    if (setsFlags) flags = bothKnown ? sum.flags : A64Flags{};
    if (rd != zeroOrSP) {
        const KnownBits result = bothKnown ? KnownBits::exact(sum.result & A::bitMask(width)) : KnownBits{};
        // A 64-bit move written as ADD Xd, Xn, #0 keeps the entry value; a 32-bit one
        // zero-extends and so holds a different value.
        std::optional<int> candidate;
        // Looked up before the write because Rd may be Rn.
        if (is64 && delta == 0 && rn != zeroOrSP) {
            auto it = entryOf.find(rn);
            if (it != entryOf.end()) candidate = it->second;
        }
        writeRegister(rd, result, is64);
        if (newOffset) {
            stackRelative[std::size_t(rd)] = newOffset;
            // With a stack address in a register other than the frame pointer, executeGeneric
            // treats any memory write it handles as one that may hit the stack.
            if (rd != framePointer) frameAddressTaken = true;
        }
        if (candidate) entryOf[rd] = *candidate;
    } else if (!setsFlags && in.family != "addsub_shift") {
        spDelta = newOffset;
    }
}

void A64MachineState::executeLogical(const Instruction& in) {
    const int width = in.width();
    const bool is64 = in.sf();
    const int opc = int(in.bits(29, 2)), rd = in.rd(), rn = in.rn(), rm = in.rm();
    const KnownBits source = readRegister(rn, is64);
    KnownBits result;
    if (in.family == "log_imm") {
        const std::uint64_t imm = *decodeBitMasks(in.bits(22, 1), in.bits(10, 6), in.bits(16, 6), width);
        result = A::knownLogical(opc, source, KnownBits::exact(imm));
        if (opc == 3) flags = A::logicalFlags(result, width);
        // ANDS discards its result into the zero register, while the other immediate forms write
        // SP. Aligning SP with a mask moves it by an amount that depends on its low bits, so the
        // offset is dropped.
        if (rd == zeroOrSP && opc != 3) {
            spDelta.reset();
            return;
        }
        writeRegister(rd, result, is64);
        return;
    }
    KnownBits operand2 = A::knownShift(readRegister(rm, is64), A64Shift(in.bits(22, 2)), int(in.bits(10, 6)), width);
    // Bit 21 turns AND, ORR, EOR and ANDS into BIC, ORN, EON and BICS; inverting the operand lets
    // both groups share one path.
    const bool inverted = in.bit(21);
    if (inverted) operand2 = A::knownNot(operand2, width);
    result = A::knownLogical(opc, source, operand2);
    if (opc == 3) flags = A::logicalFlags(result, width);
    // MOV Xd, Xm is encoded as ORR with the zero register and no shift. Only this exact copy
    // carries over a stack offset and entry value; a 32-bit move would change the value.
    const bool isMove = is64 && opc == 1 && rn == zeroOrSP && !inverted && in.bits(10, 6) == 0 && rm != zeroOrSP;
    std::optional<std::int64_t> movedOffset;
    std::optional<int> movedEntry;
    if (isMove) {
        // Saved before writeRegister and put back after it, so that the write cannot discard them
        // when Xd is Xm.
        movedOffset = stackRelative[std::size_t(rm)];
        if (auto it = entryOf.find(rm); it != entryOf.end()) movedEntry = it->second;
    }
    writeRegister(rd, result, is64);
    if (rd != zeroOrSP) {
        if (movedOffset) stackRelative[std::size_t(rd)] = movedOffset;
        if (movedEntry) entryOf[rd] = *movedEntry;
    }
}

void A64MachineState::executeConditional(const Instruction& in) {
    const int width = in.width();
    const bool is64 = in.sf();
    // Empty when the flags do not decide the condition; both outcomes must then be merged.
    const std::optional<bool> holds = flags.conditionHolds(int(in.bits(12, 4)));
    const KnownBits a = readRegister(in.rn(), is64);
    if (in.family == "condsel") {
        const KnownBits b = readRegister(in.rm(), is64);
        KnownBits alternative = b;
        // The two bits select CSEL, CSINC, CSINV or CSNEG, in that order from 0; negation is
        // computed as 0 - b.
        switch ((in.bits(30, 1) << 1) | in.bits(10, 1)) {
        case 1: alternative = A::knownAddSub(b, KnownBits::exact(1), false, width); break;
        case 2: alternative = A::knownNot(b, width); break;
        case 3: alternative = A::knownAddSub(KnownBits::exact(0), b, true, width); break;
        default: break;
        }
        // CSINC of two zero registers, the usual CSET, yields 0 or 1. With the condition undecided
        // these are joined, and they differ in bit 0 only.
        const KnownBits result = holds == true ? a : holds == false ? alternative : KnownBits::join(a, alternative);
        writeRegister(in.rd(), result, is64);
        return;
    }
    const KnownBits operand2 =
        in.family == "condcmp_imm" ? KnownBits::exact(in.bits(16, 5)) : readRegister(in.rm(), is64);
    const bool compare = in.bit(30);
    // Stays wholly unknown unless both operands are fully known.
    A64Flags computed;
    if (a.isFullyKnown(width) && operand2.isFullyKnown(width))
        computed = A::addWithCarry(a.value, compare ? ~operand2.value : operand2.value, compare ? 1 : 0, width).flags;
    const std::uint32_t nzcv = in.bits(0, 4);
    // If the condition fails, the flags come from the immediate, ordered N, Z, C, V from the high
    // bit: 4 sets Z alone, as if the values had compared equal.
    const A64Flags fallback = A64Flags::known(nzcv & 8, nzcv & 4, nzcv & 2, nzcv & 1);
    flags = holds == true ? computed : holds == false ? fallback : fallback.join(computed);
}

void A64MachineState::executeDataProcessing(const Instruction& in) {
    const int width = in.width();
    const bool is64 = in.sf();
    const std::string_view table = in.form->family;
    const KnownBits n = readRegister(in.rn(), is64), m = readRegister(in.rm(), is64);
    if (table == "BaseDiv") {
        if (n.isFullyKnown(width) && m.isFullyKnown(width))
            writeRegister(in.rd(), KnownBits::exact(A::knownDivide(n.value, m.value, in.bit(10), width)), is64);
        else clobber(in.rd());
        return;
    }
    if (table == "BaseShift") {
        // The amount is Rm modulo the width, so 33 shifts a W register by 1. Higher bits of Rm may
        // be unknown, but all six low bits must be known, even for 32-bit shifts that use five.
        if ((m.known & 63) == 63) {
            const int amount = int(m.value & std::uint64_t(width - 1));
            writeRegister(in.rd(), A::knownShift(n, A64Shift(in.bits(10, 2)), amount, width), is64);
        } else clobber(in.rd());
        return;
    }
    if (table == "BaseMulAccum") {
        // The accumulator in bits 10 to 14 is added, or has the product subtracted when bit 15 is
        // set. MUL is MADD with the zero register there.
        const KnownBits product = A::knownMultiply(n, m, width);
        writeRegister(in.rd(), A::knownAddSub(readRegister(int(in.bits(10, 5)), is64), product, in.bit(15), width),
                      is64);
        return;
    }
    // The other classes under these families, such as CRC32 and the widening multiplies, only have
    // their destination forgotten.
    executeGeneric(in);
}

// An empty result means that the state does not decide the branch, or that the form is no
// conditional branch handled here.
std::optional<bool> A64MachineState::branchTaken(std::uint32_t word, const A64Form& form) const {
    const std::string_view family = form.family;
    if (family == "condbranch") {
        // B.cond; BC.cond (bit 4 set) is not decided.
        if ((word & 0x10) != 0) return std::nullopt;
        return flags.conditionHolds(int(word & 0xF));
    }
    const bool inverted = ((word >> 24) & 1) != 0; // CBNZ, TBNZ
    const int rt = int(word & 31);
    if (family == "compbranch") {
        const int width = (word >> 31) ? 64 : 32;
        const KnownBits r = readRegister(rt, width == 64);
        const std::uint64_t m = KnownBits::widthMask(width);
        std::optional<bool> zero;
        // One known set bit proves the register nonzero even if the rest is unknown, whereas zero
        // needs every bit of the width known. For CBNZ with bit 0 known set, zero is false and
        // inverted true, so the branch is taken.
        if ((r.value & r.known & m) != 0) zero = false;
        else if ((r.known & m) == m) zero = true;
        if (!zero) return std::nullopt;
        return *zero != inverted;
    }
    if (family == "testbranch") {
        // Bit 31 of the word is the top bit of the position: 1 with a low part of 3 tests bit 35.
        // The register is therefore read at 64 bits.
        const int bit = int(((word >> 31) << 5) | ((word >> 19) & 31));
        const KnownBits r = readRegister(rt, true);
        if (((r.known >> bit) & 1) == 0) return std::nullopt;
        const bool isZero = ((r.value >> bit) & 1) == 0;
        return isZero != inverted;
    }
    return std::nullopt;
}

// Finds the registers an instruction may write from its operand symbols and field names, then
// forgets them without computing a result. The order matters: operands are collected first, then
// memory writes are judged against the old stack offsets, and only then are registers clobbered.
void A64MachineState::executeGeneric(const Instruction& in) {
    const std::string_view m = in.mnemonic, f = in.family;
    // Registers named by the operands, and which of them (with how many pair partners) are written.
    struct Written {
        int n = 0;
        int partners = 0;
        bool mayBeSP = false;
    };
    std::vector<int> noted;
    std::vector<Written> written;
    for (const A64Operand& o : in.form->operands) {
        const std::string_view s = o.symbol;
        if (s.size() < 3 || o.fields.empty()) continue;
        const std::string_view first = o.fields[0];
        // "<Rs>" and "<Rt>" name the register pairs of the pair-compare and 64-byte forms.
        const bool rPair = s == "<Rs>" || s == "<Rt>";
        // The second character is the register letter, as in "<Xd>"; vector registers and
        // immediates are passed over.
        if (s[1] != 'X' && s[1] != 'W' && !rPair) continue;
        const std::optional<std::uint32_t> value = in.form->fieldValue(first, in.word);
        if (!value) continue;
        const int n = int(*value);
        const bool mayBeSP = s.find("|SP") != std::string_view::npos;
        // Number 31 is kept only where it can mean SP, so the stack test below may read every
        // noted 31 as SP.
        if (n != zeroOrSP || mayBeSP) noted.push_back(n);
        // Rs counts as written because compare-and-swap returns the old memory value in it and
        // exclusive stores put their status there. Atomics that only read Rs lose it too, which
        // costs precision only.
        bool clobbers = first == "Rd" || first == "Rs" || first == "Rdn" || first == "Ws";
        // Stores read these fields; any other mnemonic is taken to load into them.
        if (first == "Rt" || first == "Rt2" || first == "Rs2") clobbers = !m.starts_with("ST");
        // The memory copy and set instructions also count down their size register.
        if (first == "Rn" && (m.starts_with("CPY") || m.starts_with("SET"))) clobbers = true;
        if (!clobbers) continue;
        // LD64B fills eight consecutive registers, so it has seven partners; a register pair has
        // one.
        const int partners = m == "LD64B" ? 7 : (s.find("+1") != std::string_view::npos || rPair) ? 1 : 0;
        written.push_back({n, partners, mayBeSP});
    }
    const bool writesMemory = m.starts_with("ST") || m.starts_with("SW") || m.starts_with("CAS") ||
                              m.starts_with("CPY") || m.starts_with("SET") || f.starts_with("memop") ||
                              f.starts_with("comswap") || f.starts_with("rcw") || f.starts_with("ldiapp") ||
                              f.starts_with("memcms");
    if (writesMemory) {
        // Judged on the addresses before the instruction changes any register.
        bool stackAddress = frameAddressTaken;
        for (int n : noted)
            if (n == zeroOrSP ? spDelta.has_value() : stackRelative[std::size_t(n)].has_value()) stackAddress = true;
        // The written range is not worked out, so all tracked stack contents go.
        if (stackAddress) stack.clear();
    }
    for (const Written& w : written) {
        if (w.n == zeroOrSP && w.mayBeSP) spDelta.reset();
        clobber(w.n);
        for (int i = 1; i <= w.partners && w.n + i <= 30; ++i) clobber(w.n + i);
    }
    const std::string_view name = in.form->name;
    // Base writeback shows in the family or form name. The new base is not computed, so SP loses
    // its offset and any other base its value.
    const bool writeback = f.ends_with("pre") || f.ends_with("post") || f.ends_with("lsep") || f.ends_with("lsop") ||
                           f == "ldst_pac" || f.find("writeback") != std::string_view::npos ||
                           (f == "ldsttags" && (name.find("post") != std::string_view::npos ||
                                                name.find("pre") != std::string_view::npos)) ||
                           name.ends_with("pre") || name.ends_with("post");
    if (writeback) {
        if (in.rn() == zeroOrSP) spDelta.reset();
        else clobber(in.rn());
    }
    // The handler of the call may change X0 to X18; X19 and up are taken to survive, as in the
    // standard calling convention.
    if (m.starts_with("SVC") || m.starts_with("HVC") || m.starts_with("SMC"))
        for (int n = 0; n <= 18; ++n) clobber(n);
    // Forms such as PACIASP change X30 without naming it as an operand.
    if (isPointerAuthentication(m)) clobber(linkRegister);
    if (!familyKeepsFlags(f)) flags = {};
}

} // namespace kx
