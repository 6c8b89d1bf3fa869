// libFuzzer entry for the A64 decoder, its texts and the assembler that reads them back: the
// input's first eight bytes are the address (little-endian), the rest instruction words. Each
// word is decoded, shown, and its text assembled at its address; a first candidate that is
// neither the word nor a word with the same text, or an error no listed reason excuses, is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "foundation/ByteReaders.h"

#include "../A64TextRoundTrip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    const kx::ByteView bytes(data, size);
    const kx::A64Assembler assembler;
    // Words stand at multiples of four; the address may lie anywhere, so that targets wrap.
    std::uint64_t address = kx::readUInt64LE(bytes, 0) & ~std::uint64_t{3};
    for (std::size_t offset = 8; offset + 4 <= size; offset += 4, address += 4) {
        const std::uint32_t word = kx::readUInt32LE(bytes, static_cast<std::int64_t>(offset));
        const kx::test::TextRoundTrip outcome = kx::test::textRoundTrip(assembler, word, address);
        if (outcome.kind == kx::test::TextRoundTrip::Kind::different) {
            std::fprintf(stderr, "%08x at 0x%llx \"%s\": %s\n", word, static_cast<unsigned long long>(address),
                         outcome.text.c_str(), outcome.detail.c_str());
            std::abort();
        }
    }
    return 0;
}
