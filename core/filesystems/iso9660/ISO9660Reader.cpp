/*
 * Finds volume descriptors, lists directories and streams file contents from an ISO 9660 source.
 * One bounded walk over the descriptor set serves the lookups, which differ in what they match and
 * which part of the hit they return. A directory is read in one piece up to a size cap, decoded
 * record by record and sorted by name at the end; irregularities go to a diagnostics list if the
 * caller gives one. Streaming needs only a block number and a size and does not look at
 * directories again. The overloads for image files forward to the general functions and take no
 * lock themselves.
 */
#include "filesystems/iso9660/ISO9660Reader.h"

#include "disk/ImageFileSectorSource.h"
#include "disk/SectorSource.h"
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "foundation/FileNameOrder.h"
#include "filesystems/iso9660/ISO9660DirectoryRecords.h"


#include <algorithm>
#include <limits>
#include <memory>

namespace kx {

namespace {

// Directory record fields: the multi-extent file flag (not the final
// record of its file), and the interleaving of the file's extent.
constexpr std::uint8_t kMultiExtentFlag = 0x80;
// Byte offsets within a directory record; both bytes are 0 for a file that is not interleaved.
constexpr std::int64_t kFileUnitSizeOffset = 26;
constexpr std::int64_t kInterleaveGapOffset = 27;

enum class DescriptorMatch { joliet, primary, terminator };

// steps counts the descriptors passed before the hit, which gives the sector as 16 + steps.
struct DescriptorHit {
    std::uint64_t offset = 0;
    int steps = 0;
    Bytes bytes;
};

// Answers nothing at the end of the source, after a short read, at a sector without the standard
// identifier, or after iso9660MaxDescriptors steps, so a set without a terminator cannot keep it
// going.
std::optional<DescriptorHit> walkDescriptors(SectorSource& source, DescriptorMatch match) {
    std::uint64_t offset = iso9660DescriptorSetStart;
    for (int step = 0; step < iso9660MaxDescriptors; ++step, offset += iso9660DescriptorSize) {
        if (offset >= source.totalByteCount()) return std::nullopt;
        Bytes bytes = source.read(offset, static_cast<std::int64_t>(iso9660DescriptorSize));
        if (bytes.size() < iso9660DescriptorSize) return std::nullopt;
        // Compares bytes 1 to 5 only; the range of the first sequence sets the length, so the
        // literal's closing zero is not compared.
        if (!std::equal(bytes.begin() + 1, bytes.begin() + 6, "CD001")) return std::nullopt;
        std::uint8_t type = bytes[0];
        // Type 2 marks any supplementary descriptor, so the escape sequence has to confirm that it
        // is Joliet.
        bool hit = (match == DescriptorMatch::joliet && type == 2 && iso9660HasJolietEscape(bytes)) ||
                   (match == DescriptorMatch::primary && type == 1) ||
                   (match == DescriptorMatch::terminator && type == 255);
        if (hit) return DescriptorHit{offset, step, std::move(bytes)};
        // Tested after the hit, so that a search for the terminator finds it, while other searches
        // end here.
        if (type == 255) return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> scanISO9660VolumeDescriptorSet(SectorSource& source) {
    auto hit = walkDescriptors(source, DescriptorMatch::joliet);
    if (!hit) return std::nullopt;
    return hit->offset;
}

std::optional<ISO9660PrimaryVolumeDescriptor> readISO9660PrimaryVolumeDescriptor(SectorSource& source) {
    auto hit = walkDescriptors(source, DescriptorMatch::primary);
    if (!hit) return std::nullopt;
    return ISO9660PrimaryVolumeDescriptor::parse(hit->bytes, false);
}

std::optional<std::uint64_t> iso9660FindPrimaryDescriptorOffset(SectorSource& source) {
    auto hit = walkDescriptors(source, DescriptorMatch::primary);
    if (!hit) return std::nullopt;
    return hit->offset;
}

// With the primary descriptor in sector 16 and the terminator next, steps is 1 and the answer is
// 17.
std::optional<std::uint32_t> iso9660FindTerminatorSector(SectorSource& source) {
    auto hit = walkDescriptors(source, DescriptorMatch::terminator);
    if (!hit) return std::nullopt;
    return static_cast<std::uint32_t>(16 + hit->steps);
}

// A block size of 0 counts as 1. The product of two 32-bit values fits 64 bits, so only adding
// baseOffset can overflow; that, like a size of 0, gives no bytes. Larger directories are cut at
// iso9660MaxDirectoryBytes.
Bytes iso9660ReadDirectoryBytes(SectorSource& source, std::uint32_t extentLBA, std::uint32_t dataSize,
                                std::uint32_t blockSize, std::uint64_t baseOffset) {
    std::uint64_t b = blockSize == 0 ? 1 : blockSize;
    auto start = checkedAdd(baseOffset, static_cast<std::uint64_t>(extentLBA) * b);
    if (!start || dataSize == 0) return {};
    std::uint32_t count = std::min(dataSize, iso9660MaxDirectoryBytes);
    return source.read(*start, static_cast<std::int64_t>(count));
}

// Decodes the records in one pass and keeps what it could read: a damaged directory gives fewer
// entries, not a failure. diagnostics may be null, and the entries are the same either way.
std::vector<ISO9660DirectoryEntry> readISO9660Directory(SectorSource& source, std::uint32_t extentLBA,
                                                        std::uint32_t dataSize, std::uint16_t blockSize,
                                                        std::uint64_t baseOffset, bool useUCS2Names,
                                                        std::vector<LocatedDiagnostic>* diagnostics) {
    Bytes bytes = iso9660ReadDirectoryBytes(source, extentLBA, dataSize, blockSize, baseOffset);
    // Serves only to place diagnostics in the source; a sum that overflows is shown as the largest
    // value.
    const std::uint64_t extentStart =
        checkedAdd(baseOffset, std::uint64_t{extentLBA} * (blockSize == 0 ? 1u : blockSize))
            .value_or(std::numeric_limits<std::uint64_t>::max());
    // at counts from the start of the directory extent and is turned into an absolute offset here.
    auto report = [&](const char* kind, std::optional<std::int64_t> record, std::uint64_t at, std::uint64_t length,
                      std::vector<FormatArg> arguments) {
        if (!diagnostics) return;
        LocatedDiagnostic diagnostic;
        diagnostic.kind = kind;
        diagnostic.structure = "iso_structure_directory_extent";
        diagnostic.index = record;
        diagnostic.offset = checkedAdd(extentStart, at).value_or(std::numeric_limits<std::uint64_t>::max());
        diagnostic.length = length;
        diagnostic.arguments = std::move(arguments);
        diagnostics->push_back(std::move(diagnostic));
    };
    // A capped directory is also shorter than dataSize, so the cap is tested first and only one of
    // the two is reported.
    if (dataSize > iso9660MaxDirectoryBytes)
        report("iso_directory_capped", std::nullopt, 0, dataSize, {extentLBA, dataSize, bytes.size()});
    else if (bytes.size() < dataSize)
        report("iso_directory_short", std::nullopt, 0, dataSize, {extentLBA, dataSize, bytes.size()});
    std::vector<ISO9660DirectoryEntry> entries;
    ByteView view(bytes);
    std::int64_t recordIndex = 0;
    std::size_t next = 0;
    // The records of the file in several extents being gathered, while each
    // says more follow: a next record of the same name continues it, and
    // the first without the flag ends it.
    std::vector<std::size_t> chain;  // indices into entries
    // Points into bytes, which lives until the function returns, so it stays valid from one record
    // to the next.
    ByteView chainName;
    bool chainWhole = true;  // no part interleaved
    // A length byte that says more than the record holds swallows the
    // records after it, one that says less cuts into its own name: either
    // way the records from there on cannot be told, and the walk stops.
    bool lengthDamaged = false;
    const std::uint64_t sourceBytes = source.totalByteCount();
    const ISO9660WalkEnd end = iso9660WalkRecords(view, blockSize, [&](const ISO9660RecordSpan& span) {
        // Remembers where the last visited record ended, so that the place where the walk stopped
        // can be found afterwards.
        next = span.offset + span.length;
        const std::int64_t index = recordIndex++;
        ByteView record = view.subspan(span.offset, span.length);
        if (!iso9660RecordLengthFits(view, span)) {
            report("iso_record_length_damaged", index, span.offset, span.length, {span.length});
            if (diagnostics) diagnostics->back().severity = LocatedDiagnostic::Severity::error;
            lengthDamaged = true;
            return false;
        }
        std::size_t p = span.offset;
        // The identifier's length byte at 32 and the flags at 25 count as 0 where the buffer ends
        // before them.
        std::size_t k = p + 33 <= bytes.size() ? bytes[p + 32] : 0;
        std::uint8_t flags = p + 26 <= bytes.size() ? bytes[p + 25] : 0;
        // Skips "." and "..", whose identifiers are the single bytes 00 and 01. A file with a
        // one-letter name such as "A" has 41 there and is kept. Skipped records still count in
        // recordIndex.
        if (k == 1 && span.length >= 34 && (bytes[p + 33] == 0x00 || bytes[p + 33] == 0x01)) return true;
        ISO9660DirectoryEntry entry;
        entry.isDirectory = (flags & 0x02) != 0;
        // A file in several extents, or interleaved, does not hold its
        // content in this one extent in order.
        ByteView identifier = iso9660RecordIdentifier(record);
        const bool multiExtent = (flags & kMultiExtentFlag) != 0;
        // Three records of one name with the flag set, set and clear form one chain: the first
        // opens it, the second continues it, and the third continues it and closes it below.
        const bool continues = !chain.empty() && std::ranges::equal(chainName, identifier);
        if (!continues) chain.clear();  // a file cut short keeps no extents
        if (multiExtent) report("iso_record_multi_extent", index, span.offset, span.length, {});
        if (continues || multiExtent) {
            entry.layout = ISO9660ContentLayout::severalExtents;
            if (chain.empty()) chainWhole = true;
            // The entry is pushed further down, so the current size is the index it will get.
            chain.push_back(entries.size());
            chainName = identifier;
        }
        // Interleaving takes precedence over the several-extents layout set above, and it keeps
        // the whole chain from getting an extent list.
        if (readUInt8(record, kFileUnitSizeOffset) != 0 || readUInt8(record, kInterleaveGapOffset) != 0) {
            report("iso_record_interleaved", index, span.offset, span.length, {});
            entry.layout = ISO9660ContentLayout::interleaved;
            chainWhole = false;
        }
        if (identifier.size() != k)
            report("iso_record_identifier_cut", index, span.offset, span.length, {});
        // An identifier shorter than its length byte says leaves the name empty rather than
        // showing part of it.
        entry.name = identifier.size() == k ? iso9660PresentedName(identifier, entry.isDirectory, useUCS2Names) : "";
        entry.extentLBA = readUInt32LE(view, static_cast<std::int64_t>(p + 2));
        entry.dataSize = readUInt32LE(view, static_cast<std::int64_t>(p + 10));
        entry.recordedDate = iso9660DecodeRecordDate(view, static_cast<std::int64_t>(p + 18));
        // The data lies beyond the image: the entry is listed, its content cannot be read.
        const std::uint64_t dataStart = std::uint64_t{entry.extentLBA} * (blockSize == 0 ? 1u : blockSize);
        if (entry.dataSize > 0 && !rangeFits(dataStart, entry.dataSize, sourceBytes))
            report("iso_record_extent_beyond", index, span.offset, span.length,
                   {entry.extentLBA, entry.dataSize});
        entries.push_back(std::move(entry));
        // Each record of the file gets the same full extent list, not only the first. A chain with
        // an interleaved part or too many extents keeps its entries, but they get no list.
        if (!chain.empty() && !multiExtent) {
            if (chainWhole && chain.size() <= iso9660MaxFileExtents) {
                std::vector<ISO9660FileExtent> extents;
                for (std::size_t i : chain) extents.push_back({entries[i].extentLBA, entries[i].dataSize});
                const ISO9660FileExtents shared(std::move(extents));
                for (std::size_t i : chain) entries[i].fileExtents = shared;
            }
            chain.clear();
        }
        return true;
    });
    // A damaged length was already reported inside the walk, so it is not reported again as a
    // crossed block.
    if (end == ISO9660WalkEnd::crossedBlock && !lengthDamaged) {
        // The walk stopped at the first record after the last one visited,
        // past the zero padding that ends a block.
        const std::size_t b = blockSize == 0 ? 1 : blockSize;
        while (next < bytes.size() && bytes[next] == 0) next = std::min(bytes.size(), (next / b + 1) * b);
        // The walk did not visit this record, so recordIndex is already its index. With 2048-byte
        // blocks and next at 2000 on a zero byte, the skip above has moved next to 2048.
        report("iso_record_crosses_block", recordIndex, next, next < bytes.size() ? bytes[next] : 0, {});
    }
    // Has to wait until the walk is over, because chain holds positions in entries that sorting
    // would change.
    sortISO9660Entries(entries);
    return entries;
}

std::optional<std::uint64_t> iso9660FindJolietDescriptor(ImageFileSectorSource& image) {
    return scanISO9660VolumeDescriptorSet(image);
}

std::optional<ISO9660PrimaryVolumeDescriptor> iso9660ReadPrimaryDescriptorFromFile(ImageFileSectorSource& image) {
    return readISO9660PrimaryVolumeDescriptor(image);
}

std::optional<std::uint32_t> iso9660FindTerminatorSector(ImageFileSectorSource& image) {
    // The cast selects the SectorSource overload; without it this function would call itself
    // without end.
    return iso9660FindTerminatorSector(static_cast<SectorSource&>(image));
}

std::vector<ISO9660DirectoryEntry> iso9660ReadDirectoryFromFile(ImageFileSectorSource& image, std::uint32_t extentLBA,
                                                                std::uint32_t dataSize, std::uint16_t blockSize,
                                                                std::uint64_t baseOffset, bool useUCS2Names) {
    // No diagnostics list is passed, so callers see irregularities only in the entries themselves.
    return readISO9660Directory(image, extentLBA, dataSize, blockSize, baseOffset, useUCS2Names);
}

// This is the order for listings. The Joliet conversion and the path tables sort by record
// identifier for themselves.
void sortISO9660Entries(std::vector<ISO9660DirectoryEntry>& entries) {
    sortByFileName(entries, [](const ISO9660DirectoryEntry& e) -> std::string_view { return e.name; });
}

// Streams one contiguous extent. A range that does not fit the source returns before the sink gets
// a byte, with the result still in its initial state.
FileStreamResult streamISO9660File(SectorSource& source, std::uint32_t extentLBA, std::uint32_t dataSize,
                                   std::uint32_t blockSize, const FileContentSink& sink) {
    FileStreamResult result;
    const std::uint64_t start = std::uint64_t{extentLBA} * std::max<std::uint32_t>(blockSize, 1);
    if (!rangeFits(start, dataSize, source.totalByteCount())) return result;
    result.complete = streamSourceRange(source, start, dataSize, sink, result, kISO9660StreamPieceBytes);
    return result;
}

} // namespace kx
