// Every form of every mode's index: encode a line made for the form, decode
// the bytes, assemble the decoded text again and get the same bytes and text.

#include <gtest/gtest.h>

#include <sstream>

#include "isa/x86/X86Assembler.h"
#include "isa/x86/X86CandidateVerifier.h"
#include "isa/x86/X86FormEncoder.h"
#include "X86TestSupport.h"

using namespace kx;
using namespace kx::test;

namespace {

using C = X86RegisterClass;
using T = X86OperandType;

int defaultAddressSize(X86AddressMode mode) { return mode == R16 ? 2 : mode == P32 ? 4 : 8; }

std::optional<X86ParsedOperand> operandFor(const X86Form& form, const X86OperandSlot& slot, int opsize, int addrsize,
                                           bool preferRegister, std::uint64_t address, bool long64) {
    const bool plane66 = form.plane == X86Form::Plane::ext66;
    const int L = x86LetterBytes(slot.size, opsize, plane66);
    const bool memoryOnly = form.modrmIsRegister == false;
    const bool registerOnly = form.modrmIsRegister == true;
    auto gpr = [&](int index, int size) -> std::optional<X86ParsedOperand> {
        if (size != 1 && size != 2 && size != 4 && size != 8) return std::nullopt;
        return X86Reg{C::gpr, index, size};
    };
    auto memory = [&]() -> std::optional<X86ParsedOperand> {
        if (registerOnly) return std::nullopt;
        X86Mem m;
        m.base = X86Reg{C::gpr, addrsize == 2 ? 7 : 3, addrsize};
        m.disp = 0x10;
        m.explicitDisp = true;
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
    case T::typeJ: return std::int64_t(address + 0x20);
    case T::typeM: return memory();
    case T::typeMR:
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

std::string nameFor(const X86Form& form, int opsize, int addrsize, X86AddressMode mode) {
    std::string n = form.name;
    if (!n.empty() && n[0] == '~') n.erase(0, 1);
    if (n.empty() || (n[0] != '|' && n[0] != '?' && n[0] != '&' && n[0] != '*')) return n;
    const char marker = n[0];
    std::vector<std::string> alts;
    std::stringstream ss(n.substr(1));
    std::string a;
    while (std::getline(ss, a, '|')) alts.push_back(a);
    if (n.back() == '|') alts.push_back("");
    const int size = marker == '*' ? (addrsize ? addrsize : defaultAddressSize(mode)) : opsize;
    std::size_t i = marker == '|' ? 0 : size == 2 ? 0 : size == 4 ? 1 : 2;
    if (i >= alts.size()) i = alts.size() - 1;
    std::string r = alts[i];
    while (!r.empty() && r.front() == ' ') r.erase(0, 1);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

} // namespace

TEST(X86AssemblerRoundTrip, everyFormEncodesDecodesAndAssemblesAgain) {
    const std::uint64_t address = 0x2000;
    for (auto mode : {R16, P32, L64}) {
        const X86FormIndex& index = x86FormIndex(mode);
        const X86Assembler assembler(mode);
        std::vector<bool> formDone(index.forms.size(), false);
        std::vector<bool> formTried(index.forms.size(), false);
        std::ostringstream failures;
        int failureCount = 0;
        for (const auto& [canonical, references] : index.byName) {
            for (const auto& ref : references) {
                const X86Form& form = index.forms[ref.form];
                formTried[ref.form] = true;
                const int addrsize = ref.addrsize ? ref.addrsize : defaultAddressSize(mode);
                for (bool preferRegister : {false, true}) {
                    X86ParsedInstruction parsed;
                    parsed.mnemonic = nameFor(form, ref.opsize, ref.addrsize, mode);
                    bool ok = !parsed.mnemonic.empty();
                    for (const auto& slot : form.slots) {
                        if (slot.type == T::type0) break;
                        auto op = operandFor(form, slot, ref.opsize, addrsize, preferRegister, address, mode == L64);
                        if (!op) { ok = false; break; }
                        parsed.operands.push_back(*op);
                    }
                    if (!ok) continue;
                    const X86FormEncoder encoder{mode, std::nullopt, form, parsed, address};
                    for (const Bytes& bytes : encoder.encodeInForm(ref.opsize, ref.addrsize)) {
                        const auto decoded = verifyCandidate(bytes, parsed, mode, std::nullopt, address);
                        if (!decoded) continue;
                        // The decoded text assembles again to the same bytes and text.
                        std::vector<CodeAssembly> again;
                        try {
                            again = assembler.assemble(decoded->text(), address);
                        } catch (const AssemblerError& e) {
                            if (++failureCount <= 30)
                                failures << "  " << form.name << " " << hexBytesText(bytes) << " \"" << decoded->text()
                                         << "\" does not assemble: " << int(e.kind()) << " " << e.carried() << "\n";
                            continue;
                        }
                        const bool found = std::any_of(again.begin(), again.end(), [&](const CodeAssembly& c) {
                            return c.bytes == bytes && c.text == decoded->text();
                        });
                        if (found) formDone[ref.form] = true;
                        else if (++failureCount <= 30)
                            failures << "  " << form.name << " " << hexBytesText(bytes) << " \"" << decoded->text()
                                     << "\" assembles to other bytes\n";
                    }
                }
            }
        }
        for (std::size_t i = 0; i < index.forms.size(); ++i) {
            if (!formTried[i] || formDone[i]) continue;
            const X86Form& f = index.forms[i];
            // In real mode the plain 0F map takes no 66 prefix and the 16-bit name is blank.
            if (mode == R16 && f.name == "? |cmpxchg8b|cmpxchg16b") continue;
            if (++failureCount <= 60)
                failures << "  no round trip for " << f.name << " opcode " << hexBytesText(f.opcode) << " plane " << int(f.plane)
                         << (f.modrmReg ? " /" + std::to_string(*f.modrmReg) : "") << "\n";
        }
        EXPECT_EQ(failureCount, 0) << (mode == R16 ? "real16" : mode == P32 ? "protected32" : "long64") << "\n" << failures.str();
    }
}
