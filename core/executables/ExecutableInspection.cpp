#include "executables/ExecutableInspection.h"

#include "foundation/CheckedMath.h"

#include <algorithm>

namespace kx {

std::optional<std::int64_t> ExecutableInspection::fileOffsetForRVA(std::uint64_t rva, std::int64_t length) const {
    if (length <= 0 || rva >= (1ull << 32)) return std::nullopt;
    const auto len = static_cast<std::uint64_t>(length);
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(fileSize, 0));
    if (rva < sizeOfHeaders) {
        if (sizeOfHeaders - rva >= len && size != 0 && rangeFits(rva, len, size))
            return static_cast<std::int64_t>(rva);
        return std::nullopt;
    }
    for (const auto& s : sections) {
        if (s.rva > rva) continue;
        const std::uint64_t d = rva - s.rva;
        if (d >= s.rawSize || s.rawSize - d < len) continue;
        const auto start = checkedAdd(s.rawOffset, d);
        if (start && rangeFits(*start, len, size)) return static_cast<std::int64_t>(*start);
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ExecutableInspection::rvaForFileOffset(std::int64_t offset) const {
    if (offset < 0) return std::nullopt;
    const auto o = static_cast<std::uint64_t>(offset);
    if (o < sizeOfHeaders) return o;
    for (const auto& s : sections) {
        if (o >= s.rawOffset && o - s.rawOffset < s.rawSize) return o - s.rawOffset + s.rva;
    }
    return std::nullopt;
}

std::optional<RuntimeFunction> ExecutableInspection::runtimeFunctionContaining(std::uint32_t rva) const {
    auto it = std::upper_bound(runtimeFunctions.begin(), runtimeFunctions.end(), rva,
                               [](std::uint32_t value, const RuntimeFunction& f) { return value < f.begin; });
    if (it == runtimeFunctions.begin()) return std::nullopt;
    --it;
    if (rva < it->end) return *it;
    return std::nullopt;
}

bool ExecutableInspection::hasWarning(const std::string& text) const {
    return std::find(warnings.begin(), warnings.end(), text) != warnings.end();
}

} // namespace kx
