#include "filesystems/fat/FATDirectory.h"

#include "foundation/ByteReaders.h"
#include "filesystems/DOSDateTime.h"
#include "filesystems/BootRecordText.h"
#include "filesystems/fat/ClusterChain.h"
#include "filesystems/fat/DOSCodePage.h"
#include "foundation/CheckedMath.h"
#include "foundation/MessageFormatter.h"

#include <algorithm>
#include <charconv>

namespace kx {

namespace {

constexpr std::size_t kSlotSize = 32;

bool isLongNameSlot(ByteView bytes, std::uint64_t position) {
    if (!rangeFits(position, kSlotSize, bytes.size())) return false;
    const auto p = static_cast<std::int64_t>(position);
    return readUInt8(bytes, p + 11) == 0x0F && readUInt8(bytes, p + 12) == 0 && readUInt16LE(bytes, p + 26) == 0;
}

constexpr std::uint8_t kDeletedMark = 0xE5;
constexpr std::uint8_t kEscapedDeletedMark = 0x05;  // a name whose first byte really is 0xE5
constexpr std::uint8_t kSmallBaseBit = 0x08;
constexpr std::uint8_t kSmallExtensionBit = 0x10;

// A part of an 8.3 name without the padding around it: spaces and NULs,
// and white space too when asked.
ByteView namePart(ByteView part, bool alsoWhiteSpace) {
    auto isPadding = [&](std::uint8_t b) { return b == ' ' || b == 0 || (alsoWhiteSpace && b >= 0x09 && b <= 0x0D); };
    while (!part.empty() && isPadding(part.front())) part = part.subspan(1);
    while (!part.empty() && isPadding(part.back())) part = part.first(part.size() - 1);
    return part;
}

// A volume-label entry's 11 bytes are one name, not name and extension.
// A leading 0x05 stands for 0xE5 here too; a deleted entry's 0xE5 shows as
// U+FFFD.
std::string labelEntryText(ByteView stored) {
    Bytes name(stored.begin(), stored.end());
    std::string text;
    if (!name.empty() && name.front() == kDeletedMark) {
        text = "\xEF\xBF\xBD";
        name.erase(name.begin());
    } else if (!name.empty() && name.front() == kEscapedDeletedMark) {
        name.front() = kDeletedMark;
    }
    return text + dosVolumeLabelText(name);
}

// The 8.3 name as shown: code page text with the case bits of byte 12
// applied. A leading 0x05 stands for 0xE5; a deleted entry's 0xE5 hides
// the first character, which shows as U+FFFD. Empty when the 11 name bytes
// are not all there.
std::string shortNameText(ByteView bytes, std::int64_t p) {
    if (!rangeFits(p, 11, bytes.size())) return {};
    const ByteView stored = bytes.subspan(static_cast<std::size_t>(p), 11);
    const std::uint8_t caseBits = readUInt8(bytes, p + 12);
    const ByteView extension = namePart(stored.subspan(8), false);
    ByteView base = namePart(stored.first(8), !extension.empty());
    std::string name;
    const bool smallBase = (caseBits & kSmallBaseBit) != 0;
    if (!base.empty() && (base.front() == kDeletedMark || base.front() == kEscapedDeletedMark)) {
        name = base.front() == kDeletedMark ? "\xEF\xBF\xBD" : dosCodePageText(Bytes{kDeletedMark}, smallBase);
        base = base.subspan(1);
    }
    name += dosCodePageText(base, smallBase);
    if (extension.empty()) return name;
    return name + "." + dosCodePageText(extension, (caseBits & kSmallExtensionBit) != 0);
}

// Where the active table, its mirrors and cluster 2 lie, absolute; nothing
// when the record describes no tables (no FATs, or FATs of no sectors: the
// boot sector of another file system) or its geometry does not fit 64 bits.
struct ChainPlaces {
    std::uint64_t table = 0;
    std::vector<std::uint64_t> mirrors;
    std::uint64_t heap = 0;
    std::uint64_t clusterSize = 0;

