#pragma once

#include <cstdint>
#include <string>

namespace kx {

// A byte count in steps of 1024 with one decimal below 10, independent of the
// locale: "512 bytes", "1.5 KB", "2.8 MB", "28 GB". The one size text of the
// disk windows, the chooser and the names of saved disk references.
std::string binaryByteCountText(std::uint64_t byteCount);

} // namespace kx
