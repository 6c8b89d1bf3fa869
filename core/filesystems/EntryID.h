#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kx {

// A new identity, in the form of a version 4 UUID, that a listed entry gets
// when it is decoded, so views can tell two decodes of the same bytes apart.
// Unique in practice across threads and processes, as random ones are.
struct EntryID {
    std::array<std::uint8_t, 16> bytes{};

    static EntryID make();
    // Upper-case 8-4-4-4-12 form.
    std::string text() const;

    bool operator==(const EntryID&) const = default;
};

} // namespace kx
