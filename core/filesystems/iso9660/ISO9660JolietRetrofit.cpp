/*
 * Rewrites an ISO 9660 image in place so that its files can also be reached through Joliet names.
 * The work has a fixed order: checks first, then the primary root is copied to the end, its
 * subdirectories are told of the move, the Joliet directories and their path tables are appended,
 * and only then are the two descriptor sectors written. File data is not copied, since records of
 * both trees name the same extents. The public functions hold the image's I/O lock and call one
 * another while holding it, so one thread has to be able to take that lock repeatedly.
 */
#include "filesystems/iso9660/ISO9660JolietRetrofit.h"

#include "disk/ImageFileSectorSource.h"
#include "foundation/ByteReaders.h"
#include "filesystems/iso9660/ISO9660DirectoryRecords.h"
#include "filesystems/iso9660/ISO9660ImageBuilder.h"
#include "filesystems/iso9660/ISO9660ImageEditor.h"
#include "filesystems/iso9660/ISO9660PathTables.h"
#include "filesystems/iso9660/ISO9660Reader.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

namespace kx {

namespace {

// Deeper trees than this are taken for damage rather than walked.
constexpr int maxConversionDepth = 256;

// State shared by one whole recursion. visited holds the extent of each directory entered so far,
// and blockSize must not be 0, since it is used as a divisor.
struct Conversion {
    ImageFileSectorSource& image;
    std::uint32_t blockSize;
    ISO9660Date date;
    std::unordered_set<std::uint32_t> visited;
};

// Fills the image with zeros up to a multiple of b, so that the next append starts at a whole
// block number. With b = 2048 and 5000 bytes, rest is 904 and 1144 zeros bring the length to 6144.
bool padToBlock(ImageFileSectorSource& image, std::uint32_t b) {
    std::uint64_t rest = image.totalByteCount() % b;
    if (rest == 0) return true;
    Bytes zeros(b - rest, 0);
    return image.append(zeros).has_value();
}

// Reserves this directory's extent before descending, because the children's ".." records need its
// block and size, and fills it in afterwards, because its own records need the children's. A
// failure at any depth ends the whole conversion.
std::optional<ISO9660ConvertedDirectory> convert(Conversion& c, std::uint32_t extentLBA, std::uint32_t dataSize,
                                                 std::uint32_t parentLBA, std::uint32_t parentDataSize, bool isRoot,
                                                 int depth) {
    // insert answers false for an extent already entered, so a directory that leads back to an
    // ancestor, or that two parents share, ends the conversion instead of being walked again.
    if (depth > maxConversionDepth || !c.visited.insert(extentLBA).second) return std::nullopt;
    const std::uint32_t b = c.blockSize;
    auto entries = iso9660ReadDirectoryFromFile(c.image, extentLBA, dataSize, static_cast<std::uint16_t>(b), 0, false);
    if (entries.size() + 2 > iso9660MaxPathTableDirectories) return std::nullopt;

    // Joliet records are kept in the order of their UCS-2 identifiers.
    std::vector<std::size_t> order(entries.size());
    std::vector<Bytes> sizing;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        order[i] = i;
        // These records carry zeros for extent and size and serve only for sorting and measuring.
        // Both fields have a fixed width, so the final records take the same space.
        sizing.push_back(iso9660NamedRecord(entries[i].name, entries[i].isDirectory, 0, 0, c.date, true));
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return iso9660RecordIdentifierLess(iso9660RecordIdentifier(sizing[x]), iso9660RecordIdentifier(sizing[y]), true);
    });
    std::vector<Bytes> records{iso9660DotRecord(0x00, 0, 0, c.date), iso9660DotRecord(0x01, 0, 0, c.date)};
    for (std::size_t i : order) records.push_back(sizing[i]);
    const std::size_t s = iso9660LayoutDirectoryRecords(records, b).size();
    if (s > iso9660MaxDirectoryBytes) return std::nullopt;
    const auto size = static_cast<std::uint32_t>(s);

    if (!padToBlock(c.image, b)) return std::nullopt;
    // Computed in 64 bits because a directory record stores block numbers in 32; with 2048-byte
    // blocks the limit is reached at 8 TiB.
    std::uint64_t j64 = c.image.totalByteCount() / b;
    if (j64 > 0xFFFFFFFFull) return std::nullopt;
    const auto j = static_cast<std::uint32_t>(j64);
    // Zeros hold the place, since the children append their own extents behind it before the real
    // records are known.
    if (!c.image.append(Bytes(s, 0))) return std::nullopt;