    std::uint64_t clusterAt(std::uint64_t offset) const { return (offset - heap) / clusterSize + 2; }
};

// Whether the record describes cluster tables at all. FAT12 and FAT16 keep
// their size in the 16-bit field; a size taken from the 32-bit one there is
// their drive number and serial. (A record made by hand sets the size alone.)
bool describesTables(const FATBootRecord& record, DiskFileSystemType type) {
    const bool sizeFrom32Bits = record.sectorsPerFAT16 == 0 && record.sectorsPerFAT == record.sectorsPerFAT32;
    return record.numberOfFATs != 0 && record.sectorsPerFAT != 0 && (type == DiskFileSystemType::fat32 || !sizeFrom32Bits);
}

std::optional<ChainPlaces> chainPlaces(std::uint64_t volumeStart, const FATBootRecord& record, DiskFileSystemType type) {
    if (!describesTables(record, type)) return std::nullopt;
    const ClusterTableLayout layout = record.clusterTableLayout();
    if (layout.clusterByteSize == 0) return std::nullopt;
    // The table the volume marks active, not blindly the first one.
    const auto table = checkedAdd(volumeStart, layout.fatAreaOffset);
    const auto heap = checkedAdd(volumeStart, layout.clusterHeapOffset);
    if (!table || !heap) return std::nullopt;
    ChainPlaces places{*table, {}, *heap, layout.clusterByteSize};
    for (std::uint64_t mirror : layout.mirrorFATOffsets)
        if (const auto at = checkedAdd(volumeStart, mirror)) places.mirrors.push_back(*at);
    return places;
}

} // namespace

std::string fatAttributeLabel(std::uint8_t attributes) {
    static constexpr std::pair<std::uint8_t, const char*> words[] = {
        {0x01, "R"}, {0x02, "H"}, {0x04, "S"}, {0x08, "VOL"}, {0x10, "DIR"}, {0x20, "A"}, {0x40, "DEV"}};
    std::string label;
    for (const auto& [bit, word] : words) {
        if ((attributes & bit) == 0) continue;
        if (!label.empty()) label += ' ';
        label += word;
    }
    return label;
}

FATDirectoryEntry FATDirectoryEntry::parse(ByteView bytes, std::int64_t p, bool isFAT32, std::uint64_t absoluteOffset) {
    FATDirectoryEntry e;
    e.id = EntryID::make();
    e.absoluteOffset = absoluteOffset;
    if (rangeFits(p, 11, bytes.size())) {
        std::copy_n(bytes.begin() + p, 11, e.nameBytes.begin());
        e.hasNameBytes = true;
    }
    e.attributes = readUInt8(bytes, p + 11);
    e.shortName = !e.isVolumeLabel() ? shortNameText(bytes, p)
                  : e.hasNameBytes   ? labelEntryText(ByteView(e.nameBytes.data(), e.nameBytes.size()))
                                     : std::string{};
    const std::uint8_t first = readUInt8(bytes, p);
    e.isDeleted = first == kDeletedMark;
    e.firstByteIsEscapedE5 = first == kEscapedDeletedMark;
    e.isDotEntry = first == 0x2E;
    e.cpmAttributeByte = readUInt8(bytes, p + 12);
    e.novellDeletedFirstChar = trimmedText(bytes, p + 13, 1);
    e.drDosDate = readUInt16LE(bytes, p + 14);
    e.flexOSDate = readUInt16LE(bytes, p + 16);
    e.userID = readUInt16LE(bytes, p + 18);
    e.highWordOrLegacyField = readUInt16LE(bytes, p + 20);
    e.modifiedTimeRaw = readUInt16LE(bytes, p + 22);
    e.modifiedDateRaw = readUInt16LE(bytes, p + 24);
    e.startCluster = readUInt16LE(bytes, p + 26);
    if (isFAT32) e.startCluster |= static_cast<std::uint32_t>(e.highWordOrLegacyField) << 16;
    e.fileSize = readUInt32LE(bytes, p + 28);
    e.isFAT32 = isFAT32;
    return e;
}

std::optional<std::uint64_t> FATDirectoryEntry::dataByteOffset(const FATBootRecord& record) const {
    if (startCluster < 2) return std::nullopt;
    const auto clusterSize = std::uint64_t{record.sectorsPerCluster} * record.bytesPerSector;
    const auto into = checkedMul<std::uint64_t>(startCluster - 2, clusterSize);
    if (!into) return std::nullopt;
    return checkedAdd(record.dataAreaByteOffset(), *into);
}

std::string FATDirectoryEntry::nameRawHex() const {
    return hasNameBytes ? readHexString(ByteView(nameBytes.data(), nameBytes.size()), 0, 11) : std::string{};
}

std::string FATDirectoryEntry::attributeLabel() const { return fatAttributeLabel(attributes); }

std::string FATDirectoryEntry::modifiedTime() const {
    const unsigned t = modifiedTimeRaw;
    return formatMessage("%02u:%02u:%02u", {t >> 11, (t >> 5) & 0x3F, (t & 0x1F) * 2});
}

std::string FATDirectoryEntry::modifiedDate() const { return dosDateText(modifiedDateRaw); }

std::string FATDirectorySlot::identity() const {
    if (const auto* e = entry()) return "entry:" + e->id.text();
    const auto* lfn = longFileNameFragment();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, lfn->absoluteOffset).ptr;
    return "lfn:" + std::string(digits, end) + ":" + lfn->name;
}

