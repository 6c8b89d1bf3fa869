/*
 * Copies a file or a whole folder tree out of an ISO 9660 image, and can add up its size
 * beforehand. Both walks recurse through enterFolder, which limits depth and the total number of
 * entries. They share openFolders_ and entriesSeen_, which each public call resets, so one
 * exporter must not run two walks at once. Files end up in copyFile, which streams their extents
 * and removes its output on failure.
 */
#include "session/ISOEntryExporter.h"

#include "filesystems/iso9660/ISO9660Reader.h"
#include "foundation/CheckedMath.h"
#include "foundation/WriteFully.h"
#include "session/ISOExportFolder.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {
namespace {

// The name, or the name with "-2", "-3"… before its extension, whichever is
// not taken yet in the folder.
std::string unusedName(const std::string& name, std::set<std::string>& taken) {
    std::string candidate = name;
    const auto dot = name.rfind('.');
    // A leading dot does not start an extension: a second "a.txt" becomes "a-2.txt", but a second
    // ".profile" becomes ".profile-2".
    const bool hasExtension = dot != std::string::npos && dot > 0;
    // The insertion is both the test and the reservation, so the name returned is already marked
    // as taken.
    for (int n = 2; !taken.insert(candidate).second; ++n) {
        const std::string suffix = "-" + std::to_string(n);
        candidate = hasExtension ? name.substr(0, dot) + suffix + name.substr(dot) : name + suffix;
    }
    return candidate;
}

// A record of a file gathered from several, other than its first.
bool isLaterPart(const ISO9660DirectoryEntry& entry) {
    const auto& extents = entry.fileExtents.get();
    return !extents.empty() && extents.front() != ISO9660FileExtent{entry.extentLBA, entry.dataSize};
}

} // namespace

std::optional<std::filesystem::path> ISOEntryExporter::exportInto(const ISO9660DirectoryEntry& entry,
                                                                  const std::filesystem::path& folder) {
    openFolders_.clear();
    entriesSeen_ = 0;
    // Cleared for each export, so a refusal found afterwards belongs to this one.
    refusal_.reset();
    auto destination = folder / ISOExportFolder::safeComponent(entry.name);
    if (!copyEntry(entry, destination, 0)) return std::nullopt;
    return destination;
}

std::uint64_t ISOEntryExporter::totalBytes(const ISO9660DirectoryEntry& entry) {
    openFolders_.clear();
    entriesSeen_ = 0;
    return totalOf(entry, 0);
}

std::vector<ISO9660DirectoryEntry> ISOEntryExporter::enterFolder(const ISO9660DirectoryEntry& entry, int depth) {
    // Does not mark the folder as open itself. Callers do that after this call, because a folder
    // already marked gets an empty listing.
    if (depth >= maxDepth || openFolders_.count(entry.extentLBA) || entriesSeen_ >= maxEntries) return {};
    auto listing = readISO9660Directory(source_, entry.extentLBA, entry.dataSize, options_.sectorSize, 0,
                                        options_.useUCS2Names);
    const std::size_t room = maxEntries - entriesSeen_;
    // The entry limit covers the whole walk: with room for 10 more, a listing of 25 keeps its
    // first 10.
    if (listing.size() > room) listing.resize(room);
    entriesSeen_ += listing.size();
    return listing;
}

std::uint64_t ISOEntryExporter::totalOf(const ISO9660DirectoryEntry& entry, int depth) {
    if (!entry.isDirectory) {
        if (entry.fileExtents.get().empty()) return entry.dataSize;
        // The first record carries the whole sum: for extents of 100 and 50 bytes it counts 150
        // and the second record counts 0.
        if (isLaterPart(entry)) return 0;
        std::uint64_t total = 0;
        for (const auto& extent : entry.fileExtents.get()) total += extent.dataSize;
        return total;
    }
    std::uint64_t total = 0;
    const auto listing = enterFolder(entry, depth);
    openFolders_.insert(entry.extentLBA);
    for (const auto& child : listing) total += totalOf(child, depth + 1);
    openFolders_.erase(entry.extentLBA);
    return total;
}

bool ISOEntryExporter::copyEntry(const ISO9660DirectoryEntry& entry, const std::filesystem::path& destination,
                                 int depth) {
    if (cancelled()) return false;
    if (!entry.isDirectory) return copyFile(entry, destination);
    // Fails when the destination already exists, so an export does not merge into an existing
    // folder.
    if (::mkdir(destination.c_str(), 0700) != 0) return false;
    const auto listing = enterFolder(entry, depth);
    openFolders_.insert(entry.extentLBA);
    std::set<std::string> taken;
    bool ok = true;
    for (const auto& child : listing) {
        // A folder that leads back to one being copied is left out.
        if (child.isDirectory && (openFolders_.count(child.extentLBA) || depth + 1 >= maxDepth)) continue;
        // A file in several extents is copied whole once, with its first record.
        if (isLaterPart(child)) continue;
        // Two records can end up with the same safe name, and creating the second would then fail
        // and stop the export.
        const auto name = unusedName(ISOExportFolder::safeComponent(child.name), taken);
        if (!(ok = copyEntry(child, destination / name, depth + 1))) break;
    }
    openFolders_.erase(entry.extentLBA);
    return ok;
}

bool ISOEntryExporter::copyFile(const ISO9660DirectoryEntry& entry, const std::filesystem::path& destination) {
    const std::vector<ISO9660FileExtent> extents =
        entry.layout == ISO9660ContentLayout::oneExtent
            ? std::vector<ISO9660FileExtent>{{entry.extentLBA, entry.dataSize}}
            : entry.layout == ISO9660ContentLayout::severalExtents ? entry.fileExtents.get() : std::vector<ISO9660FileExtent>{};
    // A layout that is neither one extent nor several leaves the list empty; the refusal records
    // the name and layout before the copy fails.
    if (extents.empty()) {
        refusal_ = Refusal{entry.name, entry.layout};
        return false;
    }
    const std::uint32_t blockSize = std::max<std::uint16_t>(options_.sectorSize, 1);
    std::uint64_t total = 0;
    for (const auto& extent : extents) {
        // All extents are checked before the file is created, so a record pointing past the image
        // leaves nothing on disk. The product of a 32-bit block number and a 16-bit size fits in
        // 64 bits.
        if (!rangeFits(std::uint64_t{extent.extentLBA} * blockSize, extent.dataSize, source_.totalByteCount()))
            return false;
        total += extent.dataSize;
    }
    // O_EXCL and O_NOFOLLOW make the open fail on an existing file or link instead of writing
    // through it.
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (const auto& extent : extents) {
        // Cancellation is checked for each piece, so a large file can stop midway.
        ok = streamISO9660File(source_, extent.extentLBA, extent.dataSize, blockSize, [&](ByteView piece) {
                 return !cancelled() && writeFully(fd, piece) == 0;
             }).complete;
        if (!ok) break;
    }
    // A delayed write error may surface only at close, so this counts as a failed copy and the
    // file is removed below.
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(destination.c_str());
        return false;
    }
    if (options_.fileCopied) options_.fileCopied(total);
    return true;
}

} // namespace kx
