/*
 * Turns the decoder's opcode tables into a flat list of encodable forms and a lookup from mnemonic
 * to the forms and sizes that produce it. A recursive walk follows the same map links as the
 * decoder and collects opcode bytes, prefix plane and fixed ModRM fields until it meets a named
 * entry. build then works out which operand and address sizes suit each form in the mode, asks for
 * the name at each size, and files a reference under the canonical name. References hold positions
 * in the form list, so that list must not be reordered after the walk.
 */
#include "isa/x86/X86FormIndex.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "isa/x86/X86AssemblyLineParser.h"
#include "isa/x86/X86InstructionText.h"

namespace kx {
namespace {

using Plane = X86Form::Plane;

// A mod-split map whose register entries are all one instruction with operands.
bool registerFormTakesOperands(const std::array<X86RawInsn, 9>& split) {
    // Without operands the eight register entries are instructions of their own and each needs its
    // fixed rm. The memory entry, number 8, plays no part in the test.
    if (!split[0].hasName() || split[0].ops[0] == 0) return false;
    for (int r = 1; r < 8; ++r)
        if (split[std::size_t(r)].name != split[0].name || split[std::size_t(r)].ops != split[0].ops) return false;
    return true;
}

// Appends to the list it refers to, so that list must outlive the walker.
struct Walker {
    std::vector<X86Form>& forms;

    // One table entry may give several forms: a comparison gives the plain one and one for each
    // predicate, a no-wait x87 instruction gives itself and its waiting twin.
    void add(const X86RawInsn& e, const Bytes& opcode, Plane plane, std::optional<int> reg, std::optional<bool> isRegister,
             std::optional<int> rm) {
        X86Form f;
        f.name = e.name;
        for (int i = 0; i < 3; ++i) f.slots[std::size_t(i)] = x86OperandSlot(e.ops[std::size_t(i)]);
        f.opcode = opcode;
        f.plane = plane;
        f.modrmReg = reg;
        f.modrmIsRegister = isRegister;
        f.modrmRM = rm;
        if (isX86ComparisonName(f.name)) {
            // The plain name keeps the predicate operand; each named predicate drops it.
            X86Form plain = f;
            plain.name = std::string(x86ComparisonMnemonic(f.name, -1));
            forms.push_back(plain);
            for (int p = 0; p < x86ComparisonPredicateCount; ++p) {
                X86Form named = f;
                named.name = std::string(x86ComparisonMnemonic(f.name, p));
                // The predicate is now a fixed byte of the form, so it must not also be asked for
                // as a third operand.
                named.slots[2] = X86OperandSlot{};
                named.predicate = std::uint8_t(p);
                forms.push_back(std::move(named));
            }
            return;
        }
        const std::string_view waiting = x86WaitingMnemonic(f.name);
        // Pushed as a copy, because f is changed below to become the waiting form.
        forms.push_back(f);
        if (!waiting.empty()) {
            f.name = std::string(waiting);
            f.waits = true;
            forms.push_back(std::move(f));
        }
    }

