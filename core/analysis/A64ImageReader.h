#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "executables/ExecutableAddressMap.h"
#include "foundation/Bytes.h"

namespace kx {

// Reads integers from the code regions of an image's file bytes: the memory that literal loads
// and loads from fixed addresses see.
struct A64ImageReader {
    ByteView fileBytes;
    std::function<bool(std::uint64_t)> isCodeAddress;
    std::function<std::optional<std::int64_t>(std::uint64_t)> fileOffset;
    const ExecutableAddressMap* addressMap = nullptr;

    // size 1, 2, 4 or 8; nothing for other sizes and bytes outside the code regions or the file.
    std::optional<std::uint64_t> read(std::uint64_t address, int size) const;
};

} // namespace kx
