#include "isa/arm64/A64Allocation.h"

#include <string_view>

#include "isa/arm64/A64Form.h"
#include "isa/arm64/A64SystemData.h"

namespace kx {

namespace {

using Kind = A64Allocation::Check::Kind;

A64Allocation::Check fieldCheck(Kind kind, const A64Field& field, std::uint32_t value) {
    A64Allocation::Check c;
    c.kind = kind;
    c.lsb = static_cast<std::uint8_t>(field.lsb);
    c.width = static_cast<std::uint8_t>(field.width);
    c.value = value;
    return c;
}

// The field an operand rule of the template reads ("R:op_<class>_<field>"), for classes that
// restrict their register or immediate.
void addOperandClassChecks(const A64Form& form, A64Allocation& allocation) {
    for (const A64Symbol& symbol : form.templateSymbols) {
        if (symbol.kind != A64Symbol::Kind::rule || !symbol.text.starts_with("op_")) continue;
        const std::string_view rule = symbol.text;
        const std::size_t last = rule.rfind('_');
        if (last == std::string_view::npos) continue;
        const A64Field* field = form.field(rule.substr(last + 1));
        if (!field) continue;
        const std::string_view cls = rule.substr(3, last - 3);
        // Register pairs start at an even register.
        if (cls == "WSeqPairClassOperand" || cls == "XSeqPairClassOperand" || cls == "MrrsMssrPairClassOperand")
            allocation.checks.push_back(fieldCheck(Kind::even, *field, 0));
        // The eight registers of a 64-byte load or store: X0, X2, ... X22.
        if (cls == "GPR64x8") {
            allocation.checks.push_back(fieldCheck(Kind::even, *field, 0));
            allocation.checks.push_back(fieldCheck(Kind::below, *field, 23));
        }
        // Scalar-plus-scalar addressing: XZR is not an index.
        if (cls.starts_with("GPR64NoXZR")) allocation.checks.push_back(fieldCheck(Kind::notEqual, *field, 31));
        // sh:imm8 of byte elements: no shift.
        if (cls == "addsub_imm8_opt_lsl_i8" || cls == "cpy_imm8_opt_lsl_i8")
            allocation.checks.push_back(fieldCheck(Kind::below, *field, 0x100));
    }
}

} // namespace

std::optional<A64SystemData::PstateField> pstateFieldOfForm(std::uint32_t op1, std::uint32_t op2, std::uint32_t crm,
                                                            bool fourBitForm) {
    if (auto field = A64SystemData::pstateField(op1, op2, crm)) return field;
    // The four-bit form names its one-bit fields (PAN, SPSel, ...) whatever the immediate.
    if (fourBitForm) return A64SystemData::pstateField(op1, op2, crm & 1);
    return std::nullopt;
}

A64Allocation A64Allocation::of(const A64Form& form) {
    A64Allocation allocation;
    if (form.kind != A64Form::Kind::instruction) return allocation;
    const std::string_view family = form.family;
    const std::string_view name = form.name;
    const auto field = [&](std::string_view n) { return form.field(n); };
    const bool w = field("sf") && extractBits(form.value, field("sf")->lsb, 1) == 0 && (form.mask >> field("sf")->lsb & 1);
    if (family == "addsub_shift" || family == "log_shift") {
        // 32-bit registers shift by 0-31; add and subtract have no ROR.
        if (const A64Field* imm6 = field("imm6"); imm6 && w) allocation.checks.push_back(fieldCheck(Kind::below, *imm6, 32));
        if (const A64Field* shift = field("shift"); shift && family == "addsub_shift")
            allocation.checks.push_back(fieldCheck(Kind::below, *shift, 3));
    }
    if (family == "addsub_ext") {
        if (const A64Field* imm3 = field("imm3")) allocation.checks.push_back(fieldCheck(Kind::below, *imm3, 5));
    }
    if (family == "movewide" && w) {
        if (const A64Field* hw = field("hw")) allocation.checks.push_back(fieldCheck(Kind::below, *hw, 2));
    }
    // Memory copy and set: the three registers differ; the addresses are not XZR.
    if (family.starts_with("MOPSMemory")) {
        const bool set = family.starts_with("MOPSMemorySet");
        const A64Field* d = field("Rd");
        const A64Field* n = field("Rn");
        const A64Field* other = field(set ? "Rm" : "Rs");
        if (d && n && other) {
            allocation.checks.push_back(fieldCheck(Kind::notEqual, *d, 31));
            if (!set) allocation.checks.push_back(fieldCheck(Kind::notEqual, *other, 31));
            Check c;
            c.kind = Kind::distinct;
            c.lsb = static_cast<std::uint8_t>(d->lsb);
            c.lsb2 = static_cast<std::uint8_t>(n->lsb);
            c.lsb3 = static_cast<std::uint8_t>(other->lsb);
            allocation.checks.push_back(c);
        }
    }
    // 128-bit atomics and their read-check-write forms: both halves are X0-X30.
    if (family == "LSE128Base" || family == "BaseRCWOPPEncoding") {
        for (const char* n : {"Rt", "Rt2"})
            if (const A64Field* f = field(n)) allocation.checks.push_back(fieldCheck(Kind::notEqual, *f, 31));
    }
    // MSR to a PSTATE field: the field must exist, else the word is MSR to a system register.
    if (name == "MSRpstateImm4" || name == "MSRpstateImm1") {
        Check c;
        c.kind = Kind::pstate;
        c.value = name == "MSRpstateImm1" ? 1 : 0;
        allocation.checks.push_back(c);
    }
    if (name == "MSRpstatesvcrImm1") {
        if (const A64Field* f = field("pstatefield")) {
            allocation.checks.push_back(fieldCheck(Kind::notEqual, *f, 0));
            allocation.checks.push_back(fieldCheck(Kind::below, *f, 4));
        }
    }
    addOperandClassChecks(form, allocation);
    return allocation;
}

bool A64Allocation::passes(const Check& check, std::uint32_t word) {
    const std::uint32_t v = extractBits(word, check.lsb, check.width);
    switch (check.kind) {
    case Kind::below:
        return v < check.value;
    case Kind::notEqual:
        return v != check.value;
    case Kind::even:
        return (v & 1) == 0;
    case Kind::distinct: {
        const std::uint32_t a = extractBits(word, check.lsb, 5), b = extractBits(word, check.lsb2, 5),
                            c = extractBits(word, check.lsb3, 5);
        return a != b && b != c && a != c;
    }
    case Kind::pstate: {
        const auto field = pstateFieldOfForm(extractBits(word, 16, 3), extractBits(word, 5, 3), extractBits(word, 8, 4),
                                             check.value == 0);
        if (!field) return false;
        // ALLINT and PM take one bit (MSRpstateImm1); SVCR has a form of its own.
        const bool oneBitForm = field->name == "ALLINT" || field->name == "PM";
        if (field->name.starts_with("SVCR")) return false;
        return oneBitForm == (check.value == 1);
    }
    }
    return false;
}

} // namespace kx
