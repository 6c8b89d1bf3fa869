#include "analysis/A64ImageReader.h"

#include "foundation/CheckedMath.h"

namespace kx {

std::optional<std::uint64_t> A64ImageReader::read(std::uint64_t address, int size) const {
    if (size != 1 && size != 2 && size != 4 && size != 8) return std::nullopt;
    const std::optional<std::uint64_t> last = checkedAdd<std::uint64_t>(address, std::uint64_t(size - 1));
    if (!last || !isCodeAddress || !fileOffset || !addressMap) return std::nullopt;
    if (!isCodeAddress(address) || !isCodeAddress(*last)) return std::nullopt;
    const std::optional<std::int64_t> offset = fileOffset(address);
    if (!offset || !rangeFits(*offset, std::int64_t(size), fileBytes.size())) return std::nullopt;
    if (!addressMap->containsFileRange(*offset, size)) return std::nullopt;
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | fileBytes[std::size_t(*offset) + std::size_t(i)];
    return value;
}

} // namespace kx
