/*
 * Builds the x86 decoding tables at compile time: opcode bytes lead to a mnemonic pattern, up to
 * three operand codes and a branch kind, and a slot table turns an operand code into its type,
 * register or value, flags and size letter. A cell that cannot name an instruction by the opcode
 * alone holds a redirect instead, a kind and an index into the group, mod-split, x87 or three-byte
 * tables. The index passed to a redirect and the position filled in the target table have to
 * agree, and the order of the operand codes has to agree with the loops that fill the slots. The
 * 64-bit one-byte table is the ordinary one with a list of replacements laid over it.
 */
#include "isa/x86/X86OpcodeTables.h"

namespace kx {
namespace {

using T = X86OperandType;

// Operand codes, named in the opcode-map notation.
enum : std::uint8_t {
    // None has to stay 0: I() fills operands that are not given with 0, and value-initialised
    // cells hold 0 there too.
    None = 0, None64, Ap, Cd64, Dd,
    // The order within a run matters. makeSlots() reaches these codes as E + i and pairs them with
    // a list of size letters, so a code inserted in the middle shifts the letters of those after
    // it.
    E, Eb, Ew, Ed, Eq, Er, Ev, Ev64,
    Gb, Gw, Gv, Gv64, Gd, Gr,
    Ib, Iib, Iw, IV, IV64, Iv, IB,
    IsB, IsB64,
    Jb, JV,
    M, Mw, Md, Mp, Mq, Mr, Mo, Ms, Ml, Mt, Ma, Mu,
    MRrb, MRrw, MRrd, MRdb,
    Ob, Ov,
    Pd, Pq, Pu,
    PRq, PRu,
    Qd, Qq, Qu, Qz,
    Rw, Rr, Rr64,
    Sw,
    Td64,
    Vd, Vq, Vo, Vu, Vz,
    VRq, VRo,
    Ww, Wd, Wq, Wo, Wu, Wz,
    Ft, Fx0t,
    Ix1b, Ix3b,
    RXx0b, RXx1b,
    // The Rx codes name the register held in the low three bits of the opcode, and the maps
    // compute them as Rx0b + r or Rx0v + r, so each run of eight has to stay contiguous and in
    // register order. The RXx codes above and below name a fixed register instead, such as the
    // accumulator or cl.
    Rx0b, Rx1b, Rx2b, Rx3b, Rx4b, Rx5b, Rx6b, Rx7b,
    RXx0v,
    Rx0v, Rx1v, Rx2v, Rx3v, Rx4v, Rx5v, Rx6v, Rx7v,
    Rx0v64, Rx1v64, Rx2v64, Rx3v64, Rx4v64, Rx5v64, Rx6v64, Rx7v64,
    RXx0w, RXx2w,
    Rx0r, Rx1r, Rx2r, Rx3r, Rx4r, Rx5r, Rx6r, Rx7r,
    Sx0w, Sx1w, Sx2w, Sx3w, Sx4w, Sx5w,
    F0t, F1t, F2t, F3t, F4t, F5t, F6t, F7t,
    Vx0o,
    RxM6b, RxM6v, RxM7bEs,
    // Beyond the opcode-map notation: far branch pointer, word memory or
    // sized register, debug register and return immediate with the 64-bit
    // default, and the descriptor-table operand (64-bit in 64-bit code, 66 or not).
    MpFar, MRvw, Dd64, Iw64, M64f,
    // Relative branch targets that take the 64-bit operand size in 64-bit code.
    JV64, Jb64,
    // The bounds pair of bound: two values of the operand size.
    Mn,
    // The register of bswap, whose 16-bit form the processor leaves undefined.
    Rx0vU, Rx1vU, Rx2vU, Rx3vU, Rx4vU, Rx5vU, Rx6vU, Rx7vU,
    SlotCount
};
// Catches a code added to the enum without the table size in the header following it; otherwise
// the slot array would be too short for the last codes.
static_assert(SlotCount == x86OperandSlotCount);

constexpr std::array<X86OperandSlot, x86OperandSlotCount> makeSlots() {
    std::array<X86OperandSlot, x86OperandSlotCount> s{};
    // The meaning of extra depends on the type: a register number for the fixed and opcode
    // registers, the value itself for Ix (1 or 3), and for MR the size letter of the register
    // form, while size is that of the memory form. In info, 128 marks an operand whose size
    // defaults to 64 bits in 64-bit code; the codes with 64 in their name and the segment
    // registers carry it.
    auto set = [&](int code, T type, std::uint8_t extra, std::uint8_t info, char size) {
        s[code] = X86OperandSlot{type, extra, info, size};
    };
    set(None, T::type0, 0, 0, '0');
    set(None64, T::type0, 0, 128, '0');
    set(Ap, T::typeA, 0, 0, 'p');
    set(Cd64, T::typeC, 0, 128, 'd');
    set(Dd, T::typeD, 0, 0, 'd');
    // Letters in the order of the enum from E on: E + 2 is Ew and takes 'w', E + 6 is Ev and takes
    // 'v'. Ev64 comes next in the enum but is set by itself, since its flags differ.
    const char eSizes[] = {'0', 'b', 'w', 'd', 'q', 'r', 'v'};
    for (int i = 0; i < 7; ++i) set(E + i, T::typeE, 0, 0, eSizes[i]);
    set(Ev64, T::typeE, 0, 128, 'v');
    set(Gb, T::typeG, 0, 0, 'b');
    set(Gw, T::typeG, 0, 0, 'w');
    set(Gv, T::typeG, 0, 0, 'v');
    set(Gv64, T::typeG, 0, 128, 'v');
    set(Gd, T::typeG, 0, 0, 'd');
    set(Gr, T::typeG, 0, 0, 'r');
    set(Ib, T::typeI, 0, 0, 'b');
    set(Iib, T::typeIi, 0, 0, 'b');
    set(Iw, T::typeI, 0, 0, 'w');
    set(IV, T::typeI, 0, 0, 'V');
    set(IV64, T::typeI, 0, 128, 'V');
    set(Iv, T::typeI, 0, 0, 'v');
    set(IB, T::typeI, 0, 0, 'B');
    set(IsB, T::typeIs, 0, 0, 'B');
    set(IsB64, T::typeIs, 0, 128, 'B');
    set(Jb, T::typeJ, 0, 0, 'b');
    set(JV, T::typeJ, 0, 0, 'V');
    // The same pairing for the memory codes M to Mu: M + 8 is Ml and takes 'l'. The twelve letters
    // and the loop bound change together with the enum.
    const char mSizes[] = {'0', 'w', 'd', 'p', 'q', 'r', 'o', 's', 'l', 't', 'a', 'u'};
    for (int i = 0; i < 12; ++i) set(M + i, T::typeM, 0, 0, mSizes[i]);
    set(MRrb, T::typeMR, 'r', 0, 'b');
    set(MRrw, T::typeMR, 'r', 0, 'w');
    set(MRrd, T::typeMR, 'r', 0, 'd');
    set(MRdb, T::typeMR, 'd', 0, 'b');
    set(Ob, T::typeO, 0, 0, 'b');
    set(Ov, T::typeO, 0, 0, 'v');
    set(Pd, T::typeP, 0, 0, 'd');
    set(Pq, T::typeP, 0, 0, 'q');
    set(Pu, T::typeP, 0, 0, 'u');
    set(PRq, T::typePR, 0, 0, 'q');
    set(PRu, T::typePR, 0, 0, 'u');
    set(Qd, T::typeQ, 0, 0, 'd');
    set(Qq, T::typeQ, 0, 0, 'q');
    set(Qu, T::typeQ, 0, 0, 'u');
    set(Qz, T::typeQ, 0, 0, 'z');
    set(Rw, T::typeR, 0, 0, 'w');
    set(Rr, T::typeR, 0, 0, 'r');
    set(Rr64, T::typeR, 0, 128, 'r');
    set(Sw, T::typeS, 0, 0, 'w');
    set(Td64, T::typeT, 0, 128, 'd');
    // Vd to Vz in enum order. The W run below starts with an extra word size, so the two lists are
    // not interchangeable: Vd + 1 is Vq, but Ww + 1 is Wd.
    const char vSizes[] = {'d', 'q', 'o', 'u', 'z'};
    for (int i = 0; i < 5; ++i) set(Vd + i, T::typeV, 0, 0, vSizes[i]);
    set(VRq, T::typeVR, 0, 0, 'q');
    set(VRo, T::typeVR, 0, 0, 'o');
    const char wSizes[] = {'w', 'd', 'q', 'o', 'u', 'z'};
    for (int i = 0; i < 6; ++i) set(Ww + i, T::typeW, 0, 0, wSizes[i]);
    set(Ft, T::typeF, 0, 0, 't');
    set(Fx0t, T::typeFx, 0, 0, 't');
    set(Ix1b, T::typeIx, 1, 0, 'b');
    set(Ix3b, T::typeIx, 3, 0, 'b');
    set(RXx0b, T::typeRXx, 0, 0, 'b');
    set(RXx1b, T::typeRXx, 1, 0, 'b');
    // Fills five runs of eight in step, with i as the register number in extra. Rx0v + 3 becomes
    // Rx3v with extra 3; Rx0v64 + 3 is the same register with the 64-bit default.
    for (int i = 0; i < 8; ++i) {
        set(Rx0b + i, T::typeRx, std::uint8_t(i), 0, 'b');
        set(Rx0v + i, T::typeRx, std::uint8_t(i), 0, 'v');
        set(Rx0v64 + i, T::typeRx, std::uint8_t(i), 128, 'v');
        set(Rx0r + i, T::typeRx, std::uint8_t(i), 0, 'r');
        set(F0t + i, T::typeF, std::uint8_t(i), 0, 't');
    }
    set(RXx0v, T::typeRXx, 0, 0, 'v');
    set(RXx0w, T::typeRXx, 0, 0, 'w');
    set(RXx2w, T::typeRXx, 2, 0, 'w');
    // Segment registers are pushed and popped at the operand size, 64 bits by default in 64-bit code.
    for (int i = 0; i < 6; ++i) set(Sx0w + i, T::typeSx, std::uint8_t(i), 128, 'w');
    set(Vx0o, T::typeVx, 0, 0, 'o');
    set(RxM6b, T::typeRxM, 6, 0, 'b');
    set(RxM6v, T::typeRxM, 6, 0, 'v');
    set(RxM7bEs, T::typeRxM, 7, 64, 'b');
    set(MpFar, T::typeM, 0, X86OperandSlot::farPointer, 'p');
    set(MRvw, T::typeMR, 'v', 0, 'w');
    set(Dd64, T::typeD, 0, 128, 'd');
    set(Iw64, T::typeI, 0, 128, 'w');
    set(M64f, T::typeM, 0, 128 | X86OperandSlot::fixed64, '0');
    set(JV64, T::typeJ, 0, 128, 'V');
    set(Jb64, T::typeJ, 0, 128, 'b');
    set(Mn, T::typeM, 0, 0, 'n');
    for (int i = 0; i < 8; ++i) set(Rx0vU + i, T::typeRx, std::uint8_t(i), X86OperandSlot::undefinedAt16, 'v');
    return s;
}

// Push and pop whose operand size 66 can change: the text shows a size
// other than the default (pushw in 32-bit code), so that it assembles back;
// the mnemonic stays push and pop.
constexpr const char* pushName = "^push|pushw|pushd|pushq";
constexpr const char* popName = "^pop|popw|popd|popq";

// Makes an ordinary instruction cell. The fourth operand byte stays 0, and the mnemonic picks are
// worked out from the markers in the name here, so a cell's name must not be changed afterwards
// without making its picks again.
constexpr X86RawInsn I(const char* name, std::uint8_t a = 0, std::uint8_t b = 0, std::uint8_t c = 0) {
    return X86RawInsn{name, {a, b, c, 0}, BranchKind::none, X86MnemonicPicks::of(name)};
}
// Works on a copy and returns it. I() leaves the branch kind at none, so a call, jump or return
// that is not wrapped in this looks like an instruction that falls through.
constexpr X86RawInsn branch(X86RawInsn insn, BranchKind kind) {
    insn.branch = kind;
    return insn;
}
// Not only for the jcc opcodes: the loops and jcxz go through it as well, since they too either
// branch or fall through.
constexpr X86RawInsn J(const char* name, std::uint8_t a) { return branch(I(name, a), BranchKind::jcc); }
// A redirect reuses the operand bytes: the first holds the kind and the second the index, and the
// name is null. The operands of a cell are therefore operand codes only when it has a name.
constexpr X86RawInsn kind(std::uint8_t k, std::uint8_t index) { return X86RawInsn{nullptr, {k, index, 0, 0}}; }
// Marks bytes that are no instruction of their own, namely the prefixes and 0F, and in the 0F map
// the second 0F. The index carries nothing.
constexpr X86RawInsn escape0 = kind(kindEscape, 0);
// The index picks one of x86ThreeByteTables, which the third opcode byte then indexes.
constexpr X86RawInsn nextByte(std::uint8_t i) { return kind(kindNextByte, i); }
// The index picks one of x86GroupTables, where the reg field of the ModRM byte picks the
// instruction.
constexpr X86RawInsn group(std::uint8_t i) { return kind(kindGroup, i); }
constexpr X86RawInsn modSplit(std::uint8_t i) { return kind(kindModSplit, i); }
constexpr X86RawInsn x87(std::uint8_t i) { return kind(kindX87, i); }
// Equal to what a value-initialised map holds, so opcodes that a maker does not assign are invalid
// without being listed.
constexpr X86RawInsn invalid{};

// Conditional branches show an operand size other than the default (jzw in
// 32-bit code) as jmp and call do: it cuts the target to 16 bits, or in 16-bit
// code takes a 32-bit displacement. The synonyms (je, jb) are the parser's.
constexpr const char* jccNames[16] = {
    "^jo|jow|jod|joq", "^jno|jnow|jnod|jnoq", "^jc|jcw|jcd|jcq", "^jnc|jncw|jncd|jncq",
    "^jz|jzw|jzd|jzq", "^jnz|jnzw|jnzd|jnzq", "^jna|jnaw|jnad|jnaq", "^ja|jaw|jad|jaq",
    "^js|jsw|jsd|jsq", "^jns|jnsw|jnsd|jnsq", "^jp|jpw|jpd|jpq", "^jnp|jnpw|jnpd|jnpq",
    "^jl|jlw|jld|jlq", "^jnl|jnlw|jnld|jnlq", "^jng|jngw|jngd|jngq", "^jg|jgw|jgd|jgq"};
// Indexed by the condition number, the low four bits of the opcode, in the same order as jccNames:
// 0F 44 has condition 4 and lands on the cmovz entry. The names after a leading bar are synonyms
// for one condition, so adding a synonym must not add an array element.
constexpr const char* cmovNames[16] = {
    "cmovo", "cmovno", "|cmovc|cmovb", "|cmovnc|cmovnb", "|cmovz|cmove", "|cmovnz|cmovne",
    "|cmovna|cmovbe", "|cmova|cmovnbe", "cmovs", "cmovns", "|cmovp|cmovpe", "|cmovnp|cmovpo",
    "|cmovl|cmovnge", "|cmovnl|cmovge", "|cmovng|cmovle", "|cmovg|cmovnle"};
// Same condition order again. makeExtMap() walks the three lists with one counter, so an entry out
// of place in one of them gives a wrong condition without any build error.
constexpr const char* setNames[16] = {
    "seto", "setno", "|setc|setb|setnae", "|setnc|setnb|setae", "|setz|sete", "|setnz|setne",
    "|setna|setbe", "|seta|setnbe", "sets", "setns", "|setp|setpe", "|setnp|setpo",
    "|setl|setnge", "|setnl|setge", "|setng|setle", "|setg|setnle"};

// The one-byte opcodes as 16-bit and 32-bit code sees them. 64-bit code uses a patched copy, so
// entries here may describe instructions that do not exist there.
constexpr X86OpcodeMap makeOneByteMap() {
    X86OpcodeMap m{};
    const char* arith[8] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
    // Each of the eight operations owns a block of eight opcodes and uses the first six for its
    // operand forms. For sub, i is 5 and b is 28h, so 2Bh becomes sub Gv, Ev. The last two opcodes
    // of a block are assigned below: segment pushes and pops, prefixes and decimal adjustments.
    for (int i = 0; i < 8; ++i) {
        const int b = i * 8;
        m[b + 0] = I(arith[i], Eb, Gb);
        m[b + 1] = I(arith[i], Ev, Gv);
        m[b + 2] = I(arith[i], Gb, Eb);
        m[b + 3] = I(arith[i], Gv, Ev);
        m[b + 4] = I(arith[i], RXx0b, Ib);
        m[b + 5] = I(arith[i], RXx0v, IV);
    }
    // The Sx number is the segment register's encoding: 0 es, 1 cs, 2 ss, 3 ds. Cs has a push but
    // no pop, because the opcode where its pop would be, 0F, leads to the two-byte map.
    m[0x06] = I(pushName, Sx0w); m[0x07] = I(popName, Sx0w);
    m[0x0E] = I(pushName, Sx1w); m[0x0F] = escape0;
    m[0x16] = I(pushName, Sx2w); m[0x17] = I(popName, Sx2w);
    m[0x1E] = I(pushName, Sx3w); m[0x1F] = I(popName, Sx3w);
    m[0x26] = escape0; m[0x2E] = escape0; m[0x36] = escape0; m[0x3E] = escape0;
    m[0x27] = I("daa"); m[0x2F] = I("das"); m[0x37] = I("aaa"); m[0x3F] = I("aas");
    // The low three bits of the opcode are the register: 55h is push with Rx5v64. Push and pop
    // take the codes with the 64-bit default because they work on 64 bits in 64-bit code without
    // any prefix. Inc and dec do not need it, as 64-bit code has REX prefixes at 40h to 4Fh.
    for (int r = 0; r < 8; ++r) {
        m[0x40 + r] = I("inc", std::uint8_t(Rx0v + r));
        m[0x48 + r] = I("dec", std::uint8_t(Rx0v + r));
        m[0x50 + r] = I("push", std::uint8_t(Rx0v64 + r));
        m[0x58 + r] = I("pop", std::uint8_t(Rx0v64 + r));
    }
    // The third alternative would be for a 64-bit operand size, which these two never have: only
    // 64-bit code offers one, and its table makes both opcodes invalid.
    m[0x60] = I("?pusha|pushad| x"); m[0x61] = I("?popa|popad| x");
    m[0x62] = I("bound", Gv, Mn); m[0x63] = I("arpl", Ew, Gw);
    for (int b = 0x64; b <= 0x67; ++b) m[b] = escape0;
    m[0x68] = I(pushName, IV64); m[0x69] = I("imul", Gv, Ev, IV);
    m[0x6A] = I(pushName, IsB64); m[0x6B] = I("imul", Gv, Ev, IsB);
    // Port transfers are at most 32 bits wide, so the 64-bit alternative of 6Dh repeats insd.
    m[0x6C] = I("ins", RxM7bEs, RXx2w); m[0x6D] = I("?insw|insd|insd");
    m[0x6E] = I("outs", RXx2w, RxM6b); m[0x6F] = I("outs", RXx2w, RxM6v);
    for (int c = 0; c < 16; ++c) m[0x70 + c] = J(jccNames[c], Jb64);
    // 82h decodes as 80h does, except in 64-bit code, where it is replaced by an invalid entry.
    // 83h has the same operations as 81h but a sign-extended byte as its immediate.
    m[0x80] = group(0); m[0x81] = group(1); m[0x82] = group(0); m[0x83] = group(2);
    m[0x84] = I("test", Eb, Gb); m[0x85] = I("test", Ev, Gv);
    m[0x86] = I("xchg", Eb, Gb); m[0x87] = I("xchg", Ev, Gv);
    m[0x88] = I("mov", Eb, Gb); m[0x89] = I("mov", Ev, Gv);
    m[0x8A] = I("mov", Gb, Eb); m[0x8B] = I("mov", Gv, Ev);
    // A segment register in memory is 16 bits whatever the operand size, while a general register
    // in its place follows the operand size; MRvw holds both sizes.
    m[0x8C] = I("mov", MRvw, Sw); m[0x8D] = I("lea", Gv, M);
    m[0x8E] = I("mov", Sw, MRvw); m[0x8F] = group(3);
    // By the pattern of the next loop this would be an exchange of the accumulator with itself,
    // which is why that loop starts at 1. Two further meanings of the byte, with REX.B and with
    // F3, have entries of their own at the end of the file.
    m[0x90] = I("nop");
    for (int r = 1; r < 8; ++r) m[0x90 + r] = I("xchg", RXx0v, std::uint8_t(Rx0v + r));
    m[0x98] = I("?cbw|cwde|cdqe"); m[0x99] = I("?cwd|cdq|cqo");
    m[0x9A] = branch(I("~^call|callw|calld|callq", Ap), BranchKind::call); m[0x9B] = I("fwait");
    // None64 shows no operand but still carries the 64-bit default. Without it the name of an
    // instruction that has no operands would be picked for 32 bits in 64-bit code, and pushfq
    // would read pushfd.
    m[0x9C] = I("?pushf|pushfd|pushfq", None64); m[0x9D] = I("?popf|popfd|popfq", None64);
    m[0x9E] = I("sahf"); m[0x9F] = I("lahf");
    m[0xA0] = I("mov", RXx0b, Ob); m[0xA1] = I("mov", RXx0v, Ov);
    m[0xA2] = I("mov", Ob, RXx0b); m[0xA3] = I("mov", Ov, RXx0v);
    m[0xA4] = I("movsb"); m[0xA5] = I("?movsw|movsd|movsq");
    m[0xA6] = I("cmpsb"); m[0xA7] = I("?cmpsw|cmpsd|cmpsq");
    m[0xA8] = I("test", RXx0b, Ib); m[0xA9] = I("test", RXx0v, IV);
    m[0xAA] = I("stosb"); m[0xAB] = I("?stosw|stosd|stosq");
    m[0xAC] = I("lodsb"); m[0xAD] = I("?lodsw|lodsd|lodsq");
    m[0xAE] = I("scasb"); m[0xAF] = I("?scasw|scasd|scasq");
    // B8h to BFh use Iv where the other operand-sized immediates use IV: with REX.W this move
    // takes a full 64-bit immediate, while the others stay at 32 bits and are extended.
    for (int r = 0; r < 8; ++r) {
        m[0xB0 + r] = I("mov", std::uint8_t(Rx0b + r), Ib);
        m[0xB8 + r] = I("mov", std::uint8_t(Rx0v + r), Iv);
    }
    // Near returns work on 64 bits by default in 64-bit code, hence Iw64 and None64. Far returns
    // and iret do not: they need REX.W for it, so their entries below have no 64-bit default.
    m[0xC0] = group(4); m[0xC1] = group(5); m[0xC2] = branch(I("%ret|retw|retd|retq", Iw64), BranchKind::ret);
    m[0xC3] = branch(I("%ret|retw|retd|retq", None64), BranchKind::ret);
    m[0xC4] = I("les", Gv, Mp); m[0xC5] = I("lds", Gv, Mp);
    m[0xC6] = group(6); m[0xC7] = group(7);
    m[0xC8] = I("^enter|enterw|enterd|enterq", Iw64, Ib); m[0xC9] = I("^leave|leavew|leaved|leaveq", None64);
    m[0xCA] = branch(I("%retf|retfw|retfd|retfq", Iw), BranchKind::ret);
    m[0xCB] = branch(I("%retf|retfw|retfd|retfq"), BranchKind::ret);
    m[0xCC] = I("int3"); m[0xCD] = I("int", Iib); m[0xCE] = I("into");
    m[0xCF] = branch(I("?iret|iretd|iretq"), BranchKind::ret);
    m[0xD0] = group(8); m[0xD1] = group(9); m[0xD2] = group(10); m[0xD3] = group(11);
    m[0xD4] = I("aam", Ib); m[0xD5] = I("aad", Ib); m[0xD6] = I("setalc"); m[0xD7] = I("xlat");
    // The low three bits of the escape byte, D8h to DFh, are the first index of both x87 tables;
    // whether the ModRM byte names memory or a register decides between the two.
    for (int i = 0; i < 8; ++i) m[0xD8 + i] = x87(std::uint8_t(i));
    // The loops show a 66 operand size as the conditional branches do (loopw).
    m[0xE0] = J("^loopnz|loopnzw|loopnzd|loopnzq", Jb64); m[0xE1] = J("^loopz|loopzw|loopzd|loopzq", Jb64);
    // The counter that jcxz tests, and with it the name, follows the address size and not the
    // operand size, unlike the names of the loops beside it.
    m[0xE2] = J("^loop|loopw|loopd|loopq", Jb64); m[0xE3] = J("*jcxz|jecxz|jrcxz", Jb);
    m[0xE4] = I("in", RXx0b, Ib); m[0xE5] = I("in", RXx0v, Ib);
    m[0xE6] = I("out", Ib, RXx0b); m[0xE7] = I("out", Ib, RXx0v);
    m[0xE8] = branch(I("^call|callw|calld|callq", JV64), BranchKind::call);
    m[0xE9] = branch(I("^jmp|jmpw|jmpd|jmpq", JV64), BranchKind::jump);
    m[0xEA] = branch(I("~^jmp|jmpw|jmpd|jmpq", Ap), BranchKind::jump);
    m[0xEB] = branch(I("^jmp|jmpw|jmpd|jmpq", Jb64), BranchKind::jump);
    m[0xEC] = I("in", RXx0b, RXx2w); m[0xED] = I("in", RXx0v, RXx2w);
    m[0xEE] = I("out", RXx2w, RXx0b); m[0xEF] = I("out", RXx2w, RXx0v);
    m[0xF0] = escape0; m[0xF1] = I("smi"); m[0xF2] = escape0; m[0xF3] = escape0;
    m[0xF4] = I("hlt"); m[0xF5] = I("cmc"); m[0xF6] = group(12); m[0xF7] = group(13);
    m[0xF8] = I("clc"); m[0xF9] = I("stc"); m[0xFA] = I("cli"); m[0xFB] = I("sti");
    m[0xFC] = I("cld"); m[0xFD] = I("std"); m[0xFE] = group(14); m[0xFF] = group(15);
    return m;
}

// The list has to fill the array exactly: 11, 16, 3, 1, 1 and 8 entries make 40. One too many does
// not compile, because a constant expression may not write past the array. One too few would leave
// a pair of opcode 0 and an invalid entry, and applying that would wipe out opcode 00.
constexpr std::array<std::pair<std::uint8_t, X86RawInsn>, x86LongModeReplacementCount> makeLongModeReplacements() {
    std::array<std::pair<std::uint8_t, X86RawInsn>, x86LongModeReplacementCount> r{};
    int n = 0;
    for (std::uint8_t op : {0x06, 0x07, 0x0E, 0x16, 0x17, 0x1E, 0x1F, 0x27, 0x2F, 0x37, 0x3F})
        r[n++] = {op, invalid};
    // The short inc and dec forms give way to the REX prefixes, which a decoder has to take off
    // before it looks up the opcode. Inc and dec remain available through FEh and FFh.
    for (int op = 0x40; op <= 0x4F; ++op) r[n++] = {std::uint8_t(op), invalid};
    for (std::uint8_t op : {0x60, 0x61, 0x62}) r[n++] = {op, invalid};
    r[n++] = {0x82, invalid};
    // The one replacement that is not a removal: arpl becomes a sign extension from a 32-bit
    // source, whatever the size of the destination.
    r[n++] = {0x63, I("movsxd", Gv, Ed)};
    for (std::uint8_t op : {0x9A, 0xC4, 0xC5, 0xCE, 0xD4, 0xD5, 0xD6, 0xEA}) r[n++] = {op, invalid};
    return r;
}

// Opcodes after 0F with no 66, F2 or F3 that selects another map. makeExt66Map() starts from a
// copy of this one, so a change here reaches the 66 forms as well unless that maker assigns the
// same opcode.
constexpr X86OpcodeMap makeExtMap() {
    X86OpcodeMap m{};
    m[0x00] = group(16); m[0x01] = group(17);
    m[0x02] = I("lar", Gv, Ew); m[0x03] = I("lsl", Gv, Ew);
    m[0x05] = I("syscall"); m[0x06] = I("clts"); m[0x07] = I("&sysret|sysret|sysretq");
    m[0x08] = I("invd"); m[0x09] = I("wbinvd");
    m[0x0B] = I("ud2");
    m[0x0D] = group(27); m[0x0E] = I("femms"); m[0x0F] = escape0;
    m[0x10] = I("movups", Vo, Wo); m[0x11] = I("movups", Wo, Vo);
    // In 0F 12 and 0F 16 the register form is a different instruction from the memory form, so a
    // split on the mod field decides. The stores in 0F 13 and 0F 17 exist for memory only and need
    // none.
    m[0x12] = modSplit(7); m[0x13] = I("movlps", Mq, Vq);
    m[0x14] = I("unpcklps", Vo, Wq); m[0x15] = I("unpckhps", Vo, Wq);
    m[0x16] = modSplit(8); m[0x17] = I("movhps", Mq, Vq);
    m[0x18] = group(18);
    // These nops have a ModRM byte, and the memory operand it may describe belongs to the
    // instruction. The operand code keeps those bytes from being read as the next instruction.
    for (int b = 0x19; b <= 0x1F; ++b) m[b] = I("~nop", Ev);
    // Moves to and from control, debug and test registers take no 32-bit general register in
    // 64-bit code. Each of the six entries therefore has at least one operand with the 64-bit
    // default, even where the other is a plain Dd or Rr.
    m[0x20] = I("mov", Rr64, Cd64); m[0x21] = I("mov", Rr64, Dd);
    m[0x22] = I("mov", Cd64, Rr); m[0x23] = I("mov", Dd64, Rr);
    m[0x24] = I("mov", Rr64, Td64); m[0x26] = I("mov", Td64, Rr);
    m[0x28] = I("movaps", Vo, Wo); m[0x29] = I("movaps", Wo, Vo);
    m[0x2A] = I("cvtpi2ps", Vu, Qq); m[0x2B] = I("movntps", Mo, Vo);
    m[0x2C] = I("cvttps2pi", Pq, Wq); m[0x2D] = I("cvtps2pi", Pq, Wq);
    m[0x2E] = I("ucomiss", Vz, Wz); m[0x2F] = I("comiss", Vz, Wz);
    m[0x30] = I("wrmsr"); m[0x31] = I("rdtsc"); m[0x32] = I("rdmsr"); m[0x33] = I("rdpmc");
    m[0x34] = I("sysenter"); m[0x35] = I("&sysexit|sysexit|sysexitq"); m[0x37] = I("getsec");
    // Three-byte maps are numbered over both opcodes: 0 to 2 follow 0F 38 with no prefix, 66 and
    // F2, and 3 and 4 follow 0F 3A with no prefix and 66.
    m[0x38] = nextByte(0); m[0x3A] = nextByte(3);
    // One counter fills three rows of sixteen conditions: for c = 4 these are cmovz at 44h, jz at
    // 84h and setz at 94h. The jumps here take a full displacement (JV64), where those at 70h take
    // a byte.
    for (int c = 0; c < 16; ++c) {
        m[0x40 + c] = I(cmovNames[c], Gv, Ev);
        m[0x80 + c] = J(jccNames[c], JV64);
        m[0x90 + c] = I(setNames[c], Eb);
    }
    m[0x50] = I("movmskps", Gd, VRo);
    const char* sse5x[] = {"sqrtps", "rsqrtps", "rcpps", "andps", "andnps", "orps", "xorps", "addps", "mulps"};
    // Runs of neighbouring opcodes with equal operands are filled from a name list, whose order is
    // the opcode order: i = 7 is addps at 58h. The run breaks at 5Ah, because cvtps2pd reads only
    // half a register.
    for (int i = 0; i < 9; ++i) m[0x51 + i] = I(sse5x[i], Vo, Wo);
    m[0x5A] = I("cvtps2pd", Vo, Wq);
    const char* sse5b[] = {"cvtdq2ps", "subps", "minps", "divps", "maxps"};
    for (int i = 0; i < 5; ++i) m[0x5B + i] = I(sse5b[i], Vo, Wo);
    m[0x60] = I("punpcklbw", Pu, Qz); m[0x61] = I("punpcklwd", Pu, Qz); m[0x62] = I("punpckldq", Pu, Qz);
    const char* pk6x[] = {"packsswb", "pcmpgtb", "pcmpgtw", "pcmpgtd", "packuswb", "punpckhbw", "punpckhwd", "punpckhdq", "packssdw"};
    // Operand codes with the size u leave open whether the register is mmx or xmm. That lets the
    // copy in the 66 map use the same cells, where the prefix turns the mmx instruction into its
    // xmm form.
    for (int i = 0; i < 9; ++i) m[0x63 + i] = I(pk6x[i], Pu, Qu);
    m[0x6E] = I("~&movd|movd|movq", Pu, Er); m[0x6F] = I("movq", Pu, Qu);
    m[0x70] = I("pshufw", Pu, Qu, Ib);
    m[0x71] = group(19); m[0x72] = group(20); m[0x73] = group(21);
    m[0x74] = I("pcmpeqb", Pu, Qu); m[0x75] = I("pcmpeqw", Pu, Qu); m[0x76] = I("pcmpeqd", Pu, Qu);
    m[0x77] = I("emms");
    m[0x78] = I("vmread", Ev64, Gv64); m[0x79] = I("vmwrite", Gv64, Ev64);
    m[0x7E] = I("~&movd|movd|movq", Er, Pq); m[0x7F] = I("movq", Qq, Pq);
    m[0xA0] = I(pushName, Sx4w); m[0xA1] = I(popName, Sx4w); m[0xA2] = I("cpuid");
    m[0xA3] = I("bt", Ev, Gv); m[0xA4] = I("shld", Ev, Gv, Ib); m[0xA5] = I("shld", Ev, Gv, RXx1b);
    m[0xA8] = I(pushName, Sx5w); m[0xA9] = I(popName, Sx5w); m[0xAA] = I("rsm");
    m[0xAB] = I("bts", Ev, Gv); m[0xAC] = I("shrd", Ev, Gv, Ib); m[0xAD] = I("shrd", Ev, Gv, RXx1b);
    m[0xAE] = group(22); m[0xAF] = I("imul", Gv, Ev);
    m[0xB0] = I("cmpxchg", Eb, Gb); m[0xB1] = I("cmpxchg", Ev, Gv);
    m[0xB2] = I("lss", Gv, Mp); m[0xB3] = I("btr", Ev, Gv);
    m[0xB4] = I("lfs", Gv, Mp); m[0xB5] = I("lgs", Gv, Mp);
    m[0xB6] = I("~movzx", Gv, Eb); m[0xB7] = I("~movzx", Gv, Ew);
    m[0xB8] = branch(I("^jmpe|jmpew|jmped|jmpeq", JV), BranchKind::jump);
    m[0xB9] = I("ud1", Gv, Ev);
    m[0xBA] = group(23); m[0xBB] = I("btc", Ev, Gv);
    m[0xBC] = I("bsf", Gv, Ev); m[0xBD] = I("bsr", Gv, Ev);
    m[0xBE] = I("~movsx", Gv, Eb); m[0xBF] = I("~movsx", Gv, Ew);
    m[0xC0] = I("xadd", Eb, Gb); m[0xC1] = I("xadd", Ev, Gv);
    m[0xC2] = I("cmpCCps", Vo, Wo, Ib); m[0xC3] = I("movnti", Mr, Gr);
    m[0xC4] = I("pinsrw", Pq, MRrw, Ib); m[0xC5] = I("pextrw", Gr, PRq, Ib);
    m[0xC6] = I("shufps", Vo, Wo, Ib); m[0xC7] = group(24);
    // These slots carry the undefinedAt16 flag, so that bswap with a 16-bit register can be told
    // apart from the usual forms.
    for (int r = 0; r < 8; ++r) m[0xC8 + r] = I("bswap", std::uint8_t(Rx0vU + r));
    const char* d[] = {"psrlw", "psrld", "psrlq", "paddq", "pmullw"};
    for (int i = 0; i < 5; ++i) m[0xD1 + i] = I(d[i], Pu, Qu);
    m[0xD7] = I("pmovmskb", Gd, PRu);
    const char* d8[] = {"psubusb", "psubusw", "pminub", "pand", "paddusb", "paddusw", "pmaxub", "pandn"};
    for (int i = 0; i < 8; ++i) m[0xD8 + i] = I(d8[i], Pu, Qu);
    const char* e0[] = {"pavgb", "psraw", "psrad", "pavgw", "pmulhuw", "pmulhw"};
    for (int i = 0; i < 6; ++i) m[0xE0 + i] = I(e0[i], Pu, Qu);
    m[0xE7] = I("movntq", Mq, Pq);
    const char* e8[] = {"psubsb", "psubsw", "pminsw", "por", "paddsb", "paddsw", "pmaxsw", "pxor"};
    for (int i = 0; i < 8; ++i) m[0xE8 + i] = I(e8[i], Pu, Qu);
    const char* f1[] = {"psllw", "pslld", "psllq", "pmuludq", "pmaddwd", "psadbw"};
    for (int i = 0; i < 6; ++i) m[0xF1 + i] = I(f1[i], Pu, Qu);
    m[0xF7] = I("maskmovq", Pq, PRq);
    const char* f8[] = {"psubb", "psubw", "psubd", "psubq", "paddb", "paddw", "paddd"};
    for (int i = 0; i < 7; ++i) m[0xF8 + i] = I(f8[i], Pu, Qu);
    return m;
}

constexpr X86OpcodeMap makeExt66Map() {
    // Starting from the copy is what keeps instructions for which 66 is only an operand size, such
    // as movzx and the conditional jumps. Everything below either changes the instruction or, set
    // to invalid, removes one that has no 66 form, as with 52h, 53h, 77h and C3h.
    X86OpcodeMap m = makeExtMap();
    m[0x10] = I("movupd", Vo, Wo); m[0x11] = I("movupd", Wo, Vo);
    m[0x12] = I("movlpd", Vq, Wq); m[0x13] = I("movlpd", Mq, Vq);
    m[0x14] = I("unpcklpd", Vo, Wq); m[0x15] = I("unpckhpd", Vo, Wq);
    m[0x16] = I("movhpd", Vq, Wq); m[0x17] = I("movhpd", Mq, Vq);
    m[0x28] = I("movapd", Vo, Wo); m[0x29] = I("movapd", Wo, Vo);
    m[0x2A] = I("cvtpi2pd", Vo, Qq); m[0x2B] = I("movntpd", Mo, Vo);
    m[0x2C] = I("cvttpd2pi", Pq, Wo); m[0x2D] = I("cvtpd2pi", Pq, Wo);
    m[0x2E] = I("ucomisd", Vz, Wz); m[0x2F] = I("comisd", Vz, Wz);
    m[0x38] = nextByte(1); m[0x3A] = nextByte(4);
    m[0x50] = I("movmskpd", Gd, VRo);
    m[0x51] = I("sqrtpd", Vo, Wo); m[0x52] = invalid; m[0x53] = invalid;
    const char* pd[] = {"andpd", "andnpd", "orpd", "xorpd", "addpd", "mulpd", "cvtpd2ps", "cvtps2dq", "subpd", "minpd", "divpd", "maxpd"};
    // Twelve names from 54h to 5Fh without a gap: here the conversions at 5Ah (i = 6) and 5Bh also
    // read a whole register, so they need no entries of their own.
    for (int i = 0; i < 12; ++i) m[0x54 + i] = I(pd[i], Vo, Wo);
    m[0x6C] = I("punpcklqdq", Vo, Wo); m[0x6D] = I("punpckhqdq", Vo, Wo);
    m[0x6E] = I("~&movd|movd|movq", Vo, Er); m[0x6F] = I("movdqa", Pu, Qu);
    m[0x70] = I("pshufd", Pu, Qu, Ib); m[0x77] = invalid;
    m[0x78] = I("extrq", VRo, Ib, Ib); m[0x79] = I("extrq", Vo, VRo);
    m[0x7C] = I("haddpd", Vo, Wo); m[0x7D] = I("hsubpd", Vo, Wo);
    m[0x7E] = I("~&movd|movd|movq", Er, Vo); m[0x7F] = I("movdqa", Wo, Vo);
    m[0xC2] = I("cmpCCpd", Vo, Wo, Ib); m[0xC3] = invalid;
    m[0xC4] = I("pinsrw", Vo, MRrw, Ib); m[0xC5] = I("pextrw", Gr, VRo, Ib);
    m[0xC6] = I("shufpd", Vo, Wo, Ib); m[0xC7] = group(25);
    m[0xD0] = I("addsubpd", Vo, Wo); m[0xD6] = I("movq", Wq, Vq); m[0xD7] = I("pmovmskb", Gr, PRu);
    m[0xE6] = I("cvttpd2dq", Vo, Wo); m[0xE7] = I("movntdq", Mo, Vo);
    m[0xF7] = I("maskmovdqu", Vo, VRo);
    return m;
}

// Unlike the 66 map this one starts empty: an opcode that is not listed, such as AFh for imul, is
// invalid in it. The scalar doubles use Vq and Wq, since they touch only the low 64 bits of a
// register.
constexpr X86OpcodeMap makeExtF2Map() {
    X86OpcodeMap m{};
    m[0x10] = I("movsd", Vq, Wq); m[0x11] = I("movsd", Wq, Vq); m[0x12] = I("movddup", Vo, Wq);
    m[0x2A] = I("~cvtsi2sd", Vq, Er); m[0x2B] = I("movntsd", Mq, Vq);
    m[0x2C] = I("cvttsd2si", Gr, Wq); m[0x2D] = I("cvtsd2si", Gr, Wq);
    m[0x38] = nextByte(2);
    m[0x51] = I("sqrtsd", Vq, Wq); m[0x58] = I("addsd", Vq, Wq); m[0x59] = I("mulsd", Vq, Wq);
    // A conversion has a different size on each side: it reads 64 bits and writes 32.
    m[0x5A] = I("cvtsd2ss", Vd, Wq);
    m[0x5C] = I("subsd", Vq, Wq); m[0x5D] = I("minsd", Vq, Wq); m[0x5E] = I("divsd", Vq, Wq); m[0x5F] = I("maxsd", Vq, Wq);
    m[0x70] = I("pshuflw", Vo, Wo, Ib);
    m[0x78] = I("insertq", Vo, VRo, Iw); m[0x79] = I("insertq", Vo, VRo);
    m[0x7C] = I("haddps", Vo, Wo); m[0x7D] = I("hsubps", Vo, Wo);
    // The name holds CC in place of the predicate. With an immediate of 0 to 7 the text takes the
    // predicate into the mnemonic, otherwise the immediate stays visible as an operand.
    m[0xC2] = I("cmpCCsd", Vq, Wq, Ib); m[0xD0] = I("addsubps", Vo, Wo);
    m[0xD6] = I("movdq2q", Pq, VRq); m[0xE6] = I("cvtpd2dq", Vo, Wo); m[0xF0] = I("lddqu", Vo, Mo);
    return m;
}

// Also starts empty. The scalar singles use the 32-bit codes Vd and Wd; movsldup, movshdup and the
// unaligned moves work on the whole register and use Vo and Wo.
constexpr X86OpcodeMap makeExtF3Map() {
    X86OpcodeMap m{};
    m[0x10] = I("movss", Vd, Wd); m[0x11] = I("movss", Wd, Vd);
    m[0x12] = I("movsldup", Vo, Wo); m[0x16] = I("movshdup", Vo, Wo);
    m[0x2A] = I("~cvtsi2ss", Vd, Er); m[0x2B] = I("movntss", Md, Vd);
    m[0x2C] = I("cvttss2si", Gr, Wd); m[0x2D] = I("cvtss2si", Gr, Wd);
    m[0x51] = I("sqrtss", Vd, Wd); m[0x52] = I("rsqrtss", Vd, Wd); m[0x53] = I("rcpss", Vd, Wd);
    m[0x58] = I("addss", Vd, Wd); m[0x59] = I("mulss", Vd, Wd);
    m[0x5A] = I("cvtss2sd", Vq, Wd); m[0x5B] = I("cvttps2dq", Vo, Wo);
    m[0x5C] = I("subss", Vd, Wd); m[0x5D] = I("minss", Vd, Wd); m[0x5E] = I("divss", Vd, Wd); m[0x5F] = I("maxss", Vd, Wd);
    m[0x6F] = I("movdqu", Vo, Wo); m[0x70] = I("pshufhw", Vo, Wo, Ib);
    m[0x7E] = I("movq", Vo, Wq); m[0x7F] = I("movdqu", Wo, Vo);
    // F3 does not mean a repeat here: it turns the opcodes of jmpe and bsr in the plain map into
    // popcnt and lzcnt.
    m[0xB8] = I("popcnt", Gv, Ev); m[0xBD] = I("lzcnt", Gv, Ev);
    m[0xC2] = I("cmpCCss", Vd, Wd, Ib); m[0xC7] = group(26);
    m[0xD6] = I("movq2dq", Vo, PRq); m[0xE6] = I("cvtdq2pd", Vo, Wq);
    return m;
}

constexpr const char* ssse3Names[16] = {
    "pshufb", "phaddw", "phaddd", "phaddsw", "pmaddubsw", "phsubw", "phsubd", "phsubsw",
    "psignb", "psignw", "psignd", "pmulhrsw", nullptr, nullptr, nullptr, nullptr};

// The position in the array is the number given to nextByte(). In order: 0F 38 with no prefix,
// with 66 and with F2, then 0F 3A with no prefix and with 66.
constexpr std::array<X86OpcodeMap, 5> makeThreeByteMaps() {
    std::array<X86OpcodeMap, 5> t{};
    for (int k = 0; k < 2; ++k) {
        // Stops at 12 because the last four names are null, and I() would read the markers of a
        // null name. Both maps get the same cells, as the u size suits mmx and xmm alike.
        for (int i = 0; i < 12; ++i) t[k][i] = I(ssse3Names[i], Pu, Qu);
        t[k][0x1C] = I("pabsb", Pu, Qu); t[k][0x1D] = I("pabsw", Pu, Qu); t[k][0x1E] = I("pabsd", Pu, Qu);
    }
    X86OpcodeMap& m = t[1];
    // The blend mask is xmm0 by definition and not encoded; Vx0o shows it as the third operand.
    m[0x10] = I("pblendvb", Vo, Wo, Vx0o); m[0x14] = I("blendvps", Vo, Wo, Vx0o); m[0x15] = I("blendvpd", Vo, Wo, Vx0o);
    m[0x17] = I("ptest", Vo, Wo);
    const char* sx[] = {"pmovsxbw", "pmovsxbd", "pmovsxbq", "pmovsxwd", "pmovsxwq", "pmovsxdq"};
    const char* zx[] = {"pmovzxbw", "pmovzxbd", "pmovzxbq", "pmovzxwd", "pmovzxwq", "pmovzxdq"};
    // The source is as wide as the elements that fill 128 bits once extended: pmovsxbq makes two
    // quadwords from two bytes, so it reads a word (Ww), while pmovsxbw makes eight words from
    // eight bytes and reads a quadword (Wq). Sign and zero extension share the list.
    const std::uint8_t sxSlots[] = {Wq, Wd, Ww, Wq, Wd, Wq};
    for (int i = 0; i < 6; ++i) {
        m[0x20 + i] = I(sx[i], Vo, sxSlots[i]);
        m[0x30 + i] = I(zx[i], Vo, sxSlots[i]);
    }
    m[0x28] = I("pmuldq", Vo, Wo); m[0x29] = I("pcmpeqq", Vo, Wo);
    m[0x2A] = I("movntdqa", Vo, Mo); m[0x2B] = I("packusdw", Vo, Wo);
    const char* m37[] = {"pcmpgtq", "pminsb", "pminsd", "pminuw", "pminud", "pmaxsb", "pmaxsd", "pmaxuw", "pmaxud", "pmulld", "phminposuw"};
    for (int i = 0; i < 11; ++i) m[0x37 + i] = I(m37[i], Vo, Wo);
    t[2][0xF0] = I("crc32", Gr, Eb); t[2][0xF1] = I("crc32", Gr, Ev);
    t[3][0x0F] = I("palignr", Pu, Qu, Ib);
    X86OpcodeMap& a = t[4];
    const char* a08[] = {"roundps", "roundpd", "roundss", "roundsd", "blendps", "blendpd", "pblendw", "palignr"};
    for (int i = 0; i < 8; ++i) a[0x08 + i] = I(a08[i], Vo, Wo, Ib);
    // With a general register the result fills the register, while memory receives just the
    // extracted byte or word, so the MR codes hold a size for each.
    a[0x14] = I("pextrb", MRrb, Vo, Ib); a[0x15] = I("pextrw", MRrw, Vo, Ib);
    a[0x16] = I("&pextrd|pextrd|pextrq", Er, Vo, Ib); a[0x17] = I("extractps", MRrd, Vo, Ib);
    a[0x20] = I("pinsrb", Vo, MRdb, Ib); a[0x21] = I("insertps", Vo, Wd, Ib);
    a[0x22] = I("&pinsrd|pinsrd|pinsrq", Vo, Er, Ib);
    a[0x40] = I("dpps", Vo, Wo, Ib); a[0x41] = I("dppd", Vo, Wo, Ib); a[0x42] = I("mpsadbw", Vo, Wo, Ib);
    // With REX.W the explicit lengths are rax and rdx.
    a[0x60] = I("&pcmpestrm|pcmpestrm|pcmpestrmq", Vo, Wo, Ib); a[0x61] = I("&pcmpestri|pcmpestri|pcmpestriq", Vo, Wo, Ib);
    a[0x62] = I("pcmpistrm", Vo, Wo, Ib); a[0x63] = I("pcmpistri", Vo, Wo, Ib);
    return t;
}

using Group = std::array<X86RawInsn, 8>;

// For groups whose eight instructions differ only in name. The position in names is the reg field.
constexpr Group all8(const char* const names[8], std::uint8_t a, std::uint8_t b) {
    Group g{};
    for (int i = 0; i < 8; ++i) g[i] = I(names[i], a, b);
    return g;
}

constexpr const char* arithTilde[8] = {"~add", "~or", "~adc", "~sbb", "~and", "~sub", "~xor", "~cmp"};
constexpr const char* shiftTilde[8] = {"~rol", "~ror", "~rcl", "~rcr", "~shl", "~shr", "~sal", "~sar"};

// The first index is the number given to group(), the second the reg field of the ModRM byte. For
// 83h with reg 5 the map gives group 2, and g[2][5] is sub with Ev and a sign-extended byte.
// Members that are not assigned remain invalid.
constexpr std::array<Group, x86GroupCount> makeGroups() {
    std::array<Group, x86GroupCount> g{};
    g[0] = all8(arithTilde, Eb, Ib);
    g[1] = all8(arithTilde, Ev, IV);
    g[2] = all8(arithTilde, Ev, IsB);
    g[3][0] = I("~pop", Ev64);
    g[4] = all8(shiftTilde, Eb, Ib);
    g[5] = all8(shiftTilde, Ev, Ib);
    g[6][0] = I("~mov", Eb, Ib);
    g[7][0] = I("~mov", Ev, IV);
    // The shift count has three sources: an immediate byte in groups 4 and 5, the constant 1 in 8
    // and 9, which takes no byte of the code, and cl in 10 and 11.
    g[8] = all8(shiftTilde, Eb, Ix1b);
    g[9] = all8(shiftTilde, Ev, Ix1b);
    g[10] = all8(shiftTilde, Eb, RXx1b);
    g[11] = all8(shiftTilde, Ev, RXx1b);
    // Only the two test members have an immediate, so the length of an F6h or F7h instruction
    // depends on the reg field. Giving the others an immediate, or test none, would put everything
    // after it out of step.
    g[12] = Group{I("~test", Eb, Ib), I("~test", Eb, Ib), I("~not", Eb), I("~neg", Eb),
                  I("~mul", Eb), I("~imul", Eb), I("~div", Eb), I("~idiv", Eb)};
    g[13] = Group{I("~test", Ev, IV), I("~test", Ev, IV), I("~not", Ev), I("~neg", Ev),
                  I("~mul", Ev), I("~imul", Ev), I("~div", Ev), I("~idiv", Ev)};
    g[14][0] = I("~inc", Eb); g[14][1] = I("~dec", Eb);
    // Calls and jumps come in pairs: through a near target of the operand size, with the 64-bit
    // default, and through a far pointer, which exists in memory only. Each needs its own branch
    // kind, since the group cell at FFh carries none.
    g[15] = Group{I("~inc", Ev), I("~dec", Ev),
                  branch(I("~call", Ev64), BranchKind::call), branch(I("~call", MpFar), BranchKind::call),
                  branch(I("~jmp", Ev64), BranchKind::jump), branch(I("~jmp", MpFar), BranchKind::jump),
                  I("~push", Ev64), invalid};
    g[16] = Group{I("sldt", MRvw), I("str", MRvw), I("lldt", Ew), I("ltr", Ew), I("verr", Ew), I("verw", Ew), invalid, invalid};
    // A group member can itself be a redirect: 0F 01 goes to group 17 and from there, for four of
    // its members, on to a mod split. A reader has to go on resolving until it reaches a name or
    // an invalid cell.
    g[17] = Group{modSplit(0), modSplit(1), I("^lgdt|lgdtw|lgdtd|lgdtq", M64f), modSplit(2), I("smsw", MRvw), invalid, I("lmsw", Ew), modSplit(3)};
    g[18] = Group{I("prefetchnta", M), I("prefetcht0", M), I("prefetcht1", M), I("prefetcht2", M),
                  I("~nop", Ev), I("~nop", Ev), I("~nop", Ev), I("~nop", Ev)};
    // Shifts of a vector register by an immediate. PRu allows a register only, and the reg values
    // left out have no instruction.
    g[19][2] = I("psrlw", PRu, Ib); g[19][4] = I("psraw", PRu, Ib); g[19][6] = I("psllw", PRu, Ib);
    g[20][2] = I("psrld", PRu, Ib); g[20][4] = I("psrad", PRu, Ib); g[20][6] = I("pslld", PRu, Ib);
    g[21][2] = I("psrlq", PRu, Ib); g[21][3] = I("psrldq", PRu, Ib);
    g[21][6] = I("psllq", PRu, Ib); g[21][7] = I("pslldq", PRu, Ib);
    // With REX.W the save area holds 64-bit instruction and data pointers.
    g[22] = Group{I("&fxsave|fxsave|fxsave64", M), I("&fxrstor|fxrstor|fxrstor64", M), I("ldmxcsr", Md), I("stmxcsr", Md),
                  invalid, modSplit(4), modSplit(5), modSplit(6)};
    g[23][4] = I("~bt", Ev, Ib); g[23][5] = I("~bts", Ev, Ib); g[23][6] = I("~btr", Ev, Ib); g[23][7] = I("~btc", Ev, Ib);
    g[24][1] = I("?cmpxchg8b|cmpxchg8b|cmpxchg16b", M);
    g[24][6] = I("vmptrld", Mq); g[24][7] = I("vmptrst", Mq);
    g[25][6] = I("vmclear", Mq);
    g[26][6] = I("vmxon", Mq);
    // All eight members are first made prefetch, then member 1 is overwritten, so the two lines
    // must stay in this order.
    for (int r = 0; r < 8; ++r) g[27][r] = I("prefetch", Eb);
    g[27][1] = I("prefetchw", Eb);
    return g;
}

using Split = std::array<X86RawInsn, 9>;

// Cells 0 to 7 are for a register form, picked by the rm field, and cell 8 is for memory. In 0F 01
// C1 the byte C1h has mod 3, reg 0 and rm 1: group 17 gives split 0, whose cell 1 is vmcall. With
// a memory operand the same reg value gives sgdt.
constexpr std::array<Split, x86ModSplitCount> makeModSplits() {
    std::array<Split, x86ModSplitCount> s{};
    s[0] = Split{invalid, I("vmcall"), I("vmlaunch"), I("vmresume"), I("vmxoff"), invalid, invalid, invalid, I("^sgdt|sgdtw|sgdtd|sgdtq", M64f)};
    s[1] = Split{I("monitor"), I("mwait"), invalid, invalid, invalid, invalid, invalid, invalid, I("^sidt|sidtw|sidtd|sidtq", M64f)};
    s[2] = Split{I("vmrun"), I("vmmcall"), I("vmload"), I("vmsave"), I("stgi"), I("clgi"), I("skinit"), I("invlpga"), I("^lidt|lidtw|lidtd|lidtq", M64f)};
    s[3] = Split{I("swapgs"), I("rdtscp"), invalid, invalid, invalid, invalid, invalid, invalid, I("invlpg", M)};
    // The fences ignore the rm field, so all eight register cells are the same. Splits 4 and 5
    // leave the memory cell invalid; split 6 has clflush there.
    for (int i = 0; i < 8; ++i) {
        s[4][i] = I("lfence");
        s[5][i] = I("mfence");
        s[6][i] = I("sfence");
    }
    s[6][8] = I("clflush", M);
    // 0F 12 and 0F 16 move between halves of two registers, or one half to memory.
    for (int i = 0; i < 8; ++i) {
        s[7][i] = I("movhlps", Vo, VRo);
        s[8][i] = I("movlhps", Vo, VRo);
    }
    s[7][8] = I("movlps", Vq, Mq);
    s[8][8] = I("movhps", Vq, Mq);
    return s;
}

// Both lists follow the reg field, and the integer names keep the order of the floating-point
// ones.
constexpr const char* fArith[8] = {"~fadd", "~fmul", "~fcom", "~fcomp", "~fsub", "~fsubr", "~fdiv", "~fdivr"};
constexpr const char* fiArith[8] = {"~fiadd", "~fimul", "~ficom", "~ficomp", "~fisub", "~fisubr", "~fidiv", "~fidivr"};

// Forms with a memory operand, indexed by the low three bits of the escape byte and then by the
// reg field.
constexpr std::array<Group, 8> makeX87MemoryMaps() {
    std::array<Group, 8> m{};
    // The even escape bytes share the eight arithmetic operations and differ in the operand:
    // single for D8h, doubleword integer for DAh, double for DCh, word integer for DEh. DCh with
    // reg 6 is thus m[4][6], fdiv with a double.
    for (int i = 0; i < 8; ++i) {
        m[0][i] = I(fArith[i], Ms);
        m[2][i] = I(fiArith[i], Md);
        m[4][i] = I(fArith[i], Ml);
        m[6][i] = I(fiArith[i], Mw);
    }
    m[1] = Group{I("~fld", Ms), invalid, I("~fst", Ms), I("~fstp", Ms), I("fldenv", M), I("fldcw", Mw), I("fnstenv", M), I("fnstcw", Mw)};
    m[3] = Group{I("~fild", Md), I("~fisttp", Md), I("~fist", Md), I("~fistp", Md), invalid, I("~fld", Mt), invalid, I("~fstp", Mt)};
    m[5] = Group{I("~fld", Ml), I("~fisttp", Mq), I("~fst", Ml), I("~fstp", Ml), I("~frstor", M), invalid, I("fnsave", M), I("fnstsw", Mw)};
    m[7] = Group{I("~fild", Mw), I("~fisttp", Mw), I("~fist", Mw), I("~fistp", Mw), I("~fbld", Ma), I("~fild", Mq), I("~fbstp", Ma), I("~fistp", Mq)};
    return m;
}

// For a cell where the rm field is the stack register of the operand Ft.
constexpr X87RegisterEntry one(X86RawInsn insn) { return X87RegisterEntry{false, insn, {}}; }
// For a cell where the rm field picks among eight instructions; the single instruction is then
// invalid and not to be used.
constexpr X87RegisterEntry byRm(Group list) { return X87RegisterEntry{true, invalid, list}; }

// Register forms, indexed like the memory table. D9 E8 shows the second step: E8h has reg 5 and rm
// 0, m[1][5] is a list by rm, and its first member is fld1.
constexpr std::array<std::array<X87RegisterEntry, 8>, 8> makeX87RegisterMaps() {
    std::array<std::array<X87RegisterEntry, 8>, 8> m{};
    const char* d8[] = {"fadd", "fmul", "fcom", "fcomp", "fsub", "fsubr", "fdiv", "fdivr"};
    for (int i = 0; i < 8; ++i) m[0][i] = one(I(d8[i], Fx0t, Ft));
    m[1] = {one(I("fld", Fx0t, Ft)), one(I("fxch", Fx0t, Ft)),
            byRm(Group{I("fnop"), invalid, invalid, invalid, invalid, invalid, invalid, invalid}),
            one(invalid),
            byRm(Group{I("fchs"), I("fabs"), invalid, invalid, I("ftst"), I("fxam"), invalid, invalid}),
            byRm(Group{I("fld1"), I("fldl2t"), I("fldl2e"), I("fldpi"), I("fldlg2"), I("fldln2"), I("fldz"), invalid}),
            byRm(Group{I("f2xm1"), I("fyl2x"), I("fptan"), I("fpatan"), I("fxtract"), I("fprem1"), I("fdecstp"), I("fincstp")}),
            byRm(Group{I("fprem"), I("fyl2xp1"), I("fsqrt"), I("fsincos"), I("frndint"), I("fscale"), I("fsin"), I("fcos")})};
    m[2] = {one(I("fcmovb", Fx0t, Ft)), one(I("fcmove", Fx0t, Ft)), one(I("fcmovbe", Fx0t, Ft)), one(I("fcmovu", Fx0t, Ft)),
            one(invalid), byRm(Group{invalid, I("fucompp"), invalid, invalid, invalid, invalid, invalid, invalid}),
            one(invalid), one(invalid)};
    m[3] = {one(I("fcmovnb", Fx0t, Ft)), one(I("fcmovne", Fx0t, Ft)), one(I("fcmovnbe", Fx0t, Ft)), one(I("fcmovnu", Fx0t, Ft)),
            byRm(Group{invalid, invalid, I("fnclex"), I("fninit"), invalid, invalid, invalid, invalid}),
            one(I("fucomi", Fx0t, Ft)), one(I("fcomi", Fx0t, Ft)), one(invalid)};
    // With st(i) as the destination, reg 4 and 6 are the reversed operations and 5 and 7 the plain
    // ones, the opposite of the D8h row and of the memory forms. The popping forms of DEh below
    // follow the same swapped order.
    m[4] = {one(I("fadd", Ft, Fx0t)), one(I("fmul", Ft, Fx0t)), one(invalid), one(invalid),
            one(I("fsubr", Ft, Fx0t)), one(I("fsub", Ft, Fx0t)), one(I("fdivr", Ft, Fx0t)), one(I("fdiv", Ft, Fx0t))};
    m[5] = {one(I("ffree", Ft)), one(invalid), one(I("fst", Ft)), one(I("fstp", Ft)),
            one(I("fucom", Ft, Fx0t)), one(I("fucomp", Ft)), one(invalid), one(invalid)};
    m[6] = {one(I("faddp", Ft, Fx0t)), one(I("fmulp", Ft, Fx0t)), one(invalid),
            byRm(Group{invalid, I("fcompp"), invalid, invalid, invalid, invalid, invalid, invalid}),
            one(I("fsubrp", Ft, Fx0t)), one(I("fsubp", Ft, Fx0t)), one(I("fdivrp", Ft, Fx0t)), one(I("fdivp", Ft, Fx0t))};
    m[7] = {one(I("ffreep", Ft)), one(invalid), one(invalid), one(invalid),
            byRm(Group{I("fnstsw", RXx0w), invalid, invalid, invalid, invalid, invalid, invalid, invalid}),
            one(I("fucomip", Fx0t, Ft)), one(I("fcomip", Fx0t, Ft)), one(invalid)};
    return m;
}

constexpr X86OpcodeMap makeLongModeOneByteMap() {
    X86OpcodeMap m = makeOneByteMap();
    // Replaces cells after the copy, so the list wins over the ordinary map; opcodes not in the
    // list mean the same in both tables.
    for (const auto& [opcode, insn] : makeLongModeReplacements()) m[opcode] = insn;
    return m;
}

} // namespace

constexpr std::array<X86OperandSlot, x86OperandSlotCount> x86OperandSlotTable = makeSlots();
constexpr X86OpcodeMap x86OneByteTable = makeOneByteMap();
constexpr X86OpcodeMap x86LongModeOneByteTable = makeLongModeOneByteMap();
constexpr std::array<std::pair<std::uint8_t, X86RawInsn>, x86LongModeReplacementCount> x86LongModeReplacementTable =
    makeLongModeReplacements();
// For 90h with REX.B. The first register is an opcode register, which the prefix extends to r8,
// and the second is the fixed accumulator.
constexpr X86RawInsn x86XchgR8Insn = I("xchg", Rx0v, RXx0v);
constexpr X86RawInsn x86PauseInsn = I("pause");
// The position stands for the prefix: none, 66, F2, F3. A lookup has to number the prefixes in the
// same order.
constexpr std::array<X86OpcodeMap, 4> x86ExtTables{makeExtMap(), makeExt66Map(), makeExtF2Map(), makeExtF3Map()};
constexpr std::array<X86OpcodeMap, 5> x86ThreeByteTables = makeThreeByteMaps();
constexpr std::array<std::array<X86RawInsn, 8>, x86GroupCount> x86GroupTables = makeGroups();
constexpr std::array<std::array<X86RawInsn, 9>, x86ModSplitCount> x86ModSplitTables = makeModSplits();
constexpr std::array<std::array<X86RawInsn, 8>, 8> x87MemoryTables = makeX87MemoryMaps();
constexpr std::array<std::array<X87RegisterEntry, 8>, 8> x87RegisterTables = makeX87RegisterMaps();

} // namespace kx
