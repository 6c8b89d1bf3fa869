/*
 * Checks the lookup tables that tie instruction names to forms, one index per address mode.
 * Lookups run both ways: by scanning the forms for an opcode, and by asking for a name and
 * following its references back into the form list. A reference also carries the operand or
 * address size at which the form has that name.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "isa/x86/X86FormIndex.h"
#include "X86TestSupport.h"

using namespace kx;
using namespace kx::test;

namespace {

// Matches one-byte opcodes exactly; an empty name accepts whatever form sits at that opcode.
bool hasFormAt(const X86FormIndex& index, std::uint8_t opcode, const std::string& name = {}) {
    for (const auto& f : index.forms)
        if (f.opcode == Bytes{opcode} && (name.empty() || f.name == name)) return true;
    return false;
}

std::vector<std::pair<std::string, int>> namesWithSizes(const X86FormIndex& index, const std::string& canonical) {
    std::vector<std::pair<std::string, int>> out;
    if (const auto* refs = index.referencesFor(canonical))
        for (const auto& r : *refs) out.emplace_back(index.forms[r.form].name, r.opsize);
    return out;
}

} // namespace

TEST(X86FormIndex, modesDifferWhereTheMapsDo) {
    const auto& l64 = x86FormIndex(L64);
    for (std::uint8_t op : {0x06, 0x07, 0x60, 0x61, 0x9A, 0xC4, 0xC5, 0xEA}) EXPECT_FALSE(hasFormAt(l64, op)) << int(op);
    EXPECT_TRUE(hasFormAt(l64, 0x63, "movsxd"));
    for (auto mode : {R16, P32}) {
        EXPECT_TRUE(hasFormAt(x86FormIndex(mode), 0xC4, "les"));
        EXPECT_TRUE(hasFormAt(x86FormIndex(mode), 0x63, "arpl"));
    }
    EXPECT_TRUE(l64.referencesFor("pushfq"));
    EXPECT_FALSE(x86FormIndex(P32).referencesFor("pushfq"));
}

TEST(X86FormIndex, namesAndSizes) {
    const auto& l64 = x86FormIndex(L64);
    // sal names the same operation as shl, and only shl is indexed. Its forms are the shift
    // group's opcodes with 4 in the ModRM reg field.
    EXPECT_FALSE(l64.referencesFor("sal"));
    for (const auto& r : *l64.referencesFor("shl")) {
        const auto& f = l64.forms[r.form];
        EXPECT_TRUE(f.opcode == Bytes{0xC0} || f.opcode == Bytes{0xC1} || (f.opcode[0] >= 0xD0 && f.opcode[0] <= 0xD3));
        EXPECT_EQ(f.modrmReg, 4);
    }
    // push r: size letter v makes the form size-dependent despite its 64-bit default.
    std::vector<int> pushSizes;
    for (const auto& r : *l64.referencesFor("push"))
        if (l64.forms[r.form].opcode == Bytes{0x50}) pushSizes.push_back(r.opsize);
    EXPECT_EQ(pushSizes, (std::vector<int>{4, 2, 8}));

    // The ? name lists its alternatives by operand size, so one form is found as cbw at size 2 and
    // as cdqe at size 8.
    EXPECT_EQ(namesWithSizes(l64, "cbw"), (std::vector<std::pair<std::string, int>>{{"?cbw|cwde|cdqe", 2}}));
    EXPECT_EQ(namesWithSizes(l64, "cdqe"), (std::vector<std::pair<std::string, int>>{{"?cbw|cwde|cdqe", 8}}));
    EXPECT_EQ(namesWithSizes(l64, "pextrq").size(), 1u);
    EXPECT_EQ(namesWithSizes(l64, "pextrd").size(), 2u);
    const auto& p32 = x86FormIndex(P32);
    // Here the address size, not the operand size, picks the name: 4 bytes for jecxz, 2 for jcxz.
    const auto* jecxz = p32.referencesFor("jecxz");
    ASSERT_TRUE(jecxz);
    EXPECT_EQ(jecxz->front().addrsize, 4);
    EXPECT_EQ(p32.referencesFor("jcxz")->front().addrsize, 2);
    const auto* cmpxchg8b = p32.referencesFor("cmpxchg8b");
    ASSERT_TRUE(cmpxchg8b);
    EXPECT_NE(cmpxchg8b->front().opsize, 2) << "the plain encoding comes first";

    const auto& names = p32.allNames;
    // The order is checked first because the binary searches below depend on it. je is absent
    // since the condition is listed under one name, jz.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "jz"));
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "jc"));
    EXPECT_FALSE(std::binary_search(names.begin(), names.end(), "je"));
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "ud1"));
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "prefetcht2"));
    EXPECT_TRUE(p32.referencesFor("jz") == p32.referencesFor("jz"));
    EXPECT_FALSE(p32.referencesFor("je"));
}
