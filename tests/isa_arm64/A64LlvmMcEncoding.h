#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace kx::test {

struct LlvmMcEncoding {
    std::size_t comment = 0; // where "// encoding:" starts in the line
    std::uint32_t word = 0;
};

// The word of an llvm-mc -show-encoding line ("ret // encoding: [0xc0,0x03,0x5f,0xd6]").
inline std::optional<LlvmMcEncoding> llvmMcEncoding(const std::string& line) {
    const std::size_t comment = line.find("// encoding: [");
    if (comment == std::string::npos) return std::nullopt;
    unsigned b[4] = {};
    if (std::sscanf(line.c_str() + comment, "// encoding: [0x%x,0x%x,0x%x,0x%x]", &b[0], &b[1], &b[2], &b[3]) != 4)
        return std::nullopt;
    return LlvmMcEncoding{comment, b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24};
}

} // namespace kx::test
