#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

// Where entries copied out of an ISO image go: a private (0700) folder
// under the user's cache folder, with a fresh, unpredictable subfolder per
// export, so that equal names never overwrite each other and nobody else can
// plant a file or a link where a copy is about to be written.
class ISOExportFolder {
public:
    // $XDG_CACHE_HOME/Kestrelix, else ~/.cache/Kestrelix.
    static std::filesystem::path defaultCacheRoot();

    // Creates the cache root (0700) when missing and a new subfolder in it;
    // nothing when the root is not a folder of ours (a link, another owner,
    // open to others) or nothing can be created.
    static std::optional<std::filesystem::path> makeUnique(const std::filesystem::path& cacheRoot);

    // An entry name as one harmless path component: "/" and NUL become "_",
    // "", "." and ".." become "_", and the name is cut to 255 bytes on a
    // character boundary.
    static std::string safeComponent(std::string_view name);
};

} // namespace kx
