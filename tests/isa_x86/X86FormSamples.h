/*
 * Builds parsed instructions from index references. sampleLine settles the mnemonic for the
 * reference's sizes, then asks for one operand per used slot and gives up with no value when the
 * name or an operand cannot be made. Slot type, size letter and the form's opcode plane decide
 * register class, number and width; the caller's flag decides between register and memory where
 * both fit.
 */
#pragma once

// Lines made for the forms of the index: an operand of the right kind, class
// and size for every slot of a form.

#include <optional>
#include <sstream>
#include <string>

#include "isa/x86/X86FormEncoder.h"
#include "isa/x86/X86FormIndex.h"
#include "isa/x86/X86ParsedInstruction.h"
#include "X86TestSupport.h"

namespace kx::test {

using C = X86RegisterClass;
using T = X86OperandType;


using C = X86RegisterClass;
using T = X86OperandType;

inline int defaultAddressSize(X86AddressMode mode) { return mode == R16 ? 2 : mode == P32 ? 4 : 8; }

// Returns no value when the slot cannot be filled, for example a general register whose width is
// not 1, 2, 4 or 8 bytes.
inline std::optional<X86ParsedOperand> operandFor(const X86Form& form, const X86OperandSlot& slot, int opsize, int addrsize,
                                           bool preferRegister, std::uint64_t address, bool long64) {
    const bool plane66 = form.plane == X86Form::Plane::ext66;
    const int L = x86LetterBytes(slot.size, opsize, plane66);
    // When neither flag is set the form takes both kinds, and preferRegister decides. A set flag
    // overrides that preference.
    const bool memoryOnly = form.modrmIsRegister == false;
    const bool registerOnly = form.modrmIsRegister == true;
    auto gpr = [&](int index, int size) -> std::optional<X86ParsedOperand> {
        if (size != 1 && size != 2 && size != 4 && size != 8) return std::nullopt;
        return X86Reg{C::gpr, index, size};
    };
    auto memory = [&]() -> std::optional<X86ParsedOperand> {
        if (registerOnly) return std::nullopt;
        X86Mem m;
        // 16-bit addressing allows few base registers; 7 is di, one of them. The other address
        // sizes use ebx or rbx.
        m.base = X86Reg{C::gpr, addrsize == 2 ? 7 : 3, addrsize};
        m.disp = 0x10;
        m.explicitDisp = true;
        // Other widths, such as 6, leave the operand's size as it was.
        if (L == 1 || L == 2 || L == 4 || L == 8 || L == 10 || L == 16) m.size = L;
        return m;
    };
    auto vector = [&](int index) -> X86ParsedOperand {
        if (plane66 && (slot.size == 'u' || slot.size == 'z')) return X86Reg{C::xmm, index, 16};
        return X86Reg{C::mmx, index, 0};
    };
    switch (slot.type) {
    case T::type0: return std::nullopt;
    case T::typeA: return X86FarPointer{0x1234, 0x5678};
    case T::typeC: return X86Reg{C::cr, 3, 0};
    case T::typeD: return X86Reg{C::dr, 1, 0};
    case T::typeT: return X86Reg{C::tr, 6, 0};
    case T::typeE: return (preferRegister || registerOnly) && !memoryOnly ? gpr(1, L) : memory();
    case T::typeG: return gpr(2, L);
    case T::typeIs: return std::int64_t(5);
    case T::typeI: case T::typeIi: return std::int64_t(0x12);
    case T::typeIx: return std::int64_t(slot.extra);
    // The operand is the absolute target. From a 2-byte jump, address + 0x20 means a displacement
    // of 0x1E, which fits a signed byte.
    case T::typeJ: return std::int64_t(address + 0x20);
    case T::typeM: return memory();
    case T::typeMR:
        // The register's width comes from the letter in slot.extra, while the memory form uses
        // slot.size.
        if ((preferRegister || registerOnly) && !memoryOnly) return gpr(1, x86LetterBytes(char(slot.extra), opsize, plane66));
        return memory();
    case T::typeO: {
        X86Mem m;
        m.disp = 0x1000;
        m.explicitDisp = true;
        return m;
    }
    case T::typeP: return vector(3);
    case T::typePR: return vector(5);
    case T::typeQ: return (preferRegister || registerOnly) && !memoryOnly ? std::optional<X86ParsedOperand>(vector(6)) : memory();
    case T::typeR: return gpr(1, L);
    // In 64-bit mode the register variant moves to r8 and up, so the REX extension bit is covered
    // as well.
    case T::typeRx: return gpr(slot.extra + (preferRegister && long64 ? 8 : 0), L);
    case T::typeRXx: return gpr(slot.extra, L);
    case T::typeRxM: {
        X86Mem m;
        m.base = X86Reg{C::gpr, slot.extra, addrsize};
        if (slot.info & X86OperandSlot::forcesES) m.segment = 0;
        m.size = L;
        return m;
    }
    case T::typeS: return X86Reg{C::seg, 3, 2};
    case T::typeSx: return X86Reg{C::seg, slot.extra, 2};
    case T::typeV: return X86Reg{C::xmm, 4, 16};
    case T::typeVx: return X86Reg{C::xmm, slot.extra, 16};
    case T::typeVR: return X86Reg{C::xmm, 5, 16};
    case T::typeW: return (preferRegister || registerOnly) && !memoryOnly ? std::optional<X86ParsedOperand>(X86Reg{C::xmm, 6, 16}) : memory();
    case T::typeF: return X86Reg{C::st, 3, 0};
    case T::typeFx: return X86Reg{C::st, slot.extra, 0};
    }
    return std::nullopt;
}

inline std::string nameFor(const X86Form& form, int opsize, int addrsize, X86AddressMode mode) {
    std::string n = form.name;
    if (!n.empty() && n[0] == '~') n.erase(0, 1);
    if (n.empty() || (n[0] != '|' && n[0] != '?' && n[0] != '&' && n[0] != '*' && n[0] != '%' && n[0] != '^')) return n;
    const char marker = n[0];
    std::vector<std::string> alts;
    std::stringstream ss(n.substr(1));
    std::string a;
    while (std::getline(ss, a, '|')) alts.push_back(a);
    // getline yields no final empty field after a trailing bar, so it is added by hand; the
    // positions must match the sizes.
    if (n.back() == '|') alts.push_back("");
    const int size = marker == '*' ? (addrsize ? addrsize : defaultAddressSize(mode)) : opsize;
    std::size_t i = marker == '|' ? 0 : size == 2 ? 0 : size == 4 ? 1 : 2;
    // The first alternative belongs to the default size and the rest follow by size. With a
    // default of 4, size 4 gives 0, size 2 gives 1 and size 8 gives 3, before the clamp below.
    if (marker == '%' || marker == '^') {
        const bool d64 = mode == L64 && (form.slots[0].info & X86OperandSlot::default64);
        const int defaultSize = mode == R16 ? 2 : d64 ? 8 : 4;
        i = size == defaultSize ? 0 : i + 1;
    }
    // With fewer alternatives than sizes the last one serves the larger sizes: size 8 with two ?
    // names gives 1.
    if (i >= alts.size()) i = alts.size() - 1;
    std::string r = alts[i];
    while (!r.empty() && r.front() == ' ') r.erase(0, 1);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}


// The line for one reference of the index, with memory or with registers where the form allows both.
inline std::optional<X86ParsedInstruction> sampleLine(const X86Form& form, const X86FormIndex::Reference& ref, X86AddressMode mode,
                                                      bool preferRegister, std::uint64_t address) {
    X86ParsedInstruction parsed;
    parsed.mnemonic = nameFor(form, ref.opsize, ref.addrsize, mode);
    // An empty alternative means that the form has no name at this size.
    if (parsed.mnemonic.empty()) return std::nullopt;
    const int addrsize = ref.addrsize ? ref.addrsize : defaultAddressSize(mode);
    for (const auto& slot : form.slots) {
        if (slot.type == T::type0) break;
        auto op = operandFor(form, slot, ref.opsize, addrsize, preferRegister, address, mode == X86AddressMode::long64);
        if (!op) return std::nullopt;
        parsed.operands.push_back(*op);
        if (slot.info & X86OperandSlot::farPointer) parsed.wantsFar = true;
    }
    return parsed;
}

} // namespace kx::test
