#pragma once

#include "disk/PartitionContentNaming.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kx {

// Display names of MBR type bytes, GPT type GUIDs and the partition content
// hints of the disk list. Built once, in the locale current at first use.

// The catalog name, else the localized unknown-type text.
std::string mbrPartitionTypeName(std::uint8_t typeByte);
bool isKnownMBRPartitionType(std::uint8_t typeByte);
// By braced GUID text in any case; else the localized unknown-type text.
std::string gptPartitionTypeName(std::string_view typeGUID);
// Exact, case-sensitive match; an unknown hint comes back unchanged, an empty
// one as the localized unknown-type text.
std::string partitionContentHintName(std::string_view hint);

// The naming the disk list uses. lsblk reports a GPT type as a bare GUID and
// an MBR type as "0x83"; those are looked up in the GPT and MBR catalogs, and
// every other hint in the content-hint catalog.
class PartitionCatalogNaming final : public PartitionContentNaming {
public:
    std::string partitionContentHintName(std::string_view hint) const override;
};

} // namespace kx
