// The decoder fills a record that the caller owns and allocates nothing; a
// listing allocates its copy of the bytes and its entries once.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "isa/x86/Long64Disassembler.h"
#include "isa/x86/X86InstructionDecoder.h"
#include "X86TestSupport.h"

namespace {
thread_local std::size_t allocations = 0;
} // namespace

// Every replaceable form goes through malloc and free, so that no pointer
// from one allocator reaches the other (the sanitizer lane checks this).
// Inlined into a caller, these show GCC a free() of what operator new
// returned, which it takes for a mismatch; here the two are one pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace kx;
using namespace kx::test;

namespace {

// Every kind of operand, prefixes, rip-relative memory, a waiting x87 form and undecodable bytes.
const char* const codeHex =
    "55 48 89 E5 48 83 EC 20 48 8B 05 00 10 00 00 F3 0F 10 44 24 08 66 0F 6E C0 F2 0F C2 C1 06 "
    "E8 00 00 00 00 FF 15 10 00 00 00 0F 84 F0 FF FF FF 9B DF E0 64 48 8B 04 25 28 00 00 00 "
    "48 C7 C0 FF FF FF FF F0 0F B1 0A 66 F3 0F B8 C0 D9 C1 0F 0B 06 FF 18 C3 C4";

} // namespace

TEST(X86DecodeAllocation, decodingAllocatesNothing) {
    const Bytes code = hexBytes(codeHex);
    X86DecodedInstruction insn;
    std::size_t decoded = 0;
    const std::size_t before = allocations;
    for (std::size_t offset = 0; offset < code.size(); ++offset)
        if (X86InstructionDecoder(code, offset, 0x1000 + offset, X86AddressMode::long64).decode(insn)) ++decoded;
    EXPECT_EQ(allocations - before, 0u);
    EXPECT_GT(decoded, code.size() / 2);
}

TEST(X86DecodeAllocation, listingAllocatesAheadAndOnce) {
    Bytes code;
    for (int i = 0; i < 4000; ++i) {
        const Bytes piece = hexBytes(codeHex);
        code.insert(code.end(), piece.begin(), piece.end());
    }
    const std::size_t before = allocations;
    const X86Listing listing = Long64Disassembler().disassemble(code, 0x1000);
    // The copy of the bytes and the entries, reserved ahead: no regrowth.
    EXPECT_EQ(allocations - before, 2u);
    EXPECT_LE(listing.heldBytes(), listing.size() * 32);
}
