/*
 * Runs the 16-bit, 32-bit and 64-bit x86 disassemblers over whole buffers and checks the listings
 * they return. A shared helper walks a listing in order and checks that its entries, data bytes
 * included, join up into the input again. Other tests pin the split between instructions and data,
 * the segment view of real-mode addresses, and addresses read through the base-class interface.
 */
#include <gtest/gtest.h>

#include "isa/x86/Long64Disassembler.h"
#include "isa/x86/Protected32Disassembler.h"
#include "isa/x86/RealMode16Disassembler.h"
#include "X86TestSupport.h"

using namespace kx;
using namespace kx::test;

static_assert(Disassembler<RealMode16Disassembler>);
static_assert(Disassembler<Protected32Disassembler>);
static_assert(Disassembler<Long64Disassembler>);

namespace {

// Keeps a running address that grows by each entry's length and collects the bytes as it goes. A
// gap or an overlap shows up as a wrong address, a lost or repeated byte as a wrong joined buffer.
// Ids must count from 0, and the listing's own per-index accessors must agree with the decoded
// records.
void expectCoversBuffer(const X86Listing& listing, const Bytes& bytes, std::uint64_t base) {
    Bytes joined;
    std::uint64_t expectedAddress = base;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const X86DecodedInstruction insn = listing[i];
        EXPECT_EQ(insn.id(), i);
        EXPECT_EQ(insn.address(), expectedAddress);
        EXPECT_EQ(listing.address(i), expectedAddress);
        EXPECT_EQ(listing.branchKind(i), insn.branchKind());
        EXPECT_EQ(toBytes(listing.bytes(i)), toBytes(insn.bytes()));
        expectedAddress += insn.length();
        joined.insert(joined.end(), insn.bytes().begin(), insn.bytes().end());
    }
    EXPECT_EQ(joined, bytes);
}

} // namespace

TEST(X86Disassembler, addressDigits) {
    EXPECT_EQ(RealMode16Disassembler().addressDigits(), 4);
    EXPECT_EQ(Protected32Disassembler().addressDigits(), 8);
    EXPECT_EQ(Long64Disassembler().addressDigits(), 16);
}

TEST(X86Disassembler, undecodableBytesBecomeDataEntries) {
    // 0F only introduces a longer opcode, so as the last byte it cannot decode and must become a
    // db entry at 0x1000 + 1.
    const Bytes nopThenEscape = hexBytes("90 0F");
    const auto listing = Protected32Disassembler().disassemble(nopThenEscape, 0x1000);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0].text(), "nop");
    EXPECT_EQ(listing[1].text(), "db 0Fh");
    EXPECT_EQ(listing[1].mnemonic(), "db");
    EXPECT_EQ(listing[1].address(), 0x1001u);
    EXPECT_EQ(listing[1].branchKind(), BranchKind::none);
    EXPECT_FALSE(listing[1].memoryReference());

    for (const X86Disassembler* d : std::initializer_list<const X86Disassembler*>{
             new RealMode16Disassembler, new Protected32Disassembler, new Long64Disassembler}) {
        const auto lone = d->disassemble(hexBytes("F3"), 0);
        ASSERT_EQ(lone.size(), 1u);
        EXPECT_EQ(lone[0].text(), "db 0F3h");
        delete d;
    }

    // With F3 in front these bytes do not decode, so F3 alone becomes data and decoding resumes
    // one byte later, where 0F 1E FA is a full instruction.
    const Bytes endbr = hexBytes("F3 0F 1E FA");
    const auto l64 = Long64Disassembler().disassemble(endbr, 0);
    ASSERT_EQ(l64.size(), 2u);
    EXPECT_EQ(l64[0].text(), "db 0F3h");
    EXPECT_EQ(l64[1].text(), "nop edx");
    expectCoversBuffer(l64, endbr, 0);

    const Bytes small = hexBytes("05");
    EXPECT_EQ(Protected32Disassembler().disassemble(small, 0)[0].text(), "db 5");
    EXPECT_TRUE(Protected32Disassembler().disassemble(Bytes{}, 0).empty());

    // A cut-off instruction turns into data bytes to the end.
    const Bytes cut = hexBytes("90 B8 01");
    const auto cutListing = Protected32Disassembler().disassemble(cut, 0);
    ASSERT_EQ(cutListing.size(), 3u);
    EXPECT_EQ(cutListing[2].text(), "db 1");
    EXPECT_EQ(cutListing[1].text(), "db 0B8h");
    expectCoversBuffer(cutListing, cut, 0);
}

TEST(X86Disassembler, realModeSegments) {
    // Segment 0x0800 starts at 0x8000, so the code begins at offset 0x100. The jump ends at 0x102
    // and adds 0x1E, giving 0x120; the call ends at 0x106 and adds -6, giving 0x100. Text shows
    // offsets, directTarget the linear address.
    const Bytes code = hexBytes("EB 1E 90 E8 FA FF");
    const auto listing = RealMode16Disassembler(0x0800).disassemble(code, 0x8100);
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing[0].text(), "jmp 120h");
    EXPECT_EQ(listing[0].directTarget(), 0x8120u);
    for (const auto& insn : listing) {
        EXPECT_EQ(insn.segment(), 0x0800u);
        EXPECT_EQ(insn.segmentOffset(), insn.address() - 0x8000);
    }
    EXPECT_EQ(listing[2].text(), "call 100h");
    expectCoversBuffer(listing, code, 0x8100);

    const auto flat = RealMode16Disassembler().disassemble(code, 0x8100);
    EXPECT_FALSE(flat[0].segment());
    EXPECT_FALSE(flat[0].segmentOffset());
    EXPECT_EQ(flat[0].text(), "jmp 8120h");
}

TEST(X86Disassembler, decodedInstructionInterface) {
    // One linear address has a different offset in each segment: 0x12345 - 0x10000 is 0x2345, and
    // 0x12345 - 0x12000 is 0x345.
    const Bytes at = hexBytes("90");
    const auto s1000 = RealMode16Disassembler(0x1000).disassemble(at, 0x12345);
    EXPECT_EQ(s1000[0].segmentOffset(), 0x2345u);
    const auto s1200 = RealMode16Disassembler(0x1200).disassemble(at, 0x12345);
    EXPECT_EQ(s1200[0].segmentOffset(), 0x345u);

    const Bytes load = hexBytes("48 8B 05 00 10 00 00");
    const auto rip = Long64Disassembler().disassemble(load, 0x140001000);
    ASSERT_EQ(rip.size(), 1u);
    const DecodedInstruction& generic = rip[0];
    EXPECT_EQ(generic.referencedAddress(), 0x140002007u);
    EXPECT_EQ(hexBytesText(generic), "48 8B 05 00 10 00 00");
    EXPECT_EQ(hexBytesText(Bytes{0x0F, 0x1F, 0x00}), "0F 1F 00");
    EXPECT_EQ(hexBytesText(Bytes{}), "");
}

TEST(X86Disassembler, listingOfMixedCodeCoversEveryByte) {
    Bytes code;
    // The values are fixed, so a failure repeats. The i * 73 term alone would recur every 256
    // bytes; the second term shifts each such block by 32 * 11 mod 256 = 96.
    for (int i = 0; i < 4096; ++i) code.push_back(std::uint8_t((i * 73 + (i >> 3) * 11) & 0xFF));
    for (const X86Disassembler* d : std::initializer_list<const X86Disassembler*>{
             new RealMode16Disassembler(0x700), new Protected32Disassembler, new Long64Disassembler}) {
        expectCoversBuffer(d->disassemble(code, 0x7000), code, 0x7000);
        delete d;
    }
}
