/*
 * Turns bytes into uppercase hex text through a 256-entry table, built once on first use and then
 * shared by reference.
 */
#include "document/HexText.h"

namespace kx {

const std::array<std::string, 256>& hexByteTexts() {
    static const std::array<std::string, 256> table = [] {
        static constexpr char digits[] = "0123456789ABCDEF";
        std::array<std::string, 256> t;
        for (int i = 0; i < 256; ++i) t[i] = {digits[i / 16], digits[i % 16]};
        return t;
    }();
    return table;
}

// Without storedOrder the group is walked from its last byte: 34 12 gives "1234", not "3412".
std::string groupHexString(ByteView group, bool storedOrder) {
    const auto& table = hexByteTexts();
    std::string out;
    out.reserve(group.size() * 2);
    if (storedOrder) {
        for (auto b : group) out += table[b];
    } else {
        for (auto it = group.rbegin(); it != group.rend(); ++it) out += table[*it];
    }
    return out;
}

} // namespace kx
