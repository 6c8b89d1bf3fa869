#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <string>

namespace kx::test {

// A complete exFAT file entry set (file entry, stream extension, names) as
// a run of slots, with its name hash and checksum computed here from the
// format's rules, so volumes built with it pass fsck.exfat.
Bytes exFATFileSet(const std::u16string& name, std::uint16_t attributes, bool noFatChain, std::uint32_t firstCluster,
                   std::uint64_t length, bool inUse = true);

} // namespace kx::test
