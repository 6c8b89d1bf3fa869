/*
 * Builds a binary tree that narrows an instruction word down to the forms whose mask and value may
 * match it. Each build call asks splitBit for the most useful untested bit and recurses into both
 * halves, storing nodes and leaf entries in flat vectors linked by index. The outermost build call
 * must come first on an empty tree, because walks begin at node 0, and indexRoot must follow it.
 */
#include "isa/arm64/DecisionTree.h"

namespace kx {

namespace {

// Below this many candidates a leaf is scanned linearly.
constexpr std::size_t minimumSplit = 4;

} // namespace

std::optional<int> DecisionTree::splitBit(const std::vector<std::int32_t>& indexes, std::uint32_t testedBits,
                                          const std::vector<std::uint32_t>& masks,
                                          const std::vector<std::uint32_t>& values) {
    std::optional<int> best;
    // A bit's score is the size of its larger half, with forms that leave the bit open counted in
    // both. Of 8 forms with 3 ones, 3 zeros and 2 open, the score is 5. Starting at the full count
    // rejects bits that would not shrink both halves; ties go to the lowest bit.
    std::size_t bestScore = indexes.size();
    for (int bit = 0; bit < 32; ++bit) {
        const std::uint32_t b = 1u << bit;
        if (testedBits & b) continue;
        std::size_t zero = 0, one = 0;
        for (std::int32_t i : indexes) {
            const auto index = static_cast<std::size_t>(i);
            if (!(masks[index] & b)) {
                ++zero;
                ++one;
            } else if (values[index] & b) {
                ++one;
            } else {
                ++zero;
            }
        }
        const std::size_t score = std::max(zero, one);
        if (score < bestScore) {
            bestScore = score;
            best = bit;
        }
    }
    return best;
}

std::int32_t DecisionTree::build(const std::vector<std::int32_t>& indexes, std::uint32_t testedBits,
                                 const std::vector<std::uint32_t>& masks, const std::vector<std::uint32_t>& values) {
    // The slot is reserved before the children are built, and is reached by index later because
    // the recursion can reallocate nodes.
    const auto self = static_cast<std::int32_t>(nodes.size());
    nodes.push_back(Node{});
    const std::optional<int> bit =
        indexes.size() >= minimumSplit ? splitBit(indexes, testedBits, masks, values) : std::nullopt;
    if (!bit) {
        nodes[static_cast<std::size_t>(self)] =
            Node{-1, static_cast<std::int32_t>(leaves.size()), static_cast<std::int32_t>(indexes.size())};
        leaves.insert(leaves.end(), indexes.begin(), indexes.end());
        return self;
    }
    const std::uint32_t b = 1u << *bit;
    std::vector<std::int32_t> zeroList, oneList;
    for (std::int32_t i : indexes) {
        const auto index = static_cast<std::size_t>(i);
        if (!(masks[index] & b)) {
            // Either value of the bit can still match this form, so both subtrees must list it.
            zeroList.push_back(i);
            oneList.push_back(i);
        } else if (values[index] & b) {
            oneList.push_back(i);
        } else {
            zeroList.push_back(i);
        }
    }
    // Every split tests a new bit, so the depth stays below 33.
    const std::int32_t zero = build(zeroList, testedBits | b, masks, values);
    const std::int32_t one = build(oneList, testedBits | b, masks, values);
    nodes[static_cast<std::size_t>(self)] = Node{static_cast<std::int8_t>(*bit), zero, one};
    return self;
}

void DecisionTree::indexRoot() {
    root.assign(std::size_t{1} << rootBits, 0);
    if (nodes.empty()) return;
    for (std::uint32_t top = 0; top < root.size(); ++top) {
        const std::uint32_t word = top << (32 - rootBits);
        std::int32_t index = 0;
        // Only the top 12 bits of word are filled in, so the walk stops at the first node that
        // tests a bit below 20, or at a leaf, whose bit is -1.
        for (const Node* node = &nodes[0]; node->bit >= 32 - rootBits; node = &nodes[static_cast<std::size_t>(index)])
            index = (word >> node->bit & 1) ? node->one : node->zero;
        root[top] = index;
    }
}

} // namespace kx
