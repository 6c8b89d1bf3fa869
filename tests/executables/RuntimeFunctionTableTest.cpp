#include "executables/RuntimeFunctionTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

namespace {

using kx::RuntimeFunction;
using kx::RuntimeFunctionTable;

RuntimeFunctionTable tableOf(const std::vector<RuntimeFunction>& functions) {
    RuntimeFunctionTable::Builder builder;
    builder.reserve(functions.size());
    for (const auto& f : functions) builder.add(f);
    return std::move(builder).finish();
}

// What the compact table must answer: the plain table, stably sorted, searched directly.
std::optional<RuntimeFunction> plainContaining(const std::vector<RuntimeFunction>& sorted, std::uint32_t rva) {
    auto it = std::upper_bound(sorted.begin(), sorted.end(), rva,
                               [](std::uint32_t value, const RuntimeFunction& f) { return value < f.begin; });
    if (it == sorted.begin()) return std::nullopt;
    --it;
    if (rva < it->end) return *it;
    return std::nullopt;
}

void expectSameAsPlain(std::vector<RuntimeFunction> functions) {
    const RuntimeFunctionTable table = tableOf(functions);
    std::stable_sort(functions.begin(), functions.end(),
                     [](const RuntimeFunction& a, const RuntimeFunction& b) { return a.begin < b.begin; });
    ASSERT_EQ(table.size(), functions.size());
    EXPECT_EQ(std::vector<RuntimeFunction>(table.begin(), table.end()), functions);
    for (std::size_t i = 0; i < functions.size(); ++i) ASSERT_EQ(table[i], functions[i]) << i;
    // Every edge of every function, and the positions just outside.
    for (const auto& f : functions)
        for (const std::uint32_t rva : {f.begin - 1, f.begin, f.end - 1, f.end})
            ASSERT_EQ(table.containing(rva), plainContaining(functions, rva)) << rva;
}

TEST(RuntimeFunctionTable, AnswersAsThePlainSortedTable) {
    // Sorted, gapless, block-spanning.
    std::vector<RuntimeFunction> sorted;
    for (std::uint32_t i = 0; i < 3 * RuntimeFunctionTable::blockSize + 5; ++i)
        sorted.push_back({0x1000 + 16 * i, 0x1008 + 16 * i});
    expectSameAsPlain(sorted);

    // Numbers that take every encoded length, up to the top of the address space.
    expectSameAsPlain({{1, 2}, {0x80, 0x4080}, {0x200000, 0x10200000}, {0x7FFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFE, 0xFFFFFFFF}});

    // Out of order, with equal begins and overlaps: sorted stably by begin.
    std::mt19937 random(7);
    std::vector<RuntimeFunction> shuffled;
    for (int i = 0; i < 500; ++i) {
        const std::uint32_t begin = 0x1000 + 8 * static_cast<std::uint32_t>(random() % 200);
        shuffled.push_back({begin, begin + 1 + static_cast<std::uint32_t>(random() % 64)});
    }
    expectSameAsPlain(shuffled);

    // Equal begins across a block boundary keep their order.
    std::vector<RuntimeFunction> equal(RuntimeFunctionTable::blockSize + 3, RuntimeFunction{0x2000, 0x2010});
    equal.back() = {0x2000, 0x2400};
    expectSameAsPlain(equal);
}

TEST(RuntimeFunctionTable, EmptyTable) {
    const RuntimeFunctionTable table = tableOf({});
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.begin(), table.end());
    EXPECT_FALSE(table.containing(0x1000));
}

} // namespace
