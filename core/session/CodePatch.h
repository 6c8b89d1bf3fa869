#pragma once

#include "isa/DecodedInstruction.h"
#include "isa/CodeAssembler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// What a code patch needs of the analyzer of the executable on the disk.
struct CodePatchContext {
    // The analyzer's processor: 0, 1, 2 for x86 real, protected and long
    // mode, 3 for ARM64.
    int architecture = 2;
    // A name typed as an operand to the address the analyzer knows for it.
    std::function<std::optional<std::uint64_t>(const std::string&)> addressForName;
    // Whether something jumps to or refers to an address.
    std::function<bool(std::uint64_t)> hasLabel;
    // The file offset of an address, which is a byte offset of the source:
    // an executable is the root of its source.
    std::function<std::optional<std::uint64_t>(std::uint64_t)> fileOffset;
    // ARM64 patches need the ARM64 assembler, which comes with the ARM64
    // analyzer; until one is given, ARM64 code cannot be patched.
    std::function<std::unique_ptr<CodeAssembler>()> makeARM64Assembler;
};

// Patching one instruction: its assembler, the bytes a replacement may
// take (the instruction and the nops right after it that nothing refers
// to), and the replacement padded to that length.
class CodePatch {
public:
    // instructions: the shown code in address order.
    CodePatch(CodePatchContext context, std::vector<const DecodedInstruction*> instructions)
        : context_(std::move(context)), instructions_(std::move(instructions)) {}

    // Nothing for an unknown processor or ARM64 without its assembler.
    std::unique_ptr<CodeAssembler> assembler(const DecodedInstruction& instruction) const;
    std::int64_t capacity(const DecodedInstruction& instruction) const;
    // The source offset and the padded bytes; nothing when the address maps
    // to no file offset, the bytes are empty or longer than the capacity.
    struct Staged {
        std::uint64_t offset = 0;
        Bytes bytes;
    };
    std::optional<Staged> prepare(const DecodedInstruction& instruction, Bytes bytes) const;

private:
    CodePatchContext context_;
    std::vector<const DecodedInstruction*> instructions_;
};

} // namespace kx
