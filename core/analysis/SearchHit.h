#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

// One result of the symbol and string search of the code-analysis views.
struct SearchHit {
    enum class Kind { symbol, string };

    int id = 0; // position in the result list
    Kind kind = Kind::symbol;
    std::string text;
    std::optional<std::uint64_t> address;
    std::optional<std::int64_t> fileOffset;
    std::string detail; // "ASCII" or "UTF-16" for strings

    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

} // namespace kx
