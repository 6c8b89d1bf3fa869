#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kx {

// The names file of an executable: user names keyed by address relative to
// the image base. fileName and load run on a background thread, save on the
// main thread.
class CustomNamesStore {
public:
    using Names = std::map<std::uint64_t, std::string>;

    virtual ~CustomNamesStore() = default;
    // The base name of the names file of an executable with this title,
    // first bytes and size.
    virtual std::string fileName(const std::string& title, ByteView head, std::int64_t fileSize) const = 0;
    // No names for a missing or unreadable file.
    virtual Names load(const std::string& identity) const = 0;
    // Removes the file when names is empty; false when the write failed.
    virtual bool save(const Names& names, const std::string& identity, const std::string& imageTitle) = 0;
};

} // namespace kx
