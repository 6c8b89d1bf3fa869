#pragma once

#include <filesystem>
#include <string_view>

namespace kx {

// A folder of this user's own under the program's data or cache folder, and
// files in it that are replaced whole, so that a crash never leaves half a file.
class PrivateFolder {
public:
    // What to do with a folder of ours that others may enter.
    enum class WhenOpen { tighten, refuse };

    // $XDG_DATA_HOME/Kestrelix, else ~/.local/share/Kestrelix, else in the temporary folder.
    static std::filesystem::path dataRoot();
    // $XDG_CACHE_HOME/Kestrelix, else ~/.cache/Kestrelix, else in the temporary folder.
    static std::filesystem::path cacheRoot();

    // mkdir -p; the folders it makes admit only the user. False unless the
    // folder is then a real folder (not a link) of this user closed to others.
    static bool make(const std::filesystem::path& folder, WhenOpen whenOpen = WhenOpen::tighten);

    // Writes a 0600 temporary file beside path, syncs it and renames it over path.
    static bool writeFileAtomically(const std::filesystem::path& path, std::string_view text);
};

} // namespace kx
