/*
 * Forwards every store call to the CustomNamesFile function of the same name and keeps no state of
 * its own.
 */
#include "session/CustomNamesFileStore.h"

#include "analysis/CustomNamesFile.h"

#include <algorithm>

namespace kx {

std::string CustomNamesFileStore::fileName(const std::string& title, ByteView head, std::int64_t fileSize) const {
    // A negative size counts as 0; cast directly, -1 would become a huge unsigned number.
    return CustomNamesFile::fileName(title, head, static_cast<std::uint64_t>(std::max<std::int64_t>(fileSize, 0)));
}

CustomNamesStore::Names CustomNamesFileStore::load(const std::string& identity) const {
    return CustomNamesFile::load(identity);
}

bool CustomNamesFileStore::save(const Names& names, const std::string& identity, const std::string& imageTitle) {
    return CustomNamesFile::save(names, identity, imageTitle);
}

} // namespace kx
