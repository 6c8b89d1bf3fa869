/*
 * Represents one instruction operand as a plain value. X86Operand wraps a variant with one small
 * struct per operand case, and X86MemoryOperand carries the parts of a memory reference inside the
 * Mem case. A consumer tests for a case with as<T>(), which also gives access to its fields.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace kx {

struct X86MemoryOperand {
    // Optional because 0 is itself a register number (rAX), so it cannot stand for "no base"; the
    // same holds for index.
    std::optional<int> base;
    std::optional<int> index;
    int scale = 1;
    bool hasDisp = false;
    std::int64_t disp = 0;
    bool isRipRelative = false;
    std::optional<int> segmentOverride;
    int sizeBytes = 0;
    bool isFloatPtr = false;
    bool isFarPointer = false; // holds the target of a far call or jump
    std::optional<std::uint64_t> resolvedAddress;

    // Compares field by field, not by the address reached: hasDisp true with disp 0 differs from
    // hasDisp false.
    friend bool operator==(const X86MemoryOperand&, const X86MemoryOperand&) = default;
};

struct X86Operand {
    // The register cases, Reg to Stx, keep the order of X86RegisterClass. Separate types keep
    // equal numbers apart: Crx{0} never equals Drx{0}.
    struct Reg { int number = 0; int sizeBytes = 0; friend bool operator==(const Reg&, const Reg&) = default; };
    struct Seg { int number = 0; friend bool operator==(const Seg&, const Seg&) = default; };
    struct Crx { int number = 0; friend bool operator==(const Crx&, const Crx&) = default; };
    struct Drx { int number = 0; friend bool operator==(const Drx&, const Drx&) = default; };
    struct Trx { int number = 0; friend bool operator==(const Trx&, const Trx&) = default; };
    struct Mmx { int number = 0; int sizeBytes = 0; friend bool operator==(const Mmx&, const Mmx&) = default; };
    struct Xmm { int number = 0; int sizeBytes = 0; friend bool operator==(const Xmm&, const Xmm&) = default; };
    struct Stx { int number = 0; friend bool operator==(const Stx&, const Stx&) = default; };
    struct Imm { std::int64_t value = 0; int sizeBytes = 0; friend bool operator==(const Imm&, const Imm&) = default; };
    struct IntLiteral { std::uint64_t value = 0; int sizeBytes = 0; friend bool operator==(const IntLiteral&, const IntLiteral&) = default; };
    struct Mem { X86MemoryOperand operand; friend bool operator==(const Mem&, const Mem&) = default; };
    struct FarPtr { std::uint64_t seg = 0; std::uint64_t offset = 0; friend bool operator==(const FarPtr&, const FarPtr&) = default; };
    struct BranchTarget { std::uint64_t target = 0; friend bool operator==(const BranchTarget&, const BranchTarget&) = default; };
    struct None { friend bool operator==(const None&, const None&) = default; };

    using Value = std::variant<Reg, Seg, Crx, Drx, Trx, Mmx, Xmm, Stx, Imm, IntLiteral, Mem, FarPtr, BranchTarget, None>;
    // Set explicitly, since a default-built variant would hold its first alternative, Reg number
    // 0.
    Value value = None{};

    X86Operand() = default;
    // Not explicit, so a case converts to an operand by itself, as in returning Imm{5, 1}.
    template <typename T>
        requires std::is_constructible_v<Value, T>
    X86Operand(T v) : value(std::move(v)) {}

    bool isNone() const { return std::holds_alternative<None>(value); }
    // Null when another case is held; the pointer refers into this operand, so assigning a
    // different case invalidates it.
    template <typename T> const T* as() const { return std::get_if<T>(&value); }

    friend bool operator==(const X86Operand&, const X86Operand&) = default;
};

} // namespace kx