    // The optional arguments gather what the maps passed so far demand of the ModRM byte; an empty
    // one leaves that field to the operands. A named entry ends the descent, an unknown kind or an
    // index past its table yields nothing.
    void walk(const X86RawInsn& e, const Bytes& opcode, Plane plane, std::optional<int> reg = std::nullopt,
              std::optional<bool> isRegister = std::nullopt, std::optional<int> rm = std::nullopt) {
        if (e.hasName()) {
            add(e, opcode, plane, reg, isRegister, rm);
            return;
        }
        const unsigned index = e.next();
        switch (e.kind()) {
        case kindEscape:
            // The escape counts only directly after a lone 0F, as in the decoder. The plane order
            // below must also match the decoder's numbering: none, 66, F2, F3.
            if (plane != Plane::standard || opcode != Bytes{0x0F}) return;
            for (int p = 0; p < 4; ++p) {
                static constexpr Plane planes[4] = {Plane::ext, Plane::ext66, Plane::extF2, Plane::extF3};
                for (int b = 0; b < 256; ++b) walk(x86ExtMaps()[std::size_t(p)][std::size_t(b)], {0x0F, std::uint8_t(b)}, planes[p]);
            }
            return;
        case kindNextByte:
            if (index > 4) return;
            for (int b = 0; b < 256; ++b) {
                Bytes next = opcode;
                next.push_back(std::uint8_t(b));
                walk(x86ThreeByteMaps()[index][std::size_t(b)], next, plane, reg, isRegister, rm);
            }
            return;
        case kindGroup:
            if (index >= unsigned(x86GroupCount)) return;
            for (int r = 0; r < 8; ++r) walk(x86GroupMaps()[index][std::size_t(r)], opcode, plane, r, isRegister, rm);
            return;
        case kindModSplit:
            if (index >= unsigned(x86ModSplitCount)) return;
            if (const auto& split = x86ModSplitMaps()[index]; registerFormTakesOperands(split)) {
                // One form whose operand is ModRM.rm (movhlps), not eight with a fixed rm.
                walk(split[0], opcode, plane, reg, true, std::nullopt);
            } else {
                for (int r = 0; r < 8; ++r) walk(split[std::size_t(r)], opcode, plane, reg, true, r);
            }
            // Entry 8 stands for all memory forms, so rm stays open for the addressing mode.
            walk(x86ModSplitMaps()[index][8], opcode, plane, reg, false, std::nullopt);
            return;
        case kindX87:
            if (index > 7) return;
            for (int r = 0; r < 8; ++r) {
                walk(x87MemoryMaps()[index][std::size_t(r)], opcode, plane, r, false, std::nullopt);
                const X87RegisterEntry& entry = x87RegisterMaps()[index][std::size_t(r)];
                if (!entry.isList) {
                    walk(entry.single, opcode, plane, r, true, std::nullopt);
                } else {
                    // In a list the rm bits choose the instruction and are fixed here; a single
                    // entry leaves them free, as they may name an operand.
                    for (int m = 0; m < 8; ++m)
                        if (entry.list[std::size_t(m)].hasName()) walk(entry.list[std::size_t(m)], opcode, plane, r, true, m);
                }
            }
            return;
        default:
            return;
        }
    }
};

bool sizeDependent(const X86Form& f) {
    if (x86NameMarksOperandSize(f.name)) return true;
    for (const auto& s : f.slots) {
        // These letters change their width, or the width their immediate is extended to, with the
        // operand size. The letters u and z follow the 66 prefix instead, which the plane already
        // settles.
        if (s.size == 'v' || s.size == 'V' || s.size == 'B' || s.size == 'r' || s.size == 'p' || s.size == 'n') return true;
        // A word in memory, or a register of the operand size (mov r/m, Sreg; sldt).
        if (s.type == X86OperandType::typeMR && s.extra == 'v') return true;
    }
    return false;
}

// Inverse of the decoder's 2 << index: 2, 4 and 8 bytes give 0, 1 and 2.
int sizeIndex(int bytes) { return bytes == 2 ? 0 : bytes == 4 ? 1 : 2; }

// The decoder's choice among the alternatives, trimmed also past the list's end.
std::string nameAt(const std::string& name, int opsize, int addrsize, int defaultOpsize) {
    std::string_view n = x86MnemonicFromName(name.c_str(), sizeIndex(opsize), sizeIndex(addrsize), sizeIndex(defaultOpsize));
    while (!n.empty() && (n.front() == ' ' || n.front() == '\t')) n.remove_prefix(1);
    while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) n.remove_suffix(1);
    return std::string(n);
}

} // namespace

