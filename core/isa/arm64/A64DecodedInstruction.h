#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "isa/DecodedInstruction.h"
#include "isa/arm64/A64InstructionSet.h"

namespace kx {

// One entry of an ARM64 listing: a word, an undecodable word (".inst") or a short tail
// (".byte"). A plain value; the text is rendered on request unless decoding already did.
class A64DecodedInstruction final : public DecodedInstruction {
public:
    enum class Kind : std::uint8_t { instruction, undecodable, tail };

    struct Fields {
        std::uint64_t address = 0;
        std::array<std::uint8_t, 4> bytes{};
        std::uint8_t length = 0;
        Kind kind = Kind::tail;
        BranchKind branchKind = BranchKind::none;
        bool isIndirectBranch = false;
        // A branch's target, or the address another instruction refers to.
        std::optional<std::uint64_t> target;
        std::optional<A64Decoded> decoded;
        std::string_view mnemonic; // static storage: the form's or an interned one
        // The text, kept when decoding had to render it anyway to know that the word renders
        // and it fits; otherwise it is rendered again when asked for. Only the first
        // renderedLength characters are ever read, so the rest is left unset: clearing it
        // costs a listing more than writing the text.
        std::array<char, 64> renderedText;
        std::uint8_t renderedLength = 0;
    };

    A64DecodedInstruction() = default;
    explicit A64DecodedInstruction(const Fields& fields) : f_(fields) {}

    std::uint64_t address() const override { return f_.address; }
    ByteView bytes() const override { return ByteView(f_.bytes.data(), f_.length); }
    std::string text() const override;
    // Appends the text to a line the caller keeps.
    void appendText(std::string& out) const;
    std::string_view mnemonic() const override { return f_.mnemonic; }
    BranchKind branchKind() const override { return f_.branchKind; }
    std::optional<std::uint64_t> directTarget() const override {
        return f_.branchKind == BranchKind::none ? std::nullopt : f_.target;
    }
    bool isIndirectBranch() const override { return f_.isIndirectBranch; }
    std::optional<std::uint64_t> referencedAddress() const override {
        return f_.branchKind == BranchKind::none ? f_.target : std::nullopt;
    }
    std::optional<std::string> targetOperandText() const override;
    std::optional<std::uint64_t> segment() const override { return std::nullopt; }
    std::optional<std::uint64_t> segmentOffset() const override { return std::nullopt; }

    Kind kind() const { return f_.kind; }
    const std::optional<A64Decoded>& decoded() const { return f_.decoded; }
    const Fields& fields() const { return f_; }

private:
    friend class A64Disassembler; // fills an entry in place rather than copying its fields in
    Fields f_;
};

} // namespace kx
