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
    // For every value of the word's top rootBits bits, the node the walk from the root reaches
    // by testing those bits alone: a decode starts there, skipping the first levels, whose
    // dependent loads and unpredictable branches cost most of a walk.
    static constexpr int rootBits = 12;
    std::vector<std::int32_t> root;

    // Fills root once the tree is built.
    void indexRoot();
    const Node& start(std::uint32_t word) const {
        return nodes[static_cast<std::size_t>(root[word >> (32 - rootBits)])];
    }
    // The child an inner node leads the word to, picked without a branch: the word's bits are
    // as good as random to a predictor.
    static std::int32_t next(const Node& node, std::uint32_t word) {
        const std::int32_t taken = -static_cast<std::int32_t>(word >> node.bit & 1);
        return node.zero + ((node.one - node.zero) & taken);
    }

    // Builds the subtree over the given form indexes and answers its node index.
    std::int32_t build(const std::vector<std::int32_t>& indexes, std::uint32_t testedBits,
                       const std::vector<std::uint32_t>& masks, const std::vector<std::uint32_t>& values);
    static std::optional<int> splitBit(const std::vector<std::int32_t>& indexes, std::uint32_t testedBits,
                                       const std::vector<std::uint32_t>& masks,
                                       const std::vector<std::uint32_t>& values);
};

} // namespace kx
