#pragma once

// Operands of a typed A64 line, as the assembler's parser reads them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kx {

// One general register as typed; number 31 is the stack pointer or the zero register.
struct A64AsmRegister {
    int number = 0;
    bool is64 = false;
    bool isSP = false;
    bool isZR = false;

    friend bool operator==(const A64AsmRegister&, const A64AsmRegister&) = default;
};

struct A64AsmImmediate {
    std::int64_t value = 0;
    bool hasHash = false; // branch-like operands take only numbers without "#" as addresses

    friend bool operator==(const A64AsmImmediate&, const A64AsmImmediate&) = default;
};

// Kinds are the architecture's shift field values; "msl" is 4.
struct A64AsmShift {
    std::string name;
    std::int64_t amount = 0;
    int kind = 0;

    friend bool operator==(const A64AsmShift&, const A64AsmShift&) = default;
};

// Kinds are the architecture's 3-bit option values (uxtb 0 ... sxtx 7).
struct A64AsmExtend {
    int kind = 0;
    std::optional<std::int64_t> amount;

    friend bool operator==(const A64AsmExtend&, const A64AsmExtend&) = default;
};

struct A64AsmCondition {
    int code = 0;

    friend bool operator==(const A64AsmCondition&, const A64AsmCondition&) = default;
};

// An address the symbol resolver gave for a name.
struct A64AsmTarget {
    std::uint64_t address = 0;

    friend bool operator==(const A64AsmTarget&, const A64AsmTarget&) = default;
};

struct A64AsmOperand;

// A bracketed address: "[base{, #imm}]", "[base, index{, modifier}]", with a trailing "!".
struct A64AsmMemory {
    A64AsmRegister base;
    std::int64_t immediate = 0;
    std::optional<A64AsmRegister> index;
    std::shared_ptr<const A64AsmOperand> modifier;
    bool writeback = false;
    bool hasOffset = false;
};

bool operator==(const A64AsmMemory& a, const A64AsmMemory& b);

struct A64AsmOperand {
    std::variant<A64AsmRegister, A64AsmImmediate, A64AsmShift, A64AsmExtend, A64AsmCondition, A64AsmTarget, A64AsmMemory>
        value;

    template <typename T> const T* as() const { return std::get_if<T>(&value); }

    friend bool operator==(const A64AsmOperand&, const A64AsmOperand&) = default;
};

inline bool operator==(const A64AsmMemory& a, const A64AsmMemory& b) {
    const bool sameModifier = a.modifier && b.modifier ? *a.modifier == *b.modifier : !a.modifier && !b.modifier;
    return a.base == b.base && a.immediate == b.immediate && a.index == b.index && sameModifier &&
           a.writeback == b.writeback && a.hasOffset == b.hasOffset;
}

} // namespace kx
