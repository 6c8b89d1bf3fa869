#include "filesystems/EntryID.h"

#include "foundation/ByteReaders.h"

#include <random>

namespace kx {

EntryID EntryID::make() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    EntryID id;
    for (std::size_t i = 0; i < id.bytes.size(); i += 8) {
        const std::uint64_t value = generator();
        for (std::size_t j = 0; j < 8; ++j) id.bytes[i + j] = static_cast<std::uint8_t>(value >> (8 * j));
    }
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

std::string EntryID::text() const { return readUUIDString(ByteView(bytes.data(), bytes.size()), 0); }

} // namespace kx
