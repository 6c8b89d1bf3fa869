#include "isa/arm64/A64Disassembler.h"

#include <cstdio>

#include "foundation/ByteReaders.h"
#include "isa/arm64/A64Operands.h"
#include "isa/arm64/A64RenderContext.h"
#include "isa/x86/Disassembler.h"

namespace kx {

static_assert(Disassembler<A64Disassembler>);

namespace {

constexpr std::size_t wordSize = 4;

} // namespace

BranchKind A64Disassembler::branchKind(std::string_view family, std::string_view base) {
    if (family == "branch_imm") return base == "bl" ? BranchKind::call : BranchKind::jump;
    if (family == "condbranch" || family == "compbranch" || family == "compbranch_imm" ||
        family == "compbranch_regs" || family == "compbranch_regs2" || family == "testbranch")
        return BranchKind::jcc;
    if (family == "miscbranch") return BranchKind::ret;
    if (family == "branch_reg") {
        if (base.starts_with("blr")) return BranchKind::call;
        if (base.starts_with("br")) return BranchKind::jump;
        if (base.starts_with("ret") || base.starts_with("eret")) return BranchKind::ret;
    }
    return BranchKind::none;
}

A64Disassembler::Flow A64Disassembler::flow(std::uint32_t word, const A64Form& form, const A64Form* alias,
                                            std::uint64_t address) {
    const A64Form& shown = alias ? *alias : form;
    std::string base = shown.mnemonic();
    const std::size_t dot = base.find('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    Flow f;
    f.kind = branchKind(form.family, base);
    if (const A64Operand* label = shown.operand("<label>"))
        f.target = labelTarget(joinFieldNames(label->fields), word, form, address);
    f.isIndirect = form.family == "branch_reg" && (f.kind == BranchKind::call || f.kind == BranchKind::jump);
    return f;
}

A64DecodedInstruction A64Disassembler::instruction(ByteView bytes, std::size_t offset, std::uint64_t address) const {
    A64DecodedInstruction entry;
    entry.address_ = address;
    const std::size_t left = offset <= bytes.size() ? bytes.size() - offset : 0;
    if (left < wordSize) {
        entry.bytes_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() - left), bytes.end());
        entry.text_ = ".byte ";
        char piece[8];
        for (std::size_t i = 0; i < entry.bytes_.size(); ++i) {
            std::snprintf(piece, sizeof piece, "%s0x%02x", i ? ", " : "", entry.bytes_[i]);
            entry.text_ += piece;
        }
        entry.mnemonic_ = ".byte";
        return entry;
    }
    const std::uint32_t word = readUInt32LE(bytes, static_cast<std::int64_t>(offset));
    entry.bytes_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                        bytes.begin() + static_cast<std::ptrdiff_t>(offset + wordSize));
    const std::optional<A64Decoded> decoded = A64InstructionSet::decode(word);
    std::optional<std::string> text;
    if (decoded) text = A64RenderContext::render(address, word, *decoded->form, decoded->alias);
    if (!text) {
        char inst[24];
        std::snprintf(inst, sizeof inst, ".inst 0x%08x", word);
        entry.text_ = inst;
        entry.mnemonic_ = ".inst";
        return entry;
    }
    entry.text_ = std::move(*text);
    entry.mnemonic_ = entry.text_.substr(0, entry.text_.find(' '));
    const Flow f = flow(word, *decoded->form, decoded->alias, address);
    entry.branchKind_ = f.kind;
    entry.isIndirectBranch_ = f.isIndirect;
    if (f.target) {
        if (f.kind == BranchKind::none) {
            entry.referencedAddress_ = f.target;
        } else {
            entry.directTarget_ = f.target;
        }
        const std::string targetText = hexText(*f.target);
        if (entry.text_.find(targetText) != std::string::npos) entry.targetOperandText_ = targetText;
    }
    entry.decoded = decoded;
    return entry;
}

std::vector<A64DecodedInstruction> A64Disassembler::disassemble(ByteView bytes, std::uint64_t base) const {
    std::vector<A64DecodedInstruction> entries;
    entries.reserve(bytes.size() / wordSize + 1);
    for (std::size_t offset = 0; offset < bytes.size(); offset += wordSize)
        entries.push_back(instruction(bytes, offset, base + offset));
    return entries;
}

} // namespace kx
