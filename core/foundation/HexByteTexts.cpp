/*
 * Fills the table on the first call, in a static initialiser that runs once even with several
 * threads; later calls return that array.
 */
#include "foundation/HexByteTexts.h"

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

} // namespace kx
