#pragma once

#include "foundation/Bytes.h"
#include "isa/arm64/A64InstructionSet.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kx {

class ExecutableAddressMap;

// The word at an address through the map's file offset, when 4 bytes lie inside one mapped
// file region of the image.
std::optional<std::uint32_t> readA64WordAtAddress(const ExecutableAddressMap& map, ByteView bytes,
                                                  std::uint64_t address);
// The lower-case mnemonic of the alias when there is one, else of the form.
std::string a64Mnemonic(const A64Decoded& decoded);
// udf, brk and hlt: nothing after them on a path is code.
bool a64StopsProcessor(const A64Decoded& decoded);

} // namespace kx
