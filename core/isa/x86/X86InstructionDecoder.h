#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "foundation/Bytes.h"
#include "isa/x86/X86AddressMode.h"
#include "isa/x86/X86DecodedInstruction.h"

namespace kx {

struct X86RawInsn;
struct X86OperandSlot;

enum class RepPrefix { none, repnz, repz };
enum class X86OpSize { opsize16, opsize32, opsize64 };
enum class X86AddrSize { addrsize16, addrsize32, addrsize64 };

// Decodes one instruction; create, decode once, drop. Decoding allocates
// nothing: it fills a record that the caller owns, and the text is made only
// when the caller asks the record for it.
class X86InstructionDecoder {
public:
    // Inline: made once per instruction, it costs a call as much as its work.
    X86InstructionDecoder(ByteView bytes, std::size_t start, std::uint64_t address, X86AddressMode mode,
                          std::optional<std::uint64_t> codeSegment = std::nullopt)
        : bytes_(bytes), start_(start), address_(address), mode_(mode), codeSegment_(codeSegment), pos_(start),
          end_(start < bytes.size() ? start + std::min(maxLength, bytes.size() - start) : start),
          eopsize_(mode == X86AddressMode::real16 ? X86OpSize::opsize16 : X86OpSize::opsize32),
          eaddrsize_(mode == X86AddressMode::real16        ? X86AddrSize::addrsize16
                     : mode == X86AddressMode::protected32 ? X86AddrSize::addrsize32
                                                           : X86AddrSize::addrsize64) {}

    // False when the bytes do not decode; out is then unspecified.
    bool decode(X86DecodedInstruction& out, std::uint64_t id = 0);
    std::optional<X86DecodedInstruction> decode(std::uint64_t id = 0);

private:
    static constexpr std::size_t maxLength = X86DecodedInstruction::maxLength;
    static constexpr std::uint8_t waitOpcode = 0x9B;
    bool decodeWaitingForm(X86DecodedInstruction& out, std::uint64_t id);

    std::uint8_t readByte();
    std::uint64_t readLE(int count);
    std::uint8_t modrm();
    std::uint8_t sib();
    int sizeOfLetter(char letter) const;
    int immediateWidth(char letter) const;
    void decodeOperand(const X86OperandSlot& slot, int position, X86Operand& out);
    void memoryFromModRM(char sizeLetter, int position, X86Operand& out);
    std::uint64_t readImmediate(int width, bool signExtendAll);
    std::int64_t cutToSize(std::int64_t value, int size) const;
    int opsizeBytes() const;
    int addrsizeBytes() const;

    ByteView bytes_;
    std::size_t start_;
    std::uint64_t address_;
    X86AddressMode mode_;
    std::optional<std::uint64_t> codeSegment_;

    std::size_t pos_;
    std::size_t end_; // one past the last byte an instruction may take
    std::optional<std::uint8_t> modrmCache_;
    std::optional<std::uint8_t> sibCache_;
    bool invalid_ = false;
    bool mergesWait_ = true;
    bool opsizePrefix_ = false;
    bool lockPrefix_ = false;
    bool addressPrefix_ = false;
    std::uint8_t referringOperands_ = 0; // bit per operand holding memory, a far pointer or a branch target
    RepPrefix repPrefix_ = RepPrefix::none;
    std::optional<int> segOverride_;
    std::uint8_t rex_ = 0;
    X86OpSize eopsize_;
    X86AddrSize eaddrsize_;
    bool fixdisp_ = false;
    std::uint8_t ripFixupOperands_ = 0; // bit per operand position
    const std::uint8_t* sizes_ = nullptr; // operand sizes by size letter, once the operand size is known
};

} // namespace kx
