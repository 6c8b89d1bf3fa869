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
};

// Kinds are the architecture's shift field values; "msl" is 4.
struct A64AsmShift {
    std::string name;
    std::int64_t amount = 0;
    int kind = 0;
};

// Kinds are the architecture's 3-bit option values (uxtb 0 ... sxtx 7).
struct A64AsmExtend {
    int kind = 0;
    std::optional<std::int64_t> amount;
};

struct A64AsmCondition {
    int code = 0;
};

// An address the symbol resolver gave for a name.
struct A64AsmTarget {
    std::uint64_t address = 0;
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

struct A64AsmOperand {
    std::variant<A64AsmRegister, A64AsmImmediate, A64AsmShift, A64AsmExtend, A64AsmCondition, A64AsmTarget, A64AsmMemory>
        value;

    template <typename T> const T* as() const { return std::get_if<T>(&value); }
};

} // namespace kx
