/*
 * Pairs a folder of one directory tree with its counterpart in the other, and finds the file
 * records that start at a given block. For pairing, each folder under the two parents gets a set
 * of the file extents found in and below it, and these sets are compared in both directions before
 * place and name are tried. The record search instead walks each tree from its root and notes
 * whether anything could not be read. Both searches guard against folder loops by remembering the
 * extents already met, and nothing is kept between calls.
 */
#include "filesystems/iso9660/ISO9660FolderTwins.h"

#include "disk/SectorSource.h"
#include "filesystems/iso9660/ISO9660DirectoryRecords.h"
#include "filesystems/iso9660/ISO9660Reader.h"
#include "foundation/ByteReaders.h"

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <utility>

namespace kx {
namespace {

using Extent = std::pair<std::uint32_t, std::uint32_t>;  // LBA, data length

// How far a folder's files are gathered to tell it apart: a folder that
// holds only folders is known by the files below them.
constexpr int kSignatureDepth = 3;
// Counted over the whole gathering for one folder, not for each directory listed, so a folder with
// more entries than this is judged by a partial set.
constexpr std::size_t kSignatureEntries = 2048;
// A hostile image may hold any number of folders, or loops.
constexpr std::size_t kMaxFoldersWalked = 65536;

std::vector<ISO9660DirectoryEntry> listed(SectorSource& source, const Extent& folder, std::uint32_t b, bool ucs2) {
    return readISO9660Directory(source, folder.first, folder.second, static_cast<std::uint16_t>(b), 0, ucs2);
}

// The extents of the files (with content) in the folder and below it.
std::set<Extent> fileExtentsBelow(SectorSource& source, const Extent& folder, std::uint32_t b, bool ucs2) {
    std::set<Extent> files;
    // Holds the starting folder too, so a subfolder record that points back to it is not listed
    // again.
    std::set<Extent> seen{folder};
    std::vector<std::pair<Extent, int>> pending{{folder, 0}};
    std::size_t read = 0;
    while (!pending.empty() && read < kSignatureEntries) {
        const auto [at, depth] = pending.back();
        pending.pop_back();
        for (const auto& entry : listed(source, at, b, ucs2)) {
            // This leaves only the inner loop; the count is then 2049, which ends the outer loop
            // as well.
            if (++read > kSignatureEntries) break;
            const Extent extent{entry.extentLBA, entry.dataSize};
            if (!entry.isDirectory) {
                // Empty files are left out because they can share an extent without being the same
                // file, which would make unrelated folders look alike.
                if (entry.dataSize > 0) files.insert(extent);
            } else if (depth + 1 < kSignatureDepth && seen.insert(extent).second) {
                // The starting folder has depth 0, so folders at depths 1 and 2 are listed too,
                // while a folder found inside depth 2 is not: 2 + 1 is no longer below 3.
                pending.push_back({extent, depth + 1});
            }
        }
    }
    return files;
}

// A file counts only when both its block and its length agree in the two sets.
std::size_t shared(const std::set<Extent>& a, const std::set<Extent>& b) {
    std::size_t count = 0;
    for (const auto& extent : a) count += b.count(extent);
    return count;
}

struct Folder {
    ISO9660DirectoryEntry entry;
    std::set<Extent> files;
};

// Gathers the files of each folder in the directory, not just the one asked about, since a match
// is judged against its siblings.
std::vector<Folder> foldersOf(SectorSource& source, const ISODirectorySide& side, std::uint32_t b) {
    std::vector<Folder> folders;
    for (auto& entry : listed(source, {side.extentLBA, side.dataSize}, b, side.useUCS2Names)) {
        if (!entry.isDirectory) continue;
        auto files = fileExtentsBelow(source, {entry.extentLBA, entry.dataSize}, b, side.useUCS2Names);
        folders.push_back({std::move(entry), std::move(files)});
    }
    return folders;
}

// The one folder of `among` that shares most files with `folder`; none on a tie or when none shares any.
std::optional<std::size_t> bestMatch(const Folder& folder, const std::vector<Folder>& among) {
    std::optional<std::size_t> best;
    std::size_t bestCount = 0;
    bool tie = false;
    for (std::size_t i = 0; i < among.size(); ++i) {
        const std::size_t count = shared(folder.files, among[i].files);
        if (count == 0 || count < bestCount) continue;
        // Assigned afresh on each count that reaches the best, so a higher count clears an earlier
        // tie. Counts 3, 3, 4 give the third folder; counts 2, 3, 3 end in a tie and give none.
        tie = count == bestCount;
        if (count > bestCount) best = i;
        bestCount = count;
    }
    if (tie) return std::nullopt;
    return best;
}

// Directories never share an extent: the extent tells the listed folder.
std::optional<std::size_t> indexOf(const std::vector<Folder>& folders, const ISO9660DirectoryEntry& folder) {
    for (std::size_t i = 0; i < folders.size(); ++i)
        if (folders[i].entry.extentLBA == folder.extentLBA && folders[i].entry.name == folder.name) return i;
    return std::nullopt;
}

} // namespace

// Tries the evidence from strongest to weakest: shared files, then the only place left, then the
// name. Each later step looks only at folders the step before left unpaired.
std::optional<ISO9660DirectoryEntry> iso9660FindTwinFolder(SectorSource& source, std::uint32_t blockSize,
                                                           const ISODirectorySide& parent,
                                                           const ISODirectorySide& parentTwin,
                                                           const ISO9660DirectoryEntry& folder) {
    const std::uint32_t b = iso9660EffectiveBlockSize(blockSize);
    const auto siblings = foldersOf(source, parent, b);
    const auto candidates = foldersOf(source, parentTwin, b);
    // The folder has to appear in the parent's own listing with the same extent and name; a stale
    // entry gets no answer.
    const auto self = indexOf(siblings, folder);
    if (!self || candidates.empty()) return std::nullopt;
    // Mutual best matches by the files held: each pair is sure of the other.
    std::vector<std::optional<std::size_t>> twinOf(siblings.size());
    std::vector<bool> taken(candidates.size(), false);
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        const auto match = bestMatch(siblings[i], candidates);
        // A tie on the way back gives an empty optional, which also differs from i, so it is
        // rejected here too. As a candidate has at most one best sibling, no candidate can be
        // taken twice.
        if (!match || bestMatch(candidates[*match], siblings) != i) continue;
        twinOf[i] = match;
        taken[*match] = true;
    }
    if (twinOf[*self]) return candidates[*twinOf[*self]].entry;
    // Its place: the one folder left on each side.
    std::vector<std::size_t> left;
    for (std::size_t j = 0; j < candidates.size(); ++j)
        if (!taken[j]) left.push_back(j);
    // The folder asked about is itself unpaired at this point, so a count of one means that it is
    // the one left.
    const auto unmatched = std::count(twinOf.begin(), twinOf.end(), std::nullopt);
    if (unmatched == 1 && left.size() == 1) return candidates[left.front()].entry;
    // Last, its name, when only one folder left could have been made of it.
    std::optional<std::size_t> named;
    for (std::size_t j : left) {
        if (!iso9660NamesMayMap(folder.name, parent.useUCS2Names, candidates[j].entry.name, parentTwin.useUCS2Names))
            continue;
        // A second name that fits makes the choice unsure, so the answer is nothing rather than
        // the first one found.
        if (named) return std::nullopt;
        named = j;
    }
    if (!named) return std::nullopt;
    return candidates[*named].entry;
}

