/*
 * Builds a group's hexadecimal text by joining the hexByteTexts() entry of each byte, walking
 * backward when storedOrder is false.
 */
#include "hexlayout/HexText.h"

namespace kx {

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
