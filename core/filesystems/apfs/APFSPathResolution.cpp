/*
 * Resolves paths inside one volume's file-system tree by walking directory records one component
 * at a time. Names are compared through a normalised key, so differently composed spellings of a
 * name match. The walk stops early where a path leaves the volume, through a firmlink or the
 * /System/Volumes mount folder, and hands back the part of the path to be followed elsewhere.
 */
#include "filesystems/apfs/APFSFileSystemTree.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace kx {
namespace {

// Empty components vanish, so "/usr//lib/" gives "usr" and "lib", and "/" gives an empty list. The
// leading slash is lost too; callers test for it themselves.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : path) {
        if (c == '/') {
            if (!current.empty()) parts.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it must be cleared before it is
            // filled again.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

std::string joinedFrom(const std::vector<std::string>& parts, std::size_t first) {
    std::string out;
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (i > first) out += "/";
        out += parts[i];
    }
    return out;
}

// The root folder's own record lies in its parent, the root of the tree.
constexpr std::uint64_t kRootDirectoryID = 2;
constexpr std::uint64_t kRootParentID = 1;

} // namespace

// Canonically equivalent forms are equal on every volume (on the
// normalisation-insensitive ones that is the file system's own rule);
// case-insensitive volumes also fold case, as their name hashes do.
std::string APFSFileSystemTree::nameMatchKey(const std::string& name) const {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return name;
    auto unicode = icu::UnicodeString::fromUTF8(name);
    // Folding can leave text that is no longer in normal form, hence a second normalisation below.
    // On a case-insensitive volume, U+00C9 becomes E plus U+0301 and then e plus U+0301, the same
    // key as a decomposed lower-case spelling.
    if (namesAreCaseInsensitive) unicode = nfd->normalize(unicode, status).foldCase(U_FOLD_CASE_DEFAULT);
    auto normalized = nfd->normalize(unicode, status);
    if (U_FAILURE(status)) return name;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

std::optional<APFSDirectoryEntry> APFSFileSystemTree::firstEntry(
    std::uint64_t directoryID, const std::function<bool(const APFSDirectoryEntry&)>& wanted) const {
    for (auto& record : scan(header(directoryID, directoryRecord))) {
        // The first eight bytes of the key are the header the scan selected by; the decoder wants
        // what follows. Records too short or undecodable are skipped, not reported.
        if (record.key.size() < 8) continue;
        auto entry = decodeDirectoryRecord(ByteView(record.key).subspan(8), record.value);
        if (entry && wanted(*entry)) return entry;
    }
    return std::nullopt;
}

std::optional<APFSDirectoryEntry> APFSFileSystemTree::lookUp(std::uint64_t directoryID, const std::string& name) const {
    // The wanted key is built once, while each entry's key is built during the scan, so a lookup
    // costs time in proportion to the directory's size.
    auto wanted = nameMatchKey(name);
    return firstEntry(directoryID, [&](const APFSDirectoryEntry& entry) { return nameMatchKey(entry.name) == wanted; });
}

std::optional<APFSFileSystemTree::SymlinkResolution> APFSFileSystemTree::resolvePath(const std::string& path,
                                                                                      std::uint64_t startDirectoryID) const {
    auto parts = components(path);
    bool absolute = !path.empty() && path.front() == '/';
    if (parts.empty()) {
        if (!absolute) return std::nullopt;
        // "/" is the root folder: its record when the tree has one.
        if (auto entry = firstEntry(kRootParentID, [](const APFSDirectoryEntry& e) { return e.fileID == kRootDirectoryID; }))
            return Resolved{*entry};
        APFSDirectoryEntry root;
        root.name = "root";
        root.fileID = kRootDirectoryID;
        root.type = kAPFSTypeDirectory;
        return Resolved{root};
    }
    // Tested before any lookup, because what lies below is another volume's content:
    // "/System/Volumes/Data/private/var" gives "Data" and "private/var". "/System/Volumes" itself
    // has two components and is looked up normally.
    if (absolute && parts.size() >= 3 && parts[0] == "System" && parts[1] == "Volumes")
        return CrossesVolumesMount{parts[2], joinedFrom(parts, 3)};
    std::uint64_t directory = absolute ? kRootDirectoryID : startDirectoryID;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto entry = lookUp(directory, parts[i]);
        if (!entry) return std::nullopt;
        // Must come before the last-component test, so that a path ending on a firmlink also
        // crosses. The remainder includes the firmlink's own name: with one at "Users",
        // "/Users/Shared" gives "Users/Shared".
        if (hasFirmlinkAttribute(entry->fileID)) return CrossesFirmlink{joinedFrom(parts, i)};
        if (i + 1 == parts.size()) return Resolved{*entry};
        // A symlink on the way is not followed; it ends the walk like any other non-directory.
        if (entry->type != kAPFSTypeDirectory) return std::nullopt;
        directory = entry->fileID;
    }
    return std::nullopt;
}

bool APFSFileSystemTree::symlinkTargetCrossesToDataVolume(const std::string& target, std::uint64_t directoryID) const {
    // The trailing slash keeps a sibling such as "/System/Volumes/Database" from matching; the
    // bare folder is compared separately.
    static const std::string dataPrefix = "/System/Volumes/Data/";
    if (target.rfind(dataPrefix, 0) == 0 || target == "/System/Volumes/Data") return true;
    auto parts = components(target);
    if (parts.empty()) return false;
    // Only the first component is examined, relative to the root or to the given directory. A
    // firmlink deeper in the target is not noticed here.
    auto entry = lookUp(target.front() == '/' ? kRootDirectoryID : directoryID, parts[0]);
    return entry && hasFirmlinkAttribute(entry->fileID);
}

} // namespace kx
