// libFuzzer entry over the FAT, exFAT and NTFS parsers.
#include "../FileSystemFuzzing.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kx::test::exerciseFileSystemParsers(kx::ByteView(data, size));
    return 0;
}
