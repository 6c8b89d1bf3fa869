#pragma once

// Architecture-neutral view of one decoded machine instruction. Bytes and
// mnemonic are views into the instruction (or static tables); the text is
// made on each request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Bytes.h"
#include "isa/BranchKind.h"

namespace kx {

class DecodedInstruction {
public:
    virtual ~DecodedInstruction() = default;

    virtual std::uint64_t address() const = 0;
    virtual ByteView bytes() const = 0;
    virtual std::string text() const = 0;
    virtual std::string_view mnemonic() const = 0;
    virtual BranchKind branchKind() const = 0;
    virtual std::optional<std::uint64_t> directTarget() const = 0;
    virtual bool isIndirectBranch() const = 0;
    virtual std::optional<std::uint64_t> referencedAddress() const = 0;
    virtual std::optional<std::string> targetOperandText() const = 0;
    // Real-mode code segment (paragraph number); nothing in flat code.
    virtual std::optional<std::uint64_t> segment() const = 0;
    virtual std::optional<std::uint64_t> segmentOffset() const = 0;

protected:
    DecodedInstruction() = default;
    DecodedInstruction(const DecodedInstruction&) = default;
    DecodedInstruction& operator=(const DecodedInstruction&) = default;
    friend bool operator==(const DecodedInstruction&, const DecodedInstruction&) { return true; }
};

// "8B 45 F8": upper-case pairs joined by single spaces.
inline std::string hexBytesText(ByteView bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) text.push_back(' ');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

inline std::string hexBytesText(const DecodedInstruction& instruction) { return hexBytesText(instruction.bytes()); }

} // namespace kx
