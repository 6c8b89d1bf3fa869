#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <string>

namespace kx {

// A new identity, in the form of a version 4 UUID, that a listed entry gets
// when it is decoded, so views can tell two decodes of the same bytes apart.
// Unique in practice across threads and processes, as random ones are.
struct EntryID {
    std::array<std::uint8_t, 16> bytes{};

    // Identities made together: at(i) for i below the count asked for.
    class Run {
    public:
        EntryID at(std::uint64_t i) const {
            // Version 4 in byte 6, the variant in the top bits of byte 8, which
            // the count leaves alone; both words are stored high byte first.
            static_assert(std::endian::native == std::endian::little);
            const std::uint64_t words[2] = {
                __builtin_bswap64((high_ & ~0xF000ull) | 0x4000ull),
                __builtin_bswap64(((low_ + i) & 0x3FFF'FFFF'FFFF'FFFFull) | 0x8000'0000'0000'0000ull)};
            EntryID id;
            std::memcpy(id.bytes.data(), words, sizeof words);
            return id;
        }

    private:
        friend struct EntryID;
        Run(std::uint64_t high, std::uint64_t low) : high_(high), low_(low) {}
        std::uint64_t high_;
        std::uint64_t low_;
    };

    static EntryID make();
    // count new identities at once, for a listing's entries.
    static Run makeRun(std::uint64_t count);
    // Upper-case 8-4-4-4-12 form.
    std::string text() const;

    bool operator==(const EntryID&) const = default;
};

} // namespace kx
