#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// The user's names of an executable's addresses, kept as one JSON file per
// executable identity in $XDG_DATA_HOME/Kestrelix/Namen:
// {"image": display name, "names": [{"name": ..., "rva": ...}], "version": 1}.
class CustomNamesFile {
public:
    // Names by address minus image base; any distance the image spans.
    using Names = std::map<std::uint64_t, std::string>;
    static constexpr std::size_t hashedByteCount = 8192;

    // The names folder (not created): $XDG_DATA_HOME (else ~/.local/share,
    // else the temporary folder), then Kestrelix/Namen.
    static std::filesystem::path folderURL();
    // "<base without extension, sanitised>-<16 hex digits>": FNV-1a over the
    // first 8192 bytes, mixed with the size.
    static std::string fileName(std::string_view baseName, ByteView bytes, std::uint64_t size);

    // The stored names; empty when the file is missing, unreadable or malformed.
    static Names load(const std::string& identity);
    static Names load(const std::filesystem::path& folder, const std::string& identity);
    // Replaces the file atomically (0600 in a 0700 folder); an empty set
    // removes it. A file that cannot be read or decoded is moved aside
    // rather than overwritten or removed. Answers whether the names are stored.
    static bool save(const Names& names, const std::string& identity, const std::string& imageName);
    static bool save(const std::filesystem::path& folder, const Names& names, const std::string& identity,
                     const std::string& imageName);
};

// The name trimmed, with every character other than letters, digits and
// _ . $ @ ? ~ made "_"; nothing when only white space remains.
std::optional<std::string> sanitizeCustomName(std::string_view name);

} // namespace kx