// Walks each tree breadth first. A failure to read clears the complete flag but keeps the records
// found so far, so the caller must check that flag before relying on the list.
ISO9660RecordsOfExtent iso9660FindRecordsOfExtent(SectorSource& source, std::uint32_t blockSize,
                                                  std::uint32_t extentLBA) {
    const std::uint32_t b = iso9660EffectiveBlockSize(blockSize);
    ISO9660RecordsOfExtent found;
    auto walkTree = [&](std::optional<std::uint64_t> descriptor, bool ucs2) {
        if (!descriptor) return;
        const Bytes bytes = source.read(*descriptor, 2048);
        if (bytes.size() != 2048) {
            found.complete = false;
            return;
        }
        // The root's directory record starts at byte 156 of the descriptor, and its extent and
        // length lie 2 and 10 bytes into it, hence 158 and 166.
        const Extent root{readUInt32LE(bytes, 158), readUInt32LE(bytes, 166)};
        std::deque<Extent> pending{root};
        // Made anew for each tree, so the cap on folders applies to each tree separately.
        std::set<Extent> seen{root};
        while (!pending.empty()) {
            if (seen.size() > kMaxFoldersWalked) {
                found.complete = false;
                return;
            }
            const Extent folder = pending.front();
            pending.pop_front();
            const Bytes directory = iso9660ReadDirectoryBytes(source, folder.first, folder.second, b);
            // The records in the part that was read are still walked below.
            if (directory.size() != folder.second) found.complete = false;
            ByteView view(directory);
            const auto end = iso9660WalkRecords(view, b, [&](const ISO9660RecordSpan& span) {
                ByteView record = view.subspan(span.offset, span.length);
                if (!iso9660RecordLengthFits(view, span)) {
                    found.complete = false;
                    return false;
                }
                // These two point to the folder itself and its parent, so they lead to nothing
                // new.
                if (iso9660RecordIsDotOrDotDot(record)) return true;
                const Extent extent{readUInt32LE(record, 2), readUInt32LE(record, 10)};
                if (iso9660RecordIsDirectory(record)) {
                    if (seen.insert(extent).second) pending.push_back(extent);
                } else if (extent.first == extentLBA) {
                    // Position in the image, not in the folder: a folder at block 20 with
                    // 2048-byte blocks and a record at offset 34 gives 40960 + 34 + 2 = 40996.
                    found.records.push_back({std::uint64_t{folder.first} * b + span.offset + 2, extent.second, ucs2});
                    // This bit of the flags byte says that the file goes on in a further record.
                    if ((readUInt8(record, 25) & 0x80) != 0) found.inPieces = true;
                }
                return true;
            });
            if (end != ISO9660WalkEnd::complete) found.complete = false;
        }
    };
    // A tree without a descriptor is passed over and leaves the complete flag alone, so an image
    // with a single tree can still give a complete answer.
    walkTree(iso9660FindPrimaryDescriptorOffset(source), false);
    walkTree(scanISO9660VolumeDescriptorSet(source), true);
    return found;
}

} // namespace kx