X86FormIndex X86FormIndex::build(X86AddressMode mode) {
    X86FormIndex index;
    const bool long64 = mode == X86AddressMode::long64;
    X86OpcodeMap first = x86OneByteMap();
    if (long64)
        for (const auto& [opcode, insn] : x86LongModeReplacements()) first[opcode] = insn;
    Walker walker{index.forms};
    for (int op = 0; op < 256; ++op) {
        // 82 repeats 80 for the decoder's sake; the assembler offers 80 only.
        if (op == 0x82) continue;
        walker.walk(first[std::size_t(op)], {std::uint8_t(op)}, Plane::standard);
        // 90 with REX.B exchanges r8 and rAX; F3 90 is pause.
        if (long64 && op == 0x90) walker.add(x86XchgR8Entry(), {0x90}, Plane::standard, std::nullopt, std::nullopt, std::nullopt);
        if (op == 0x90) walker.add(x86PauseEntry(), {0x90}, Plane::extF3, std::nullopt, std::nullopt, std::nullopt);
    }

    // The mode's own size comes first in each list; the front of the address sizes serves below as
    // the default, and the order carries over to the references.
    std::vector<int> opsizeList, addrsizeList;
    switch (mode) {
    case X86AddressMode::real16: opsizeList = {2, 4}; addrsizeList = {2, 4}; break;
    case X86AddressMode::protected32: opsizeList = {4, 2}; addrsizeList = {4, 2}; break;
    case X86AddressMode::long64: opsizeList = {4, 2, 8}; addrsizeList = {8, 4}; break;
    }
    std::set<std::string> names;
    std::set<std::tuple<std::string, std::size_t, int, int>> seen;
    for (std::size_t i = 0; i < index.forms.size(); ++i) {
        const X86Form& f = index.forms[i];
        // Such a form stays in the list, so positions hold, but no mnemonic leads to it.
        if (f.name.find("sal") != std::string::npos) continue;
        // The hint space 0F 18 /4-7 and 0F 19-1E decodes as nop but is
        // reserved (MPX, cldemote); nop r/m is 0F 1F.
        if (f.name == "~nop" && f.opcode.size() == 2 && f.opcode[0] == 0x0F && f.opcode[1] >= 0x18 && f.opcode[1] <= 0x1E)
            continue;
        // Taken from the first operand, as in the decoder, so that both agree on the default size.
        const bool d64 = long64 && (f.slots[0].info & X86OperandSlot::default64);
        const bool fixed64 = d64 && (f.slots[0].info & X86OperandSlot::fixed64);
        const int defaultOpsize = mode == X86AddressMode::real16 ? 2 : d64 ? 8 : 4;
        std::vector<int> opsizes;
        // The order matters: a fixed 64-bit size wins over the size letters, since 66 cannot
        // shrink it.
        if (fixed64) opsizes = {8};
        else if (sizeDependent(f)) opsizes = opsizeList;
        else if (f.plane == Plane::ext66) opsizes = {mode == X86AddressMode::real16 ? 4 : 2};
        else opsizes = {defaultOpsize};
        // bswap leaves a 16-bit register undefined: no name for a size, or a plane,
        // that gives only that (the 0F plane cannot take 66, the 66 0F plane always has it).
        if (f.slots[0].info & X86OperandSlot::undefinedAt16) {
            const bool real16 = mode == X86AddressMode::real16;
            // In 32-bit code a 66-plane form loses both 4 and 2 and gets no name; in 64-bit code
            // it keeps 8, where REX.W overrides the 66.
            std::erase_if(opsizes, [&](int k) {
                if (f.plane == Plane::ext66) return real16 ? k != 4 : k != 8;
                return k == 2 || (real16 && f.plane == Plane::ext);
            });
        }
        // No 64-bit port operands: REX.W would give a 32-bit transfer.
        if (f.plane == Plane::standard && f.opcode.size() == 1 && x86IsPortTransfer(f.opcode[0])) std::erase(opsizes, 8);
        // A star marks a name that varies with the address size; otherwise a single 0 records that
        // it does not.
        const std::vector<int> addrsizes = f.name.find('*') != std::string::npos ? addrsizeList : std::vector<int>{0};
        for (int opsize : opsizes) {
            for (int addrsize : addrsizes) {
                // With addrsize 0 the mode's default serves for picking the name, while the
                // reference keeps the 0.
                const std::string name = nameAt(f.name, opsize, addrsize ? addrsize : addrsizeList.front(), defaultOpsize);
                // An empty alternative means that the instruction has no name at this size.
                if (name.empty()) continue;
                names.insert(name);
                if (seen.insert({name, i, opsize, addrsize}).second)
                    index.byName[canonicalMnemonic(name)].push_back(Reference{i, opsize, addrsize});
            }
        }
    }
    index.allNames.assign(names.begin(), names.end());
    return index;
}

const X86FormIndex& x86FormIndex(X86AddressMode mode) {
    // Indexed by the numeric value of the mode, so the order here must follow the enumerators. A
    // function-local static is initialized once, even when threads race for it.
    static const std::array<X86FormIndex, 3> indexes = {X86FormIndex::build(X86AddressMode::real16),
                                                        X86FormIndex::build(X86AddressMode::protected32),
                                                        X86FormIndex::build(X86AddressMode::long64)};
    return indexes[std::size_t(mode)];
}

} // namespace kx