std::string lfnFragmentText(ByteView bytes, std::int64_t p) {
    static constexpr std::pair<int, int> ranges[] = {{1, 5}, {14, 6}, {28, 2}};
    std::u16string units;
    for (const auto& [start, count] : ranges) {
        for (int i = 0; i < count; ++i) {
            const std::uint16_t unit = readUInt16LE(bytes, p + start + 2 * i);
            if (unit == 0x0000 || unit == 0xFFFF) return utf16UnitsToUTF8(units);
            units.push_back(static_cast<char16_t>(unit));
        }
    }
    return utf16UnitsToUTF8(units);
}

std::pair<std::string, std::size_t> assembleLongFileName(ByteView bytes, std::size_t slotIndex) {
    std::vector<std::string> fragments;
    std::size_t index = slotIndex;
    while (isLongNameSlot(bytes, static_cast<std::uint64_t>(index) * kSlotSize)) {
        fragments.push_back(lfnFragmentText(bytes, static_cast<std::int64_t>(index * kSlotSize)));
        ++index;
    }
    std::string name;
    for (auto it = fragments.rbegin(); it != fragments.rend(); ++it) name += *it;
    return {name, index - slotIndex};
}

std::vector<FATDirectorySlot> parseFATDirectorySlots(ByteView bytes, bool isFAT32,
                                                     const std::function<std::uint64_t(std::uint64_t)>& absoluteOffsetOf) {
    std::vector<FATDirectorySlot> slots;
    const std::size_t slotCount = bytes.size() / kSlotSize;
    // Slots are large: growing the list step by step would copy a big
    // folder several times over.
    std::size_t used = 0;
    while (used < slotCount && bytes[used * kSlotSize] != 0) ++used;
    slots.reserve(std::min(slotCount, used + 1));
    std::size_t i = 0;
    while (i < slotCount) {
        const std::size_t p = i * kSlotSize;
        if (isLongNameSlot(bytes, p)) {
            auto [name, used] = assembleLongFileName(bytes, i);
            slots.push_back({FATLongFileNameFragment{std::move(name), absoluteOffsetOf(p),
                                                     Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(p),
                                                           bytes.begin() + static_cast<std::ptrdiff_t>(p + kSlotSize))}});
            i += std::max<std::size_t>(used, 1);
            continue;
        }
        if (bytes[p] == 0) break;
        slots.push_back({FATDirectoryEntry::parse(bytes, static_cast<std::int64_t>(p), isFAT32, absoluteOffsetOf(p))});
        ++i;
    }
    return slots;
}

namespace {

// The most clusters a directory can span (its bytes in clusters of one sector).
constexpr std::uint64_t kMaxDirectoryClusters = kMaxFATDirectoryBytes / 128;

// The first cluster of the data-area directory at directoryOffset; nothing
// before the heap or past 32 bits.
std::optional<std::uint32_t> firstClusterOf(const ChainPlaces& places, std::uint64_t directoryOffset) {
    if (directoryOffset < places.heap) return std::nullopt;
    const std::uint64_t cluster = places.clusterAt(directoryOffset);
    if (cluster > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(cluster);
}

// The FAT32 root's first cluster; nothing on FAT12/16, whose root lies
// before the clusters.
std::optional<std::uint32_t> rootCluster(const FATBootRecord& record, DiskFileSystemType type) {
    if (type != DiskFileSystemType::fat32 || record.fat32RootDirCluster.value_or(0) < 2) return std::nullopt;
    return *record.fat32RootDirCluster;
}

// The clusters a chain read out of the directory at folderOffset must not
// enter: the root's and that directory's own (from the table alone).
ClusterFence directoryFence(SectorSource& source, const ChainPlaces& places, const FATBootRecord& record,
                            DiskFileSystemType type, std::optional<std::uint64_t> folderOffset) {
    std::vector<std::uint32_t> clusters;
    auto add = [&](std::uint32_t first) {
        const auto chain = chainClusterNumbers(source, places.table, first, type, kMaxDirectoryClusters);
        clusters.insert(clusters.end(), chain.begin(), chain.end());
    };
    if (const auto root = rootCluster(record, type)) add(*root);
    if (folderOffset)
        if (const auto first = firstClusterOf(places, *folderOffset)) add(*first);
    return ClusterFence(std::move(clusters));
}

// The slot that ends the directory, when the slots around it say it is no
// end: slots after it still hold data, or a long name before it waits for
// its entry. The end is then a damaged entry, and what follows is not listed.
std::optional<std::uint64_t> endBeforeData(ByteView bytes) {
    const std::size_t slotCount = bytes.size() / kSlotSize;
    for (std::size_t i = 0; i < slotCount; ++i) {
        const std::size_t p = i * kSlotSize;
        if (isLongNameSlot(bytes, p) || bytes[p] != 0) continue;
        const auto rest = bytes.subspan(p + kSlotSize, (slotCount - i - 1) * kSlotSize);
        const bool nameWaits = i > 0 && isLongNameSlot(bytes, p - kSlotSize);
        if (nameWaits || std::any_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b != 0; })) return p;
        return std::nullopt;
    }
    return std::nullopt;
}

