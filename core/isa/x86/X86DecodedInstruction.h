#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Bytes.h"
#include "isa/BranchKind.h"
#include "isa/DecodedInstruction.h"
#include "isa/x86/X86Operand.h"

namespace kx {

// One decoded x86 instruction (or a one-byte data entry of a listing). A plain
// record of fixed size that the caller owns and the decoder fills without
// allocating; the text is made on request.
class X86DecodedInstruction final : public DecodedInstruction {
public:
    static constexpr std::size_t maxLength = 15;

    struct Fields {
        std::uint64_t id = 0;
        std::uint64_t address = 0;
        std::array<std::uint8_t, maxLength> bytes{};
        std::uint8_t length = 0;
        std::string_view mnemonic; // static storage: the opcode tables' names
        // The name the text shows when it differs: the operand-size form
        // (pushw) of an instruction whose mnemonic stays the plain one (push).
        std::string_view shownMnemonic;
        std::array<X86Operand, 3> operands{};
        BranchKind branchKind = BranchKind::none;
        std::optional<std::uint64_t> directTarget;
        bool isIndirectBranch = false;
        std::optional<X86MemoryOperand> memoryReference;
        std::int8_t targetOperand = -1; // the operand that gives the target operand text
        std::optional<std::uint64_t> segment;
        std::optional<std::uint64_t> targetSegment;
        // What the text needs beyond the operands.
        bool lock = false;
        std::uint8_t repPrefix = 0; // 0 none, 1 repnz, 2 repz
        bool hasRex = false;
        std::uint8_t addressSizeBytes = 4;
        // A 67 was seen, and the segment override in effect (-1 none): the text
        // shows them where they move an implicit operand (movsb, loop).
        bool addressPrefix = false;
        std::int8_t segmentPrefix = -1;
        bool isData = false; // "db" entry of a listing
        bool undefinedResult = false; // the processor leaves the result undefined (bswap ax)

        friend bool operator==(const Fields&, const Fields&) = default;
    };

    X86DecodedInstruction() = default;
    explicit X86DecodedInstruction(const Fields& fields) : f_(fields) {}

    // The one-byte "db" entry of a listing for a byte that does not decode.
    static X86DecodedInstruction dataEntry(std::uint64_t id, std::uint64_t address, std::uint8_t byte,
                                           std::optional<std::uint64_t> segment);

    std::uint64_t id() const { return f_.id; }
    std::uint64_t address() const override { return f_.address; }
    ByteView bytes() const override { return ByteView(f_.bytes.data(), f_.length); }
    std::string text() const override;
    // Appends the text to out, for callers that reuse one buffer.
    void appendText(std::string& out) const;
    std::string_view mnemonic() const override { return f_.mnemonic; }
    // The mnemonic as the text shows it.
    std::string_view shownMnemonic() const { return f_.shownMnemonic.empty() ? f_.mnemonic : f_.shownMnemonic; }
    // Always three entries; absent operands are none. A data entry has none at all.
    const std::array<X86Operand, 3>& operands() const { return f_.operands; }
    BranchKind branchKind() const override { return f_.branchKind; }
    std::optional<std::uint64_t> directTarget() const override { return f_.directTarget; }
    bool isIndirectBranch() const override { return f_.isIndirectBranch; }
    const std::optional<X86MemoryOperand>& memoryReference() const { return f_.memoryReference; }
    std::optional<std::uint64_t> referencedAddress() const override {
        return f_.memoryReference ? f_.memoryReference->resolvedAddress : std::nullopt;
    }
    std::optional<std::string> targetOperandText() const override;
    std::optional<std::uint64_t> segment() const override { return f_.segment; }
    std::optional<std::uint64_t> segmentOffset() const override {
        if (!f_.segment) return std::nullopt;
        return (f_.address - *f_.segment * 16) % 65536;
    }
    std::optional<std::uint64_t> targetSegment() const { return f_.targetSegment; }
    std::size_t length() const { return f_.length; }

    const Fields& fields() const { return f_; }
    Fields& mutableFields() { return f_; }

    friend bool operator==(const X86DecodedInstruction& a, const X86DecodedInstruction& b) { return a.f_ == b.f_; }

private:
    Fields f_;
};

} // namespace kx
