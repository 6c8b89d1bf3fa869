#pragma once

// The A64 instruction set as read from the embedded encoding table: forms, the decision tree
// over them, and word decoding with alias choice.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "isa/arm64/A64Form.h"
#include "isa/arm64/DecisionTree.h"

namespace kx {

struct A64Decoded {
    std::uint32_t word = 0;
    const A64Form* form = nullptr;
    const A64Form* alias = nullptr;
};

class A64InstructionSet {
public:
    struct Table {
        std::vector<std::unique_ptr<A64Form>> forms;
        std::vector<std::uint32_t> masks;
        std::vector<std::uint32_t> values;
        std::vector<std::uint8_t> weights;
        DecisionTree tree;
        // The tree's leaf entries with what a decode tests of each, side by side, so that the
        // scan of a leaf reads one run of memory rather than each form.
        struct Candidate {
            std::uint32_t mask = 0;
            std::uint32_t value = 0;
            std::int32_t form = 0;
            std::uint8_t weight = 0;
            bool checked = false; // the form's allocation has checks
        };
        std::vector<Candidate> candidates;

        static std::unique_ptr<Table> parse(std::string_view text);
        std::optional<A64Decoded> decode(std::uint32_t word) const;
        // The form a scan over every instruction form picks; the tree must agree with it.
        std::optional<std::int32_t> linearScan(std::uint32_t word) const;
    };

    static const Table& table();
    static std::optional<A64Decoded> decode(std::uint32_t word);
    static const A64Form* preferredAlias(const A64Form& form, std::uint32_t word);
};

} // namespace kx