// Whether the bytes end inside a long-name set: no end mark before, and
// long-name slots up to the last slot with no 8.3 entry after them.
bool endsInLongName(ByteView bytes) {
    const std::size_t slotCount = bytes.size() / kSlotSize;
    for (std::size_t i = 0; i < slotCount; ++i) {
        const std::size_t p = i * kSlotSize;
        if (!isLongNameSlot(bytes, p) && bytes[p] == 0) return false;
    }
    return slotCount > 0 && isLongNameSlot(bytes, (slotCount - 1) * kSlotSize);
}

LocatedDiagnostic dataAfterEnd(std::uint64_t at) {
    LocatedDiagnostic diagnostic;
    diagnostic.kind = "fat_directory_data_after_end";
    diagnostic.structure = "fat_structure_directory";
    diagnostic.offset = at;
    diagnostic.length = kSlotSize;
    return diagnostic;
}

LocatedDiagnostic longNameCut(std::uint64_t cluster, std::uint64_t offset, std::uint64_t clusterSize) {
    LocatedDiagnostic diagnostic;
    diagnostic.kind = "fat_directory_long_name_cut";
    diagnostic.structure = "fat_structure_cluster_chain";
    diagnostic.index = static_cast<std::int64_t>(cluster);
    diagnostic.offset = offset;
    diagnostic.length = clusterSize;
    diagnostic.arguments = {cluster};
    return diagnostic;
}

} // namespace

std::vector<FATDirectorySlot> readFATDirectory(SectorSource& source, std::uint64_t directoryOffset,
                                               std::uint64_t volumeStart, const FATBootRecord& record,
                                               DiskFileSystemType type, std::vector<LocatedDiagnostic>* diagnostics) {
    if (diagnostics) diagnostics->clear();
    auto say = [&](LocatedDiagnostic diagnostic) {
        if (diagnostics) diagnostics->push_back(std::move(diagnostic));
    };
    const bool isFAT32 = type == DiskFileSystemType::fat32;
    // Without a table the sector is no FAT boot sector (HPFS keeps its own
    // fields there), and a root area placed by it would be made up.
    if (!describesTables(record, type)) {
        LocatedDiagnostic noTables = stopBeforeFirstCluster("fat_no_tables", "fat_structure_boot_sector", volumeStart);
        noTables.length = 512;
        noTables.arguments = {std::uint64_t{record.numberOfFATs},
                              std::uint64_t{type == DiskFileSystemType::fat32 ? record.sectorsPerFAT : record.sectorsPerFAT16}};
        say(std::move(noTables));
        return {};
    }
    const std::uint64_t bps = record.bytesPerSector;
    const std::uint64_t rootSectors =
        std::uint64_t{record.reservedSectors} + std::uint64_t{record.numberOfFATs} * record.sectorsPerFAT;
    const auto rootOffset = checkedAdd(volumeStart, bps * rootSectors);
    if (!isFAT32 && rootOffset && directoryOffset == *rootOffset) {
        const std::uint64_t areaBytes = std::uint64_t{record.rootDirEntries} * kSlotSize;
        const Bytes bytes = source.read(directoryOffset, static_cast<std::int64_t>(areaBytes));
        if (bytes.size() < areaBytes) {
            LocatedDiagnostic shortArea;
            shortArea.kind = "fat_root_area_short";
            shortArea.structure = "fat_structure_root_area";
            shortArea.offset = directoryOffset + bytes.size();
            shortArea.length = areaBytes - bytes.size();
            shortArea.arguments = {std::uint64_t{bytes.size()}, areaBytes};
            say(std::move(shortArea));
        } else if (const auto end = endBeforeData(bytes)) {
            say(dataAfterEnd(directoryOffset + *end));
        }
        return parseFATDirectorySlots(bytes, false, [&](std::uint64_t i) { return directoryOffset + i; });
    }

    const auto places = chainPlaces(volumeStart, record, type);
    if (!places) {
        say(record.truncation(volumeStart).value_or(
            stopBeforeFirstCluster("fat_layout_unusable", "fat_structure_boot_sector", volumeStart)));
        return {};
    }
    const auto firstCluster = firstClusterOf(*places, directoryOffset);
    if (!firstCluster) {
        say(stopBeforeFirstCluster("fat_directory_outside_clusters", "fat_structure_directory", directoryOffset));
        return {};
    }
    // Another directory's clusters are not this one's: a chain that runs
    // into the root's ends there. The root's own loops end the walk anyway.
    const bool isRoot = rootCluster(record, type) == *firstCluster;
    const ClusterChain chain =
        walkClusterChain(source, places->table, places->heap, places->clusterSize, *firstCluster, type,
                         kMaxFATDirectoryBytes,
                         isRoot ? ClusterFence{} : directoryFence(source, *places, record, type, std::nullopt));
    const auto absoluteOffsetOf = [&](std::uint64_t i) {
        const std::uint64_t k = i / places->clusterSize;
        if (k < chain.clusterOffsets.size()) return chain.clusterOffsets[k] + i % places->clusterSize;
        return directoryOffset + i;
    };
    std::vector<std::uint32_t> clusters;
    clusters.reserve(chain.clusterOffsets.size());
    for (std::uint64_t offset : chain.clusterOffsets) clusters.push_back(static_cast<std::uint32_t>(places->clusterAt(offset)));
    if (chain.cut) say(*chain.cut);
    // A table copy that goes on where the one in use ends (or goes
    // elsewhere): the listing may lack what the other copy links in.
    if (auto differ = chainTablesDisagree(source, places->table, places->mirrors, clusters, type)) say(std::move(*differ));
    // The chain ended inside a long name's set: its entry is missing.
    if (!chain.cut && !clusters.empty() && endsInLongName(chain.bytes))
        say(longNameCut(clusters.back(), chain.clusterOffsets.back(), places->clusterSize));
    if (!chain.cut)
        if (const auto end = endBeforeData(chain.bytes)) say(dataAfterEnd(absoluteOffsetOf(*end)));
    return parseFATDirectorySlots(chain.bytes, isFAT32, absoluteOffsetOf);
}

