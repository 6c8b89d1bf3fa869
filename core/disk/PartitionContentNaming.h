#pragma once

#include <string>
#include <string_view>

namespace kx {

// Readable names of partition content hints (type GUIDs and MBR type codes).
// The disk layer only depends on this interface; PartitionCatalogNaming
// (partitions/PartitionTypeCatalog.h) names them from the type catalogs.
class PartitionContentNaming {
public:
    virtual ~PartitionContentNaming() = default;
    // The catalog's name for a known hint, the hint itself for an unknown
    // one, the localized "partition_type_unknown" text for an empty one.
    virtual std::string partitionContentHintName(std::string_view hint) const = 0;
};

// Knows no hints: answers the hint itself, or the unknown-type text. What the
// disk list falls back to when it is given no catalog.
class PlainPartitionContentNaming final : public PartitionContentNaming {
public:
    std::string partitionContentHintName(std::string_view hint) const override;
};

} // namespace kx
