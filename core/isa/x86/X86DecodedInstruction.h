#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/Bytes.h"
#include "isa/x86/BranchKind.h"
#include "isa/x86/DecodedInstruction.h"
#include "isa/x86/X86Operand.h"

namespace kx {

// One decoded x86 instruction (or a one-byte data entry of a listing).
class X86DecodedInstruction final : public DecodedInstruction {
public:
    struct Fields {
        std::uint64_t id = 0;
        std::uint64_t address = 0;
        Bytes bytes;
        std::string text;
        std::string mnemonic;
        std::array<X86Operand, 3> operands{};
        BranchKind branchKind = BranchKind::none;
        std::optional<std::uint64_t> directTarget;
        bool isIndirectBranch = false;
        std::optional<X86MemoryOperand> memoryReference;
        std::optional<std::string> targetOperandText;
        std::optional<std::uint64_t> segment;
        std::optional<std::uint64_t> targetSegment;

        friend bool operator==(const Fields&, const Fields&) = default;
    };

    X86DecodedInstruction() = default;
    explicit X86DecodedInstruction(Fields fields) : f_(std::move(fields)) {}

    std::uint64_t id() const { return f_.id; }
    std::uint64_t address() const override { return f_.address; }
    const Bytes& bytes() const override { return f_.bytes; }
    const std::string& text() const override { return f_.text; }
    const std::string& mnemonic() const override { return f_.mnemonic; }
    // Always three entries; absent operands are none. A data entry has none at all.
    const std::array<X86Operand, 3>& operands() const { return f_.operands; }
    BranchKind branchKind() const override { return f_.branchKind; }
    std::optional<std::uint64_t> directTarget() const override { return f_.directTarget; }
    bool isIndirectBranch() const override { return f_.isIndirectBranch; }
    const std::optional<X86MemoryOperand>& memoryReference() const { return f_.memoryReference; }
    std::optional<std::uint64_t> referencedAddress() const override {
        return f_.memoryReference ? f_.memoryReference->resolvedAddress : std::nullopt;
    }
    std::optional<std::string> targetOperandText() const override { return f_.targetOperandText; }
    std::optional<std::uint64_t> segment() const override { return f_.segment; }
    std::optional<std::uint64_t> segmentOffset() const override {
        if (!f_.segment) return std::nullopt;
        return (f_.address - *f_.segment * 16) % 65536;
    }
    std::optional<std::uint64_t> targetSegment() const { return f_.targetSegment; }
    std::size_t length() const { return f_.bytes.size(); }

    const Fields& fields() const { return f_; }
    Fields& mutableFields() { return f_; }

    friend bool operator==(const X86DecodedInstruction& a, const X86DecodedInstruction& b) { return a.f_ == b.f_; }

private:
    Fields f_;
};

} // namespace kx