    // Indexed like entries, not like order: children are converted in listing order, and the
    // sorted order is applied when the records are put together.
    std::vector<Bytes> named(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        ISO9660Date recorded = entry.recordedDate.value_or(c.date);
        if (entry.isDirectory) {
            auto child = convert(c, entry.extentLBA, entry.dataSize, j, size, false, depth + 1);
            if (!child) return std::nullopt;
            named[i] = iso9660NamedRecord(entry.name, true, child->extentLBA, child->dataSize, recorded, true);
        } else {
            named[i] = iso9660NamedRecord(entry.name, false, entry.extentLBA, entry.dataSize, recorded, true);
        }
    }
    // The root names itself as its parent; another directory names the extent its caller reserved.
    records = {iso9660DotRecord(0x00, j, size, c.date),
               isRoot ? iso9660DotRecord(0x01, j, size, c.date) : iso9660DotRecord(0x01, parentLBA, parentDataSize, c.date)};
    for (std::size_t i : order) records.push_back(named[i]);
    Bytes layout = iso9660LayoutDirectoryRecords(records, b);
    // The children already recorded s as this directory's size, and other extents may lie right
    // behind the reserved bytes, so a layout of another length cannot be written here.
    if (layout.size() != s) return std::nullopt;
    if (!c.image.write(static_cast<std::uint64_t>(j) * b, layout)) return std::nullopt;
    return ISO9660ConvertedDirectory{j, size};
}

// Searches depth first and stops at the first file that is not one plain extent. A directory met
// again or lying too deep counts as holding none here; convert refuses such trees itself.
bool holdsFileInPieces(ImageFileSectorSource& image, std::uint32_t extentLBA, std::uint32_t dataSize, std::uint32_t b,
                       std::unordered_set<std::uint32_t>& visited, int depth) {
    if (depth > maxConversionDepth || !visited.insert(extentLBA).second) return false;
    for (const auto& entry : iso9660ReadDirectoryFromFile(image, extentLBA, dataSize, static_cast<std::uint16_t>(b), 0, false)) {
        if (entry.isDirectory ? holdsFileInPieces(image, entry.extentLBA, entry.dataSize, b, visited, depth + 1)
                              : entry.layout != ISO9660ContentLayout::oneExtent)
            return true;
    }
    return false;
}

} // namespace

bool iso9660PrimaryTreeHoldsFileInPieces(ImageFileSectorSource& image) {
    std::lock_guard guard(image.ioLock());
    auto primary = iso9660ReadPrimaryDescriptorFromFile(image);
    if (!primary || primary->sizeOfSector == 0) return false;
    std::unordered_set<std::uint32_t> visited;
    return holdsFileInPieces(image, primary->rootEntryFirstDataSector, primary->rootEntrySizeOfData,
                             primary->sizeOfSector, visited, 0);
}

// The parent values matter only when isRoot is false. Each call starts with an empty visited set,
// and a block size of 0 becomes 1 to keep the divisions defined.
std::optional<ISO9660ConvertedDirectory> iso9660ConvertDirectoryToJoliet(
    ImageFileSectorSource& image, std::uint32_t extentLBA, std::uint32_t dataSize, std::uint32_t parentLBA,
    std::uint32_t parentDataSize, bool isRoot, std::uint32_t blockSize, ISO9660Date date) {
    std::lock_guard guard(image.ioLock());
    Conversion c{image, blockSize == 0 ? 1 : blockSize, date, {}};
    return convert(c, extentLBA, dataSize, parentLBA, parentDataSize, isRoot, 0);
}

