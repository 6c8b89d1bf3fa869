#pragma once

#include "disk/SectorSource.h"
#include "filesystems/iso9660/ISO9660DirectoryEntry.h"
#include "foundation/CancelFlag.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace kx {

// Copies an ISO 9660 entry (a file, or a folder with everything below it)
// out of an image into a host folder. Names from the image are hostile: each
// becomes one safe path component, equal names in one folder get a suffix,
// and files are created new (never through an existing name or a link).
// Folders that lead back to one being copied, or lie too deep, are skipped.
class ISOEntryExporter {
public:
    struct Options {
        std::uint16_t sectorSize = 2048;
        bool useUCS2Names = false;
        const CancelFlag* cancel = nullptr;
        // Called after each file with its length.
        std::function<void(std::uint64_t)> fileCopied;
    };

    static constexpr int maxDepth = 64;
    static constexpr std::size_t maxEntries = 200'000;

    ISOEntryExporter(SectorSource& source, Options options) : source_(source), options_(std::move(options)) {}

    // A file in several extents is copied whole from all of them, once
    // within a folder; one whose extents do not make a whole file, or that
    // is interleaved, is refused, never copied in part.
    struct Refusal {
        std::string name;
        ISO9660ContentLayout layout = ISO9660ContentLayout::oneExtent;
    };

    // The path of the copy inside the folder; nothing when an extent could
    // not be read whole, a file was refused (refusal() says which), a file
    // could not be written, or the copy was cancelled (what was written so
    // far stays).
    std::optional<std::filesystem::path> exportInto(const ISO9660DirectoryEntry& entry,
                                                    const std::filesystem::path& folder);

    // The bytes of every file the copy would write.
    std::uint64_t totalBytes(const ISO9660DirectoryEntry& entry);
    // The file that ended the last export, when one was refused.
    const std::optional<Refusal>& refusal() const { return refusal_; }

private:
    bool copyEntry(const ISO9660DirectoryEntry& entry, const std::filesystem::path& destination, int depth);
    bool copyFile(const ISO9660DirectoryEntry& entry, const std::filesystem::path& destination);
    std::uint64_t totalOf(const ISO9660DirectoryEntry& entry, int depth);
    // The listing of a folder entry; empty when it is a cycle, too deep or
    // over the entry budget.
    std::vector<ISO9660DirectoryEntry> enterFolder(const ISO9660DirectoryEntry& entry, int depth);
    bool cancelled() const { return options_.cancel && options_.cancel->isCancelled(); }

    SectorSource& source_;
    Options options_;
    std::set<std::uint32_t> openFolders_;  // extents of the folders being walked
    std::size_t entriesSeen_ = 0;
    std::optional<Refusal> refusal_;
};

} // namespace kx
