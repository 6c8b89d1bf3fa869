#pragma once

#include "foundation/Bytes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// What importing a dropped file or folder into an ISO image will add: the
// tree walked with lstat, links never followed, and pipes, sockets and
// devices left out, in the order the import adds them (a folder before its
// contents, the contents sorted by name).
struct ISOImportPlan {
    struct Item {
        std::filesystem::path hostPath;
        std::string name;
        bool isFolder = false;
        // Index of the folder item it goes into; -1 for the dropped item.
        std::int64_t parent = -1;
        std::uint64_t size = 0;
    };
    enum class Refusal { none, missing, tooLarge, tooMany };

    std::vector<Item> items;
    std::uint64_t totalBytes = 0;
    Refusal refusal = Refusal::none;

    static constexpr int maxDepth = 64;
    static constexpr std::size_t maxItems = 100'000;

    static ISOImportPlan make(const std::filesystem::path& dropped);

    // The whole regular file at the path, read without following a link;
    // nothing when it is no longer a regular file, reaches 4 GiB, or fails.
    static std::optional<Bytes> readFile(const std::filesystem::path& path);
};

} // namespace kx