// Everything before the first padding only reads, so a refusal up to there leaves the image as it
// was. Later failures return without undoing earlier writes.
bool addJolietTreeToImage(ImageFileSectorSource& image, ISO9660Date date) {
    std::lock_guard guard(image.ioLock());
    if (!image.isWritable()) return false;
    if (iso9660FindJolietDescriptor(image)) return false;
    auto primary = iso9660ReadPrimaryDescriptorFromFile(image);
    if (!primary || primary->sizeOfSector == 0) return false;
    // The terminator's sector and the root record's place count 2048-byte
    // sectors from sector 16; other block sizes or places are refused.
    if (primary->sizeOfSector != iso9660DescriptorSize) return false;
    if (iso9660FindPrimaryDescriptorOffset(image) != iso9660DescriptorSetStart) return false;
    auto terminator = iso9660FindTerminatorSector(image);
    if (!terminator) return false;
    const std::uint32_t b = primary->sizeOfSector;
    const std::uint32_t t = *terminator;
    const std::uint32_t r = primary->rootEntryFirstDataSector;
    const std::uint32_t d = primary->rootEntrySizeOfData;
    // The descriptor set has to stay unbroken. With t = 17 and r = 18, the Joliet descriptor takes
    // sector 17 and the terminator moves to 18, the old root's first block.
    if (r != t + 1) return false;
    // A Joliet record per part would need the parts' flags and interleaving,
    // which the listing does not keep; a file in pieces is refused instead.
    if (iso9660PrimaryTreeHoldsFileInPieces(image)) return false;

    // The directory reader stops at the same limit, so a larger root would be listed only in part.
    if (d == 0 || d > iso9660MaxDirectoryBytes) return false;
    Bytes root = image.read(static_cast<std::uint64_t>(r) * b, d);
    if (root.size() != d) return false;

    // Move the primary root to the end. Its "." names itself and its ".."
    // (the root being its own parent) too, so both follow it.
    if (!padToBlock(image, b)) return false;
    std::uint64_t r2_64 = image.totalByteCount() / b;
    if (r2_64 > 0xFFFFFFFFull) return false;
    const auto r2 = static_cast<std::uint32_t>(r2_64);
    int dots = 0;
    ByteView rootView(root);
    std::vector<std::size_t> dotOffsets;
    // The walk ends after two records, because "." and ".." come first in a directory. Only those
    // that name the old root block are kept for patching.
    iso9660WalkRecords(rootView, b, [&](const ISO9660RecordSpan& span) {
        ByteView record = rootView.subspan(span.offset, span.length);
        if (iso9660RecordIsDotOrDotDot(record) && readUInt32LE(record, 2) == r) dotOffsets.push_back(span.offset);
        return ++dots < 2;
    });
    Bytes moved = root;
    // Extent and length lie next to each other from byte 2 of a record, so one copy replaces both.
    // The same bytes go into the descriptor's root record.
    Bytes fields = iso9660ExtentAndLength(r2, d);
    for (std::size_t offset : dotOffsets) std::copy(fields.begin(), fields.end(), moved.begin() + static_cast<std::ptrdiff_t>(offset + 2));
    iso9660PadToMultiple(moved, b);
    // The dot records already name r2, so the append has to land exactly there.
    if (iso9660AppendExtent(image, moved, b) != r2) return false;
    if (!image.write(iso9660PrimaryRootRecordOffset, fields)) return false;

    // Only direct subdirectories of the root name it in their ".." records; deeper ones have other
    // parents and stay as they are.
    for (const auto& entry : iso9660ReadDirectoryFromFile(image, r2, d, static_cast<std::uint16_t>(b), 0, false)) {
        if (entry.isDirectory) iso9660RepointParentRecord(image, entry.extentLBA, b, r, r2, d);
    }

    auto jolietRoot = iso9660ConvertDirectoryToJoliet(image, r2, d, 0, 0, true, b, date);
    if (!jolietRoot) return false;

    auto tables = iso9660AppendPathTables(image, jolietRoot->extentLBA, jolietRoot->dataSize, b, true);
    if (!tables) return false;

    ISO9660VolumeDescriptorValues joliet;
    joliet.type = 2;
    joliet.escapeSequence = iso9660JolietEscape;
    joliet.ucs2Texts = true;
    joliet.volumeName = primary->volumeIdentifier;
    joliet.blockSize = b;
    // The final size is not known yet, because the primary path tables are still to be appended.
    joliet.volumeSpaceSize = 0;
    joliet.pathTableSize = tables->size;
    joliet.typeLPathTableLBA = tables->typeLLBA;
    joliet.typeMPathTableLBA = tables->typeMLBA;
    joliet.rootExtentLBA = jolietRoot->extentLBA;
    joliet.rootDataSize = jolietRoot->dataSize;
    joliet.date = date;
    // Written only once the tree and tables it points to exist. This replaces the old terminator,
    // and the next write puts a new one over the root block whose copy is already at r2.
    if (!image.write(static_cast<std::uint64_t>(t) * b, makeISO9660VolumeDescriptor(joliet))) return false;
    if (!image.write(static_cast<std::uint64_t>(r) * b, makeISO9660Terminator(b))) return false;

    // The primary path tables named the old root, which is now the terminator.
    iso9660RegeneratePathTables(image, iso9660DescriptorSetStart, false);
    // Comes last because regenerating the path tables makes the image longer.
    iso9660UpdateVolumeSpaceSize(image, b);
    return true;
}

} // namespace kx
