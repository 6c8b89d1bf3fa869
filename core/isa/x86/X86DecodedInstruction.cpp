/*
 * Makes listing entries for single bytes and turns decoded records into text when asked. Both text
 * functions hand the record's prefix, address-size and segment fields to the shared formatters
 * through one small context, so that operand text agrees between them.
 */
#include "isa/x86/X86DecodedInstruction.h"

#include "isa/x86/X86InstructionText.h"

namespace kx {
namespace {

X86TextContext textContext(const X86DecodedInstruction::Fields& f) {
    return X86TextContext{f.hasRex, f.addressSizeBytes, f.segment};
}

} // namespace

X86DecodedInstruction X86DecodedInstruction::dataEntry(std::uint64_t id, std::uint64_t address, std::uint8_t byte,
                                                       std::optional<std::uint64_t> segment) {
    X86DecodedInstruction insn;
    Fields& f = insn.f_;
    f.id = id;
    f.address = address;
    f.bytes[0] = byte;
    f.length = 1;
    f.mnemonic = "db";
    f.segment = segment;
    f.isData = true;
    return insn;
}

void X86DecodedInstruction::appendText(std::string& out) const {
    if (f_.isData) {
        // A data entry has no operands to format, so it leaves before the instruction formatters;
        // only the first byte counts.
        out += std::string_view("db ");
        appendIntelHex(out, f_.bytes[0]);
        return;
    }
    // Most instructions have two operands and neither prefix: nothing implicit to show.
    if (!f_.addressPrefix && f_.segmentPrefix < 0 && !f_.operands[1].isNone()) {
        appendX86InstructionText(out, f_.lock, f_.repPrefix, shownMnemonic(), f_.operands, textContext(f_));
        return;
    }
    // Reached by an address or segment prefix, or by fewer than two operands, where an implicit
    // operand may need showing.
    appendX86ImplicitOperandText(out, f_.lock, f_.repPrefix, shownMnemonic(), f_.addressPrefix, f_.segmentPrefix, f_.operands,
                                 textContext(f_));
}

std::string X86DecodedInstruction::text() const {
    std::string out;
    appendText(out);
    return out;
}

std::optional<std::string> X86DecodedInstruction::targetOperandText() const {
    // A negative index means that no operand was marked as target; the check must precede the cast
    // to size_t.
    if (f_.targetOperand < 0) return std::nullopt;
    const X86Operand& operand = f_.operands[std::size_t(f_.targetOperand)];
    std::string out;
    if (const auto* m = operand.as<X86Operand::Mem>()) appendMemoryAddressText(out, m->operand, textContext(f_));
    else appendOperandText(out, operand, textContext(f_));
    return out;
}

} // namespace kx
