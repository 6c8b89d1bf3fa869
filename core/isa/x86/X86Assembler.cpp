/*
 * Assembles one line of x86 text into the encodings found for it, shortest first, and offers
 * mnemonic completion and operand hints. A line is parsed, rewritten to the decoder's spelling and
 * tried against each form listed under its mnemonic. Candidate bytes count only once
 * verifyCandidate has decoded them and accepted the result against the operands. Looser attempts
 * follow only while nothing has been accepted, and a line that still has no encoding raises an
 * error.
 */
#include "isa/x86/X86Assembler.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>

#include "isa/x86/X86CandidateVerifier.h"
#include "isa/x86/X86FormEncoder.h"
#include "isa/x86/X86InstructionText.h"

namespace kx {
namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Gives the width shown in a hint for a slot's size letter, with opsize in bytes: 'v' at opsize 2
// is "16" and at 8 is "64", while 'r' is "32" unless opsize is 8. An unlisted letter adds nothing,
// which leaves a bare "r/m" or "imm".
std::string bitsOf(char letter, int opsize) {
    switch (letter) {
    case 'b': case 'B': return "8";
    case 'w': return "16";
    case 'd': case 's': return "32";
    case 'q': case 'l': return "64";
    case 'o': return "128";
    case 't': return "80";
    case 'v': case 'V': return std::to_string(opsize * 8);
    case 'r': return opsize == 8 ? "64" : "32";
    case 'n': return opsize == 2 ? "16&16" : "32&32";
    default: return "";
    }
}

std::string slotText(const X86OperandSlot& slot, int opsize) {
    using T = X86OperandType;
    switch (slot.type) {
    case T::type0: return "";
    case T::typeA: return std::string("ptr16:") + (opsize == 2 ? "16" : "32");
    case T::typeC: return "cr";
    case T::typeD: return "dr";
    case T::typeT: return "tr";
    case T::typeE: case T::typeMR: return "r/m" + bitsOf(slot.size, opsize);
    case T::typeG: case T::typeR: case T::typeRx: case T::typeRXx: case T::typeRxM: return "r" + bitsOf(slot.size, opsize);
    case T::typeI: case T::typeIs: case T::typeIx: case T::typeIi: return "imm" + bitsOf(slot.size, opsize);
    case T::typeJ: return "rel" + bitsOf(slot.size, opsize);
    case T::typeM: case T::typeO: return "m" + bitsOf(slot.size, opsize);
    case T::typeP: case T::typePR: return "mm";
    case T::typeQ: return "mm/m" + bitsOf(slot.size, opsize);
    case T::typeS: case T::typeSx: return "sreg";
    case T::typeV: case T::typeVx: case T::typeVR: return "xmm";
    case T::typeW: return "xmm/m" + bitsOf(slot.size, opsize);
    case T::typeF: case T::typeFx: return "st";
    }
    return "";
}

// Spellings other assemblers take for what the decoder names otherwise:
// "movd" with a 64-bit register is movq, and a comparison with its predicate
// as a number below 8 is the named comparison ("cmpsd xmm0, xmm1, 6" is
// cmpnlesd xmm0, xmm1).
X86ParsedInstruction asDecoderNamesIt(X86ParsedInstruction parsed) {
    if (parsed.mnemonic == "movd") {
        for (const auto& op : parsed.operands)
            if (const auto* r = std::get_if<X86Reg>(&op); r && r->cls == X86RegisterClass::gpr && r->size == 8)
                parsed.mnemonic = "movq";
        return parsed;
    }
    static constexpr std::string_view comparisons[] = {"cmpps", "cmppd", "cmpss", "cmpsd"};
    // Requiring three operands also keeps out the string instruction cmpsd, which shares its name
    // with the scalar comparison.
    if (parsed.operands.size() != 3 ||
        std::find(std::begin(comparisons), std::end(comparisons), parsed.mnemonic) == std::end(comparisons))
        return parsed;
    const auto* predicate = std::get_if<std::int64_t>(&parsed.operands[2]);
    if (!predicate || *predicate < 0 || *predicate >= x86ComparisonPredicateCount) return parsed;
    // Dropping "cmp" leaves the type suffix, so "cmpsd" is looked up as "cmpCCsd" with the
    // predicate choosing the condition. The number is then part of the name and must leave the
    // operands.
    parsed.mnemonic = std::string(x86ComparisonMnemonic("cmpCC" + parsed.mnemonic.substr(3), *predicate));
    parsed.operands.pop_back();
    return parsed;
}

// "movs byte ptr es:[di], byte ptr cs:[si]" (and lods, stos, cmps, scas, xlat
// with their operands) is movsb with the address size and the segment that its
// operands name, as the decoder shows a prefixed string instruction.
X86ParsedInstruction asShortStringForm(X86ParsedInstruction parsed, X86AddressMode mode) {
    // The short name is looked up through its byte form, "movs" as "movsb"; xlat has no size
    // suffix and is looked up as it stands. Wherever a check below fails, the line is returned
    // unchanged.
    const auto form = x86StringForm(parsed.mnemonic == "xlat" ? parsed.mnemonic : parsed.mnemonic + "b");
    // The operands name their segment; a segment word beside them is left for the encoder to refuse.
    if (!form || parsed.segmentPrefix || form->name != parsed.mnemonic || form->operands.size() != parsed.operands.size())
        return parsed;
    int size = 0;
    std::optional<int> addressSize;
    std::optional<int> segment;
    // The first operand that states a size sets it and later ones must agree; an operand without a
    // size fits any. A byte destination with a word source therefore fails.
    auto sized = [&](std::optional<int> s) {
        if (!s) return true;
        if (size != 0 && size != *s) return false;
        size = *s;
        return true;
    };
    for (std::size_t i = 0; i < form->operands.size(); ++i) {
        const char kind = form->operands[i];
        if (kind == 'a') {
            const auto* r = std::get_if<X86Reg>(&parsed.operands[i]);
            if (!r || r->cls != X86RegisterClass::gpr || r->index != 0 || !sized(r->size)) return parsed;
            continue;
        }
        const auto* m = std::get_if<X86Mem>(&parsed.operands[i]);
        // Register numbers 7, 6 and 3 are di, si and bx in whichever address size the operand
        // uses. String instructions address memory through these fixed registers alone, so an
        // index or displacement cannot be expressed.
        const int base = kind == 'd' ? 7 : kind == 's' ? 6 : 3;
        if (!m || !m->base || m->index || m->rip || m->explicitDisp || m->base->cls != X86RegisterClass::gpr ||
            m->base->index != base || (addressSize && *addressSize != m->base->size) || !sized(m->size))
            return parsed;
        addressSize = m->base->size;
        if (kind == 'd') {
            if (m->segment && *m->segment != 0) return parsed; // the destination is always es
        } else if (m->segment && *m->segment != 3 && !(mode == X86AddressMode::long64 && *m->segment < 4)) {
            segment = m->segment; // ds is the default; es, cs, ss and ds do nothing in 64-bit code
        }
    }
    // xlat loads a single byte, so an operand without a stated size can only mean 1.
    if (form->name == "xlat" && size == 0) size = 1;
    const std::string mnemonic = x86StringMnemonic(form->name, size);
    // An address size already given on the line must agree with the one its operands use.
    if (mnemonic.empty() || (parsed.addressSize && parsed.addressSize != addressSize)) return parsed;
    parsed.mnemonic = mnemonic;
    parsed.operands.clear();
    // Only a size the text shows as a prefix: at the mode's own size it shows "movsb".
    if (addressSize != x86DefaultAddressSize(mode)) parsed.addressSize = addressSize;
    if (segment) parsed.segmentPrefix = segment;
    return parsed;
}

// Recognizes the two-operand spelling of a byte multiply or divide, such as "mul al, bl". A memory
// operand without a size is accepted because al already settles it as a byte. No real two-operand
// imul is caught, since that has no byte form.
bool takesImplicitAl(const X86ParsedInstruction& p) {
    static constexpr std::string_view names[] = {"mul", "imul", "div", "idiv"};
    if (std::find(std::begin(names), std::end(names), p.mnemonic) == std::end(names) || p.operands.size() != 2) return false;
    const auto* al = std::get_if<X86Reg>(&p.operands[0]);
    const auto* reg = std::get_if<X86Reg>(&p.operands[1]);
    const auto* mem = std::get_if<X86Mem>(&p.operands[1]);
    return al && al->cls == X86RegisterClass::gpr && al->index == 0 && al->size == 1 &&
           ((reg && reg->cls == X86RegisterClass::gpr && reg->size == 1) || (mem && (!mem->size || *mem->size == 1)));
}

// Each ds prefix moves a short branch one byte further; a few cover what real
// code reaches so.
constexpr int maxShortBranchPadding = 4;

} // namespace

