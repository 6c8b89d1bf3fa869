/*
 * Lists a directory of the catalog and forms the texts that show its entries. listDirectory()
 * scans for the directory's records, decodes them, adds details from the inodes, sorts by name and
 * returns the entries with the findings met on the way. One finding list runs through all these
 * steps, so the result tells whether everything was read. The text functions stand apart from this
 * and work on their arguments alone.
 */
#include "foundation/ByteReaders.h"
#include "foundation/HexByteTexts.h"
#include "filesystems/apfs/APFSEntryTexts.h"
#include "filesystems/apfs/APFSFileSystemTree.h"
#include "filesystems/apfs/APFSObject.h"
#include "foundation/DateTimeText.h"
#include "foundation/FileNameOrder.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace kx {

void sortAPFSDirectoryEntries(std::vector<APFSDirectoryEntry>& entries) {
    // The stated return type makes the sort key a view of the entry's own name; a deduced one
    // would copy the string.
    sortByFileName(entries, [](const APFSDirectoryEntry& e) -> std::string_view { return e.name; });
}

std::string apfsPermissionsText(std::uint16_t mode) {
    static constexpr char letters[] = "rwxrwxrwx";
    std::string text(9, '-');
    for (int i = 0; i < 9; ++i) {
        // Bit 8 is the owner's read permission, and each step moves one bit down. Octal 755 gives
        // rwxr-xr-x; the file type bits above bit 8 play no part.
        if (mode & (0x100 >> i)) text[static_cast<std::size_t>(i)] = letters[i];
    }
    return text;
}

std::string apfsFileTypeText(std::uint16_t type) {
    const char* name = "?";
    switch (type) {
    case 0: name = "DT_UNKNOWN"; break;
    case 1: name = "DT_FIFO"; break;
    case 2: name = "DT_CHR"; break;
    case 4: name = "DT_DIR"; break;
    case 6: name = "DT_BLK"; break;
    case 8: name = "DT_REG"; break;
    case 10: name = "DT_LNK"; break;
    case 12: name = "DT_SOCK"; break;
    case 14: name = "DT_WHT"; break;
    }
    return std::to_string(type) + " (" + name + ")";
}

std::string apfsTimestampText(std::uint64_t nanoseconds) {
    if (nanoseconds == 0) return "\u2013";
    // Whole seconds remain, so 1500000000 becomes 1. Dividing before the cast brings even the
    // largest unsigned value into the signed range.
    return dateTimeText(static_cast<std::int64_t>(nanoseconds / 1000000000));
}

std::vector<std::string> apfsHexByteTexts(ByteView bytes) {
    const auto& table = hexByteTexts();
    std::vector<std::string> texts;
    texts.reserve(bytes.size());
    for (auto b : bytes) {
        // A copy is taken because the loop below changes its letters, and the table is shared.
        std::string text = table[b];
        for (auto& c : text)
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        texts.push_back(std::move(text));
    }
    return texts;
}

APFSDirectoryListing APFSFileSystemTree::listDirectory(std::uint64_t directoryID) const {
    const bool debugLines = apfsDebugOutput();
    // The node dumps and the name list are left out for directory 2, the volume's root; the
    // summary line and failed keys are still printed for it.
    const bool debugOutput = debugLines && directoryID != 2;
    APFSFindingList findings;
    // Findings from opening the tree are put into each listing, since damage met there can affect
    // any directory.
    findings.addAll(openFindings);
    auto records = scan(header(directoryID, directoryRecord), debugOutput, &findings);
    APFSDirectoryListing listing;
    auto& entries = listing.entries;
    std::size_t failures = 0;
    for (auto& record : records) {
        ByteView key(record.key);
        std::optional<APFSDirectoryEntry> entry;
        if (key.size() >= 8) entry = decodeDirectoryRecord(key.subspan(8), record.value);
        if (entry) {
            entries.push_back(std::move(*entry));
        } else {
            // An undecodable record costs its own entry alone: it is counted and reported, and the
            // loop goes on.
            ++failures;
            if (debugLines) {
                std::string hex;
                for (auto& text : apfsHexByteTexts(key)) hex += text;
                apfsDebugLine("[APFS DEBUG] decode FAILED, raw key hex: " + hex);
            }
            auto blockStart = apfsBlockOffset(containerOffset, record.block, blockSize).value_or(0);
            findings.add({APFSReadDiagnostic::Kind::undecodableRecord, APFSReadDiagnostic::Structure::directoryRecord,
                          record.block, blockStart + static_cast<std::uint64_t>(record.valueOffsetInBlock), directoryID});
        }
    }
    if (debugLines)
        apfsDebugLine("[APFS DEBUG] listDirectory(inode: " + std::to_string(directoryID) + "): " +
                      std::to_string(records.size()) + " raw scanned, " + std::to_string(entries.size()) +
                      " decoded ok, " + std::to_string(failures) + " decode failures");
    if (debugOutput) {
        std::vector<std::string> names;
        for (auto& e : entries) names.push_back(e.name);
        std::sort(names.begin(), names.end());
        std::string line = "[APFS DEBUG] decoded names: ";
        for (std::size_t i = 0; i < names.size(); ++i) line += (i ? ", " : "") + names[i];
        apfsDebugLine(line);
    }
    enrichDirectoryEntries(entries, directoryID, &findings);
    // Sorting follows enrichment, and the findings are copied last because enrichment can still
    // add to them. Copied earlier, complete could claim too much.
    sortAPFSDirectoryEntries(entries);
    listing.diagnostics = findings.items();
    listing.complete = findings.everythingRead();
    return listing;
}

void APFSFileSystemTree::enrichDirectoryEntries(std::vector<APFSDirectoryEntry>& entries, std::uint64_t directoryID,
                                                APFSFindingList* findings) const {
    for (auto& entry : entries) {
        auto node = inodeRecord(entry.fileID, findings);
        if (!node) {
            if (findings)
                findings->add({APFSReadDiagnostic::Kind::missingInode, APFSReadDiagnostic::Structure::inode, 0, 0, entry.fileID});
            // The entry stays in the listing with its name, ID and type; its optional fields
            // remain empty.
            continue;
        }
        // Ordinary files keep their size in the data stream; compressed ones
        // have none and carry the size of their data in the inode.
        entry.size = node->dataStreamSize.value_or(node->uncompressedSize);
        entry.mode = node->mode;
        entry.modTime = node->modTime;
        entry.modTimeOffset = node->modTimeOffset;
        entry.modTimeBlockStart = node->modTimeBlockStart;
        // Bit 0x20 of the BSD flags is UF_COMPRESSED.
        entry.isCompressed = node->bsdFlags & 0x20;
        // The target needs a further scan of the catalog, so it is sought for links alone. Whether
        // it crosses is judged from the directory being listed.
        if (entry.type == kAPFSTypeSymlink) {
            entry.symlinkTarget = symlinkTarget(entry.fileID);
            if (entry.symlinkTarget)
                entry.symlinkCrossesToDataVolume = symlinkTargetCrossesToDataVolume(*entry.symlinkTarget, directoryID);
        }
    }
}

} // namespace kx
