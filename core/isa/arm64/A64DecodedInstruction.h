#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "isa/arm64/A64InstructionSet.h"
#include "isa/x86/DecodedInstruction.h"

namespace kx {

// One entry of an ARM64 listing: a word, an undecodable word (".inst") or a short tail (".byte").
class A64DecodedInstruction final : public DecodedInstruction {
public:
    std::uint64_t address_ = 0;
    Bytes bytes_;
    std::string text_;
    std::string mnemonic_;
    BranchKind branchKind_ = BranchKind::none;
    std::optional<std::uint64_t> directTarget_;
    bool isIndirectBranch_ = false;
    std::optional<std::uint64_t> referencedAddress_;
    std::optional<std::string> targetOperandText_;
    std::optional<A64Decoded> decoded;

    std::uint64_t address() const override { return address_; }
    const Bytes& bytes() const override { return bytes_; }
    const std::string& text() const override { return text_; }
    const std::string& mnemonic() const override { return mnemonic_; }
    BranchKind branchKind() const override { return branchKind_; }
    std::optional<std::uint64_t> directTarget() const override { return directTarget_; }
    bool isIndirectBranch() const override { return isIndirectBranch_; }
    std::optional<std::uint64_t> referencedAddress() const override { return referencedAddress_; }
    std::optional<std::string> targetOperandText() const override { return targetOperandText_; }
    std::optional<std::uint64_t> segment() const override { return std::nullopt; }
    std::optional<std::uint64_t> segmentOffset() const override { return std::nullopt; }
};

} // namespace kx