// Joins the slots up to the first empty one, for example "r/m32, r32" for an E and a G slot of
// size 'v' at opsize 4.
std::string x86OperandFormText(const X86Form& form, int opsize) {
    std::string text;
    for (const auto& slot : form.slots) {
        if (slot.type == X86OperandType::type0) break;
        if (!text.empty()) text += ", ";
        text += slotText(slot, opsize);
    }
    return text;
}

std::vector<CodeAssembly> X86Assembler::assemble(const std::string& line, std::uint64_t address) const {
    // A data line is complete as parsed, so it skips form matching and verification.
    if (auto data = parseDataLine(line, mode, symbols)) return {*data};
    const X86ParsedInstruction typed = parseX86Line(line, mode, symbols);
    const X86FormIndex& index = x86FormIndex(mode);
    // The string rewrite runs first and clears the operands, so a "cmpsd" it produces cannot be
    // taken for the three-operand comparison. typed keeps the original mnemonic for the error
    // message.
    X86ParsedInstruction parsed = asDecoderNamesIt(asShortStringForm(typed, mode));
    const auto* references = index.referencesFor(canonicalMnemonic(parsed.mnemonic));
    if (!references || references->empty()) throw AssemblerError::unknownMnemonic(typed.mnemonic);

    std::vector<CodeAssembly> accepted;
    // Different forms and sizes can produce the same bytes. Bytes are recorded only once accepted,
    // so a candidate refused with one form's operands can still pass with another's.
    std::set<Bytes> seen;
    // parsed is captured by reference, so changes made to its memory operands between passes take
    // effect in the next one.
    auto encodeAll = [&](bool absoluteAtOtherAddressSize, int shortBranchPadding) {
        for (const auto& ref : *references) {
            const X86Form& form = index.forms[ref.form];
            const X86ParsedInstruction* used = &parsed;
            X86ParsedInstruction adjusted;
            int slots = 0;
            for (const auto& s : form.slots) {
                if (s.type == X86OperandType::type0) break;
                ++slots;
            }
            // "fadd st(3)" also matches the form of st(0), st(i).
            if (form.slots[0].type == X86OperandType::typeFx && form.slots[0].extra == 0 &&
                slots == int(parsed.operands.size()) + 1) {
                adjusted = parsed;
                // The change is made on a copy, because the other forms must still see the
                // operands as typed.
                adjusted.operands.insert(adjusted.operands.begin(), X86Reg{X86RegisterClass::st, 0, 0, false, false});
                used = &adjusted;
            }
            // "mul al, byte ptr [bx]", as the decoder shows it, is the one-operand byte multiply.
            if (slots == 1 && form.slots[0].size == 'b' && takesImplicitAl(parsed)) {
                adjusted = parsed;
                adjusted.operands.erase(adjusted.operands.begin());
                used = &adjusted;
            }
            X86FormEncoder encoder{mode, codeSegment, form, *used, address};
            encoder.absoluteAtOtherAddressSize = absoluteAtOtherAddressSize;
            encoder.shortBranchPadding = shortBranchPadding;
            for (const Bytes& bytes : encoder.encodeInForm(ref.opsize, ref.addrsize)) {
                if (bytes.empty() || seen.count(bytes)) continue;
                // The check compares against *used, since the operands added or removed above must
                // match what the decoder reports.
                if (auto decoded = verifyCandidate(bytes, *used, mode, codeSegment, address)) {
                    seen.insert(bytes);
                    accepted.push_back(CodeAssembly{bytes, decoded->text()});
                }
            }
        }
    };
    auto memoryOperands = [&](auto&& each) {
        for (auto& op : parsed.operands)
            if (auto* m = std::get_if<X86Mem>(&op)) each(*m);
    };
    bool ripRelative = false;
    memoryOperands([&](const X86Mem& m) { ripRelative = ripRelative || m.rip; });
    if (ripRelative) {
        // A rip-relative displacement counts from the end of the instruction, which is not known
        // before encoding. Without replacedLength, a first pass finds the shortest encoding and
        // its length is used. At address 0x1000 with 7 bytes, a displacement of 0x20 means target
        // 0x1027.
        std::uint64_t lineEnd = address + std::uint64_t(replacedLength.value_or(0));
        if (!replacedLength) {
            encodeAll(false, 0);
            if (accepted.empty()) throw AssemblerError::noEncoding();
            const auto shortest = std::min_element(accepted.begin(), accepted.end(), [](const auto& a, const auto& b) {
                return a.bytes.size() < b.bytes.size();
            });
            lineEnd = address + shortest->bytes.size();
            // The first pass served only to measure. seen must be emptied as well, or the next
            // pass would skip the same bytes as duplicates.
            accepted.clear();
            seen.clear();
        }
        memoryOperands([&](X86Mem& m) {
            // A negative displacement wraps in the unsigned sum and so subtracts as intended.
            if (m.rip) m.target = lineEnd + std::uint64_t(m.disp);
        });
    }
    encodeAll(false, 0);
    // Only when nothing else gives the line: an absolute address that only the
    // other address size reaches, or in 64-bit code only a rip-relative operand,
    // and a short branch (loop) that reaches its target only from further on.
    if (accepted.empty()) encodeAll(true, 0);
    if (accepted.empty() && mode == X86AddressMode::long64) {
        bool absolute = false;
        memoryOperands([&](X86Mem& m) {
            // Only an operand with neither base nor index is a plain address that rip-relative
            // form can replace. The change stays in parsed, so the padding attempts below use it
            // too.
            if (m.base || m.index || m.rip) return;
            m.rip = true;
            m.target = std::uint64_t(m.disp);
            absolute = true;
        });
        if (absolute) encodeAll(false, 0);
    }
    // Padding grows one step at a time and stops at the first success, so no more of it is used
    // than needed.
    for (int padding = 1; accepted.empty() && padding <= maxShortBranchPadding; ++padding) encodeAll(false, padding);
    if (accepted.empty()) throw AssemblerError::noEncoding();
    // A stable sort keeps encodings of equal length in the order of the form index, so the result
    // is the same on each run.
    std::stable_sort(accepted.begin(), accepted.end(),
                     [](const CodeAssembly& a, const CodeAssembly& b) { return a.bytes.size() < b.bytes.size(); });
    return accepted;
}

std::vector<std::string> X86Assembler::completions(const std::string& prefix) const {
    const std::string p = lower(prefix);
    std::vector<std::string> out;
    // An empty prefix matches every name.
    for (const auto& name : x86FormIndex(mode).allNames)
        if (name.starts_with(p)) out.push_back(name);
    return out;
}

std::vector<std::string> X86Assembler::syntaxHints(const std::string& mnemonic) const {
    const X86FormIndex& index = x86FormIndex(mode);
    const auto* references = index.referencesFor(canonicalMnemonic(lower(mnemonic)));
    std::vector<std::string> out;
    // An unknown mnemonic gives an empty list here, where assemble throws.
    if (!references) return out;
    for (const auto& ref : *references) {
        std::string text = x86OperandFormText(index.forms[ref.form], ref.opsize);
        // Forms that differ only in their opcode can read the same, so a repeated text is dropped
        // and the first keeps its place.
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
    }
    return out;
}

Bytes X86Assembler::nopFill(int count) const {
    // 0x90 is the one-byte nop, so any count can be filled exactly. The test for a positive count
    // matters because a negative one would turn into a huge size.
    return count > 0 ? Bytes(std::size_t(count), 0x90) : Bytes{};
}

} // namespace kx
