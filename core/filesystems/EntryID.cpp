#include "filesystems/EntryID.h"

#include "foundation/ByteReaders.h"

#include <bit>
#include <cstring>
#include <random>

namespace kx {

namespace {

// A listing makes an identity for each of its entries, and 128 fresh random
// bits apiece cost more than reading the entry. Each thread draws 128
// random bits once and counts up from them: the identities of one thread
// differ in their low 62 bits until 2^62 have been made, and those of two
// threads or processes by their random high bits.
struct IdentitySeries {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::uint64_t made = 0;

    IdentitySeries() {
        std::random_device device;
        for (std::uint64_t* word : {&high, &low})
            for (int i = 0; i < 2; ++i) *word = *word << 32 | device();
    }
};

} // namespace

static_assert(std::endian::native == std::endian::little);

EntryID EntryID::make() {
    thread_local IdentitySeries series;
    IdentitySeries& own = series;
    // Version 4 in byte 6, the variant in the top bits of byte 8, which the
    // count leaves alone; both words are stored high byte first.
    const std::uint64_t words[2] = {
        __builtin_bswap64((own.high & ~0xF000ull) | 0x4000ull),
        __builtin_bswap64(((own.low + own.made++) & 0x3FFF'FFFF'FFFF'FFFFull) | 0x8000'0000'0000'0000ull)};
    EntryID id;
    std::memcpy(id.bytes.data(), words, sizeof words);
    return id;
}

std::string EntryID::text() const { return readUUIDString(ByteView(bytes.data(), bytes.size()), 0); }

} // namespace kx
