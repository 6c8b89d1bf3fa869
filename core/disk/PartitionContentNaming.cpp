/*
 * Names a partition content hint without any catalog, passing text through exactly as given.
 */
#include "disk/PartitionContentNaming.h"

#include "foundation/Localizer.h"

namespace kx {

std::string PlainPartitionContentNaming::partitionContentHintName(std::string_view hint) const {
    if (hint.empty()) return localized("partition_type_unknown");
    return std::string(hint);
}

} // namespace kx
