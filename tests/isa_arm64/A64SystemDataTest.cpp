/*
 * Tests the lookup of system registers, system operations and PSTATE fields. Most checks query the
 * built-in tables, while one parses small hand-written tables to pin down which lines are kept.
 * Registers and operations are found by a packed numeric key, PSTATE fields by op1, op2 and a CRm
 * bit pattern.
 */
#include "isa/arm64/A64SystemData.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(A64SystemDataTest, NamesRegistersAndOperations) {
    EXPECT_EQ(A64SystemData::registerName(3, 3, 4, 2, 0), "NZCV");
    EXPECT_EQ(A64SystemData::registerName(2, 0, 0, 0, 2), "OSDTRRX_EL1");
    EXPECT_EQ(A64SystemData::registerName(3, 3, 13, 0, 2), "TPIDR_EL0");
    EXPECT_EQ(A64SystemData::registerName(3, 7, 15, 15, 7), std::nullopt);
    const auto& ops = A64SystemData::tables().operations;
    const auto dc = ops.find(A64SystemData::operationKey(3, 7, 10, 1));
    // The test must stop here when the key is absent, because the next lines dereference the
    // iterator.
    ASSERT_NE(dc, ops.end());
    EXPECT_EQ(dc->second.kind, "DC");
    EXPECT_EQ(dc->second.name, "CVAC");
    const auto at = ops.find(A64SystemData::operationKey(0, 7, 8, 0));
    ASSERT_NE(at, ops.end());
    EXPECT_EQ(at->second.name, "S1E1R");
}

TEST(A64SystemDataTest, ParsesLinesAndSkipsMalformedOnes) {
    const auto t = A64SystemData::Tables::parse(
        "3 3 4 2 0\tNZCV\n3 3 4 2\tSHORT\n3 x 4 2 0 1\tODD\n3 3 4 2 1\tA\tB\n2 0 0 0 2\tFIRST\n2 0 0 0 2\tSECOND\n"
        "2 3 0 5 0\tRX\tread\n2 3 0 5 0\tTX\twrite\n3 0 0 7 4\tID\tread",
        "TLBI 0 8 7 0\tVMALLE1\nTLBIP 0 8 7 0\tPAIR\nMRRS 0 7 4 0\tPAR_EL1\nMSRRregister 0 7 4 0\tPAR_EL1\nAT 0 7 8\tBAD",
        "0 5 xxxx\tSPSel\n3 3 010x\tSVCRZA\n1 0 001x\tPM\n3 x 010x\tBAD");
    // NZCV, ODD, SECOND, RX and ID remain. SHORT has only four numbers, and FIRST has the same key
    // as SECOND, where the later line wins.
    EXPECT_EQ(t.registers.size(), 5u);
    EXPECT_EQ(t.registers.at(A64SystemData::registerKey(3, 4, 2, 0, 1)), "ODD");   // "x" is dropped first
    EXPECT_EQ(t.registers.at(A64SystemData::registerKey(2, 0, 0, 0, 2)), "SECOND");
    EXPECT_EQ(t.registers.at(A64SystemData::registerKey(3, 3, 4, 2, 0)), "NZCV");
    // A name limited to one direction: MRS reads RX, MSR writes TX; nothing writes ID.
    EXPECT_EQ(t.registers.at(A64SystemData::registerKey(2, 3, 0, 5, 0)), "RX");
    EXPECT_EQ(t.writtenRegisters.at(A64SystemData::registerKey(2, 3, 0, 5, 0)), "TX");
    EXPECT_EQ(t.registers.at(A64SystemData::registerKey(3, 0, 0, 7, 4)), "ID");
    EXPECT_FALSE(t.writtenRegisters.count(A64SystemData::registerKey(3, 0, 0, 7, 4)));
    // These are NZCV, ODD, SECOND and TX: a line without a direction fills both maps, a read or
    // write line just one.
    EXPECT_EQ(t.writtenRegisters.size(), 4u);
    ASSERT_EQ(t.operations.size(), 2u);
    EXPECT_EQ(t.operations.at(A64SystemData::operationKey(0, 8, 7, 0)).name, "VMALLE1");
    EXPECT_EQ(t.operations.at(A64SystemData::operationKey(0, 7, 4, 0)).kind, "MSRRregister");
    EXPECT_EQ(t.pstate.size(), 3u);
}

TEST(A64SystemDataTest, MatchesPstateFieldsByCrmPattern) {
    struct Case {
        std::uint32_t op1, op2, crm;
        const char* name;
        std::uint32_t freeBits;
    };
    // freeBits masks the x positions of the pattern: CRm 5 is 0101, which fits 010x and leaves
    // mask 1. ALLINT and PM share op1 1 and op2 0, so CRm decides: 1 gives ALLINT, 2 gives PM, 4
    // gives nothing.
    const Case cases[] = {
        {3, 3, 5, "SVCRZA", 1}, {0, 5, 1, "SPSel", 1}, {0, 5, 2, nullptr, 0}, {3, 6, 10, "DAIFSet", 15},
        {1, 0, 2, "PM", 1},     {1, 0, 4, nullptr, 0}, {1, 0, 1, "ALLINT", 1}, {3, 3, 7, "SVCRSMZA", 1},
        {3, 4, 0, "TCO", 1},
    };
    for (const Case& c : cases) {
        const auto field = A64SystemData::pstateField(c.op1, c.op2, c.crm);
        if (!c.name) {
            EXPECT_FALSE(field) << c.op1 << " " << c.op2 << " " << c.crm;
            continue;
        }
        ASSERT_TRUE(field) << c.name;
        EXPECT_EQ(field->name, c.name);
        EXPECT_EQ(field->freeBits, c.freeBits) << c.name;
    }
}

} // namespace
} // namespace kx
