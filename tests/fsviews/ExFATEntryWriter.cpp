/*
 * Builds an exFAT entry set in one zeroed buffer: the file entry at 0, the stream extension at 32
 * and the name slots from 64. The checksum covers the other fields, so it is computed last.
 */
#include "ExFATEntryWriter.h"

namespace kx::test {

namespace {

// Stores the low bytes of value in little-endian order; the caller keeps at + width inside the
// buffer.
void put(Bytes& slot, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        slot[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
}

} // namespace

Bytes exFATFileSet(const std::u16string& name, std::uint16_t attributes, bool noFatChain, std::uint32_t firstCluster,
                   std::uint64_t length, bool inUse) {
    const std::uint8_t use = inUse ? 0x80 : 0x00;
    // Rounds up to 15 characters a slot: 15 give (15 + 14) / 15 = 1 slot, 16 give 2.
    const std::size_t nameSlots = (name.size() + 14) / 15;
    Bytes set((2 + nameSlots) * 32, 0);
    set[0] = 0x05 | use;
    set[1] = std::uint8_t(1 + nameSlots);
    put(set, 4, attributes, 2);
    const std::uint32_t stamp = (45u << 25) | (1u << 21) | (1u << 16) | (12u << 11);  // 2025-01-01 12:00
    for (std::size_t at : {8, 12, 16})
        put(set, at, stamp, 4);

    std::uint16_t hash = 0;
    for (char16_t unit : name) {
        const char16_t up = (unit >= u'a' && unit <= u'z') ? char16_t(unit - 32) : unit;
        // Low byte first, each added after a rotation right by one bit: "a" is folded to 0x41,
        // giving 0x0041 and then 0x8020.
        for (std::uint8_t b : {std::uint8_t(up & 0xFF), std::uint8_t(up >> 8)})
            hash = std::uint16_t(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + b);
    }
    Bytes::iterator stream = set.begin() + 32;
    stream[0] = 0x40 | use;
    stream[1] = std::uint8_t((firstCluster ? 0x01 : 0) | (noFatChain ? 0x02 : 0));
    stream[3] = std::uint8_t(name.size());
    put(set, 36, hash, 2);
    put(set, 40, length, 8);
    put(set, 52, firstCluster, 4);
    put(set, 56, length, 8);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const std::size_t slot = 64 + (i / 15) * 32;
        set[slot] = 0x41 | use;
        put(set, slot + 2 + 2 * (i % 15), name[i], 2);
    }
    std::uint16_t checksum = 0;
    // Bytes 2 and 3 hold the checksum itself and are left out of the sum.
    for (std::size_t i = 0; i < set.size(); ++i)
        if (i != 2 && i != 3)
            checksum = std::uint16_t(((checksum & 1) << 15) + (checksum >> 1) + set[i]);
    put(set, 2, checksum, 2);
    return set;
}

} // namespace kx::test