ClusterChain readFATFileClusters(SectorSource& source, const FATDirectoryEntry& entry, std::uint64_t volumeStart,
                                 const FATBootRecord& record, DiskFileSystemType type, std::uint64_t folderOffset) {
    const auto places = chainPlaces(volumeStart, record, type);
    if (!places || entry.fileSize == 0) return {};
    // A 32-bit size always counts in clusters.
    const std::uint64_t clusters = *clustersCovering(entry.fileSize, places->clusterSize);
    ClusterChain chain = walkClusterChain(source, places->table, places->heap, places->clusterSize, entry.startCluster,
                                          type, clusters * places->clusterSize,
                                          directoryFence(source, *places, record, type, folderOffset));
    // The file's size, not a cap, ended the walk.
    if (chain.truncated) chain.cut.reset();
    chain.truncated = false;
    // The chain ended before the file did.
    if (!chain.cut && chain.clusterOffsets.size() < clusters) {
        LocatedDiagnostic cut;
        cut.kind = "fat_chain_short";
        cut.structure = "fat_structure_cluster_chain";
        const std::uint64_t last =
            chain.clusterOffsets.empty() ? entry.startCluster : places->clusterAt(chain.clusterOffsets.back());
        cut.index = static_cast<std::int64_t>(last);
        if (!chain.clusterOffsets.empty()) cut.offset = chain.clusterOffsets.back();
        cut.length = places->clusterSize;
        cut.arguments = {last};
        chain.cut = std::move(cut);
    }
    return chain;
}

FileStreamResult streamFATFile(SectorSource& source, const FATDirectoryEntry& entry, std::uint64_t volumeStart,
                               const FATBootRecord& record, DiskFileSystemType type, std::uint64_t folderOffset,
                               const FileContentSink& sink) {
    const auto places = chainPlaces(volumeStart, record, type);
    if (!places) return {};
    // An empty file has no chain to check.
    if (entry.fileSize == 0)
        return streamClusterChain(source, places->table, places->heap, places->clusterSize, entry.startCluster, type, 0,
                                  sink);
    return streamClusterChain(source, places->table, places->heap, places->clusterSize, entry.startCluster, type,
                              entry.fileSize, sink, directoryFence(source, *places, record, type, folderOffset));
}

} // namespace kx
