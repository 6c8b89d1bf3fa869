#pragma once

// A binary tree over instruction words, one word bit per inner node, whose leaves list the
// encodings that may match a word reaching them.

#include <cstdint>
#include <optional>
#include <vector>

namespace kx {

struct DecisionTree {
    struct Node {
        std::int8_t bit = -1;   // -1 for a leaf
        std::int32_t zero = 0;  // leaf: first entry in leaves
        std::int32_t one = 0;   // leaf: number of entries
    };
    std::vector<Node> nodes;
    std::vector<std::int32_t> leaves;

    // Builds the subtree over the given form indexes and answers its node index.
    std::int32_t build(const std::vector<std::int32_t>& indexes, std::uint32_t testedBits,
                       const std::vector<std::uint32_t>& masks, const std::vector<std::uint32_t>& values);
    static std::optional<int> splitBit(const std::vector<std::int32_t>& indexes, std::uint32_t testedBits,
                                       const std::vector<std::uint32_t>& masks,
                                       const std::vector<std::uint32_t>& values);
};

} // namespace kx
