// FAT volumes made by mkfs.fat and filled by mtools, then damaged or
// relabelled byte by byte, each judged against the dosfstools tools.
#include "FixtureTools.h"

#include "disk/MemorySectorSource.h"
#include "filesystems/DiskFileSystemType.h"
#include "filesystems/fat/ClusterChain.h"
#include "filesystems/fat/FATDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace kx {
namespace {

using test::put16;
using test::put32;
using test::shellQuoted;
using Type = DiskFileSystemType;

// An image with its table entries read and written as the type packs them.
struct Volume : test::FATImage {
    // Rewrites the whole image file but leaves bytes and record alone, so entry, chain and find go
    // on answering for the image as last loaded. Tests rely on that when they look things up after
    // saving damage.
    void save(const Bytes& changed) const { test::writeFileBytes(path, changed); }
    // Writes only the tables of changed into the file, which holds the rest.
    void saveTables(const Bytes& changed) const {
        // Opening for both reading and writing keeps the existing contents; an output-only open
        // would truncate the image and lose everything outside the tables.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Asking for the copy numbered numberOfFATs gives the first byte after the last table, so
        // the range covers all the copies in one write.
        const std::uint64_t from = tableOffset(0), to = tableOffset(record.numberOfFATs);
        file.seekp(static_cast<std::streamoff>(from));
        file.write(reinterpret_cast<const char*>(changed.data() + from), static_cast<std::streamsize>(to - from));
        // A failed ASSERT leaves only this function; the calling test carries on, with the failure
        // recorded.
        ASSERT_TRUE(file.good()) << path;
    }

    std::uint64_t clusterBytes() const { return std::uint64_t{record.bytesPerSector} * record.sectorsPerCluster; }
    // Tables lie back to back after the reserved sectors. With 512-byte sectors, 1 reserved sector
    // and 9 sectors per table, copy 0 starts at 512 and copy 1 at (1 + 9) * 512 = 5120.
    std::uint64_t tableOffset(unsigned copy) const {
        return std::uint64_t{record.bytesPerSector} * (record.reservedSectors + copy * record.sectorsPerFAT);
    }
    // Data clusters are numbered from 2, so cluster 2 sits at the very start of the data area and
    // cluster 5 lies three clusters in. A number below 2 would wrap round in the unsigned
    // subtraction, so callers must pass a real data cluster.
    std::uint64_t clusterOffset(std::uint32_t cluster) const {
        return record.dataAreaByteOffset() + (cluster - 2) * clusterBytes();
    }
    // Reads the first table only, and from the loaded bytes, never from a damaged copy a test
    // holds beside them.
    std::uint32_t entry(std::uint32_t cluster) const {
        const std::uint64_t table = tableOffset(0);
        if (type == Type::fat12) {
            // Two 12-bit entries share three bytes. Cluster 4 starts at byte 6 and takes the low
            // 12 bits of the pair; cluster 5 starts at 15 / 2 = byte 7 and takes the high 12 bits,
            // so byte 7 belongs to both.
            const std::uint64_t at = table + cluster * 3 / 2;
            const unsigned pair = bytes[at] | bytes[at + 1] << 8;
            return cluster & 1 ? pair >> 4 : pair & 0xFFF;
        }
        if (type == Type::fat16) return bytes[table + 2 * cluster] | bytes[table + 2 * cluster + 1] << 8;
        // Built from the highest byte down, as the table is little-endian. The top four bits of a
        // FAT32 entry are reserved and not part of the cluster number, hence the mask.
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | bytes[table + 4 * cluster + static_cast<unsigned>(i)];
        return value & 0x0FFFFFFF;
    }
    // Into the given copies of the table.
    void setEntry(Bytes& into, std::uint32_t cluster, std::uint32_t value, std::initializer_list<unsigned> copies) const {
        // Changes only the buffer handed in. Naming copy 0 alone makes the tables disagree, while
        // naming both keeps them consistent, so that only the chain itself is wrong.
        for (unsigned copy : copies) {
            const std::uint64_t table = tableOffset(copy);
            if (type == Type::fat12) {
                const std::uint64_t at = table + cluster * 3 / 2;
                if (cluster & 1) {
                    // An odd entry owns the high half of its first byte; the low half is the end
                    // of the entry before it and must survive. Writing 0xABC for cluster 5 puts C
                    // in the high half of byte 7 and 0xAB in byte 8.
                    into[at] = static_cast<std::uint8_t>((into[at] & 0x0F) | (value << 4 & 0xF0));
                    into[at + 1] = static_cast<std::uint8_t>(value >> 4);
                } else {
                    // An even entry owns its first byte and the low half of the next. Writing
                    // 0xABC for cluster 4 puts 0xBC in byte 6 and A in the low half of byte 7,
                    // keeping the half that belongs to cluster 5.
                    into[at] = static_cast<std::uint8_t>(value);
                    into[at + 1] = static_cast<std::uint8_t>((into[at + 1] & 0xF0) | (value >> 8 & 0x0F));
                }
            } else if (type == Type::fat16) {
                put16(into, table + 2 * cluster, static_cast<std::uint16_t>(value));
            } else {
                put32(into, table + 4 * cluster, value);
            }
        }
    }
    // The highest value of each width. FAT takes the top eight values as end marks, which is why
    // chain clears the low three bits to find the lowest of them, 0xFF8 on FAT12.
    std::uint32_t endMark() const { return type == Type::fat12 ? 0xFFF : type == Type::fat16 ? 0xFFFF : 0x0FFFFFFF; }
    std::vector<std::uint32_t> chain(std::uint32_t cluster) const {
        std::vector<std::uint32_t> clusters;
        // Starts with the cluster given and stops at a free entry (0), at 1 or at an end mark. The
        // size limit ends the walk should the chain loop.
        while (cluster >= 2 && cluster < (endMark() & ~7u) && clusters.size() < 100000) {
            clusters.push_back(cluster);
            cluster = entry(cluster);
        }
        return clusters;
    }
    // The inverse of clusterOffset: the division rounds down, so an offset anywhere inside a
    // cluster gives that cluster. The offset must lie in the data area, which rules out the fixed
    // root of FAT12 and FAT16.
    std::uint32_t clusterAt(std::uint64_t offset) const {
        return static_cast<std::uint32_t>((offset - record.dataAreaByteOffset()) / clusterBytes() + 2);
    }
    // Lists the folder with the reader under test, from the loaded bytes, and compares names
    // exactly, letter case included. The entry is returned by value because the listing it comes
    // from ends with this call.
    FATDirectoryEntry find(std::uint64_t folder, const std::string& shortName) const {
        MemorySectorSource source(bytes);
        for (const auto& slot : readFATDirectory(source, folder, 0, record, type))
            if (slot.entry() && slot.entry()->shortName == shortName) return *slot.entry();
        // There is no entry to return, so after recording the failure it throws, which ends the
        // calling test instead of letting it work on a made-up one.
        ADD_FAILURE() << shortName << " is not in the folder at " << folder;
        throw std::runtime_error("fixture entry missing");
    }
};

Volume makeVolume(const test::TemporaryFolder& folder, const std::string& name, int bits, int kilobytes,
                  const std::string& options = "", int sectorsPerCluster = 1) {
    Volume volume;
    volume.path = (folder / name).string();
    std::filesystem::remove(volume.path);  // mkfs.fat -C makes a new file only
    test::run("mkfs.fat -C -F " + std::to_string(bits) + " -s " + std::to_string(sectorsPerCluster) + " " + options +
              " " + shellQuoted(volume.path) + " " + std::to_string(kilobytes));
    // Loads the volume as mkfs.fat left it. A test that then changes the file through mtools must
    // load again, or its bytes and offsets describe the empty volume.
    volume.load();
    return volume;
}

Type typeOf(int bits) { return bits == 12 ? Type::fat12 : bits == 16 ? Type::fat16 : Type::fat32; }

// What fsck.fat -n says of the image, whatever its exit status.
std::string fsckSays(const std::string& path) { return test::runCommand("fsck.fat -n " + shellQuoted(path)).output; }

// Kind and cluster must match in the same diagnostic; its place in the list does not matter.
bool says(const std::vector<LocatedDiagnostic>& diagnostics, const std::string& kind, std::uint32_t cluster) {
    return std::any_of(diagnostics.begin(), diagnostics.end(),
                       [&](const LocatedDiagnostic& d) { return d.kind == kind && d.index == std::int64_t{cluster}; });
}

// The 11 label bytes are one name in both places that hold it, read through
// the DOS code page as fatlabel reads it, with its padding dropped.
TEST(FATVolumeLabels, BootSectorAndRootEntryReadAsFatlabelDoes) {
    test::TemporaryFolder folder;
    // Every stored string must be exactly 11 bytes, blanks included, since that many are copied
    // without looking at the length. One literal is split before its B because B is a hex digit
    // and would otherwise be read as part of the \x81 escape.
    struct Case {
        const char* stored;  // the 11 bytes
        const char* shown;
    } cases[] = {
        {"\x8E          ", "Ä"},                 // one code-page letter
        {"\xE5\xE5\xE5        ", "σσσ"},          // the root entry keeps its first 0xE5 as 0x05
        {"A \x81" "B       ", "A üB"},            // a blank inside
        {"TESTFAT16  ", "TESTFAT16"},             // more than eight characters
        {"VTech 1070 ", "VTech 1070"},            // a blank where an extension would start
        {"A B C D E F", "A B C D E F"},           // all eleven, blanks between
        {"NAME\x99\x9A WXYZ", "NAMEÖÜ WXYZ"},      // code-page letters across the eighth byte
    };
    for (int bits : {12, 16, 32}) {
        SCOPED_TRACE(bits);
        const Volume made = makeVolume(folder, "label" + std::to_string(bits) + ".img", bits,
                                       bits == 12 ? 1440 : bits == 16 ? 16384 : 40000, "-n KXLABEL");
        MemorySectorSource madeSource(made.bytes);
        std::optional<std::uint64_t> labelEntry;
        // The -n option makes mkfs.fat write a label entry in the root. Its byte offset in the
        // image is kept so that each case can overwrite the name in place.
        for (const auto& slot : readFATDirectory(madeSource, made.rootOffset(), 0, made.record, made.type))
            if (slot.entry() && slot.entry()->isVolumeLabel()) labelEntry = slot.entry()->absoluteOffset;
        ASSERT_TRUE(labelEntry);
        // FAT32 puts 28 more bytes of fields before the label than FAT12 and FAT16 do, which moves
        // it from 43 to 71.
        const std::size_t bootLabel = bits == 32 ? 71 : 43;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.shown);
            Bytes changed = made.bytes;
            std::memcpy(changed.data() + bootLabel, c.stored, 11);
            if (bits == 32) std::memcpy(changed.data() + 6 * 512 + bootLabel, c.stored, 11);  // the backup sector
            std::memcpy(changed.data() + *labelEntry, c.stored, 11);
            // A first byte of 0xE5 marks a directory slot as deleted, so the label would vanish
            // from the listing. The boot sector has no such rule and keeps 0xE5.
            if (changed[*labelEntry] == 0xE5) changed[*labelEntry] = 0x05;
            made.save(changed);
            // A copy is reloaded from the saved file, so its record comes from the changed boot
            // sector while made stays intact for the next case.
            Volume volume = made;
            volume.load();
            EXPECT_EQ(volume.record.volumeLabel, c.shown);
            MemorySectorSource source(changed);
            std::string entryName = "(no entry)";
            // Looked up by position, not by name or kind, so a wrongly read name shows up in the
            // comparison below.
            for (const auto& slot : readFATDirectory(source, volume.rootOffset(), 0, volume.record, volume.type))
                if (slot.entry() && slot.entry()->absoluteOffset == *labelEntry) entryName = slot.entry()->shortName;
            EXPECT_EQ(entryName, c.shown);
            // The code page is fixed at 437 and the locale at UTF-8 so that the output can be
            // compared with the UTF-8 strings above on any machine.
            std::string fatlabel = test::run("LC_ALL=C.UTF-8 fatlabel -c 437 " + shellQuoted(volume.path));
            while (!fatlabel.empty() && fatlabel.back() == '\n') fatlabel.pop_back();
            // Only the last line is the label, as messages may come before it. With a single line
            // rfind finds nothing and returns npos, and npos + 1 wraps to 0, so the whole string
            // is taken.
            EXPECT_EQ(fatlabel.substr(fatlabel.rfind('\n') + 1), c.shown);
        }
    }
}

// A boot sector that names no table, or tables of no sectors, is another
// file system's (HPFS keeps 0 there): no FAT type, and no listing made up
// from where its root would be. Every real FAT volume stays recognised.
TEST(FATVolumeDetection, BootSectorsWithoutTablesAreNoFATVolume) {
    test::TemporaryFolder folder;
    // The sizes must suit the type, as FAT is told apart by its number of clusters: below 4085 is
    // FAT12, below 65525 is FAT16. So 8192 KiB in 4 KiB clusters has at most 2048, 102400 KiB in 2
    // KiB clusters at most 51200, and 307200 KiB in 4 KiB clusters somewhat under 76800, which is
    // still FAT32.
    struct Real {
        int bits;
        int kilobytes;
        int sectorsPerCluster;
    } reals[] = {{12, 360, 1},   {12, 1440, 1},   {12, 8192, 8},  {16, 16384, 1},
                 {16, 102400, 4}, {32, 40000, 1}, {32, 307200, 8}};
    for (const auto& r : reals) {
        SCOPED_TRACE(std::to_string(r.bits) + "-bit " + std::to_string(r.kilobytes) + " KiB");
        const Volume volume = makeVolume(folder, "real.img", r.bits, r.kilobytes, "-n REAL", r.sectorsPerCluster);
        EXPECT_EQ(detectVolumeFileSystemType(ByteView(volume.bytes).first(512), ByteView(volume.bytes).first(2048)),
                  typeOf(r.bits));
        MemorySectorSource source(volume.bytes);
        std::vector<LocatedDiagnostic> said;
        // The one slot is the volume label written by -n REAL; the volume holds no files.
        EXPECT_EQ(readFATDirectory(source, volume.rootOffset(), 0, volume.record, volume.type, &said).size(), 1u);
        EXPECT_TRUE(said.empty());
    }

    // Byte 16 holds the number of tables on all three types. The sectors per table are the 16-bit
    // field at 22 on FAT12 and FAT16, and the 32-bit field at 36 on FAT32. The lambdas capture
    // nothing, so they convert to plain function pointers.
    struct Damage {
        const char* what;
        int bits;
        void (*patch)(Bytes&);
    } damages[] = {
        {"no FATs", 12, [](Bytes& b) { b[16] = 0; }},
        {"no FATs", 16, [](Bytes& b) { b[16] = 0; }},
        {"no FATs", 32, [](Bytes& b) { b[16] = 0; }},
        {"FATs of 0 sectors", 16, [](Bytes& b) { put16(b, 22, 0); }},
        {"FATs of 0 sectors", 32, [](Bytes& b) { put32(b, 36, 0); }},
        {"an HPFS boot sector", 16, [](Bytes& b) {
             std::memcpy(b.data() + 3, "IBM 20.0", 8);
             b[16] = 0;
             put16(b, 22, 0);
             std::memcpy(b.data() + 54, "HPFS    ", 8);
         }},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(std::string(d.what) + ", " + std::to_string(d.bits) + "-bit");
        Volume volume = makeVolume(folder, "damaged.img", d.bits, d.bits == 12 ? 1440 : d.bits == 16 ? 16384 : 40000,
                                   "-n DAMAGED");
        // Taken before the patch, because the root's place is worked out from the very fields the
        // patch sets to 0. The forced read below is thus pointed at the real root and must still
        // list nothing.
        const std::uint64_t root = volume.rootOffset();
        Bytes changed = volume.bytes;
        d.patch(changed);
        volume.save(changed);
        EXPECT_NE(test::runCommand("fsck.fat -n " + shellQuoted(volume.path)).exitCode, 0);
        EXPECT_FALSE(detectFATFileSystemType(ByteView(changed).first(512)));
        EXPECT_EQ(detectVolumeFileSystemType(ByteView(changed).first(512), ByteView(changed).first(2048)), Type::unknown);
        // Read as FAT all the same (a forced type): nothing is listed, and it says why.
        MemorySectorSource source(changed);
        std::vector<LocatedDiagnostic> said;
        const auto forced = FATBootRecord::parse(ByteView(changed).first(512), d.bits == 32);
        EXPECT_TRUE(readFATDirectory(source, root, 0, forced, typeOf(d.bits), &said).empty());
        // An ASSERT, since the lines after it index the first diagnostic.
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].kind, "fat_no_tables");
        EXPECT_EQ(said[0].offset, 0u);
    }
}

// A file's chain that runs into the root's clusters or its own folder's,
// or back to a cluster it passed, stops there and says which cluster: the
// bytes beyond are a directory's or repeats, never the file's. A folder's
// chain into the root stops the same way. fsck.fat sees the same fault.
TEST(FATChainDamage, ChainsIntoDirectoriesOrBackOntoThemselvesStopThere) {
    test::TemporaryFolder folder;
    const std::string body = test::seededBytes(2048, 7);  // four clusters of 512 bytes
    test::writeFileText(folder / "f4.bin", body);
    // Forty entries plus the folder's own two dot entries make 42 slots of 32 bytes, 1344 in all,
    // so /many needs three 512-byte clusters. The folder case at the end of the test needs that
    // length.
    std::string manyFiles;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "F" + std::to_string(i) + ".TXT";
        test::writeFileText(folder / name, "x");
        manyFiles += " " + shellQuoted((folder / name).string());
    }
    enum class Into { root, ownFolder, itself };
    struct Case {
        // Only FAT32 appears with Into::root, as the root of FAT12 and FAT16 lies outside the
        // clusters and no chain can reach it. Into::ownFolder is used only with a file in /sub,
        // whose folder has a cluster on every type.
        int bits;
        bool inSubfolder;  // the file lies in /sub, else in the root
        Into into;
        const char* kind;
        const char* fsck;
    } cases[] = {
        {32, false, Into::root, "fat_chain_enters_directory", "share clusters"},
        {32, true, Into::root, "fat_chain_enters_directory", "share clusters"},
        {32, true, Into::ownFolder, "fat_chain_enters_directory", "share clusters"},
        {16, true, Into::ownFolder, "fat_chain_enters_directory", "share clusters"},
        {12, true, Into::ownFolder, "fat_chain_enters_directory", "share clusters"},
        {32, false, Into::itself, "fat_chain_loop", "Circular cluster chain"},
        {16, false, Into::itself, "fat_chain_loop", "Circular cluster chain"},
        {12, true, Into::itself, "fat_chain_loop", "Circular cluster chain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit, into " + std::to_string(static_cast<int>(c.into)) +
                     (c.inSubfolder ? ", in /sub" : ", in the root"));
        Volume volume = makeVolume(folder, "chain.img", c.bits, c.bits == 12 ? 1440 : c.bits == 16 ? 16384 : 40000);
        const std::string quoted = shellQuoted(volume.path);
        test::run("mmd -i " + quoted + " ::/sub ::/many");
        test::run("mcopy -i " + quoted + " " + shellQuoted((folder / "f4.bin").string()) + " ::/");
        test::run("mcopy -i " + quoted + " " + shellQuoted((folder / "f4.bin").string()) + " ::/sub/");
        test::run("mcopy -i " + quoted + manyFiles + " ::/many/");
        // mtools changed the file behind the loaded copy, so the directory entries and chains are
        // there only after this.
        volume.load();
        const std::uint64_t sub = *volume.find(volume.rootOffset(), "sub").dataByteOffset(volume.record);
        const std::uint64_t home = c.inSubfolder ? sub : volume.rootOffset();
        const FATDirectoryEntry file = volume.find(home, "f4.bin");
        const auto chain = volume.chain(file.startCluster);
        ASSERT_EQ(chain.size(), 4u);
        // The root cluster is dereferenced only for the FAT32 cases that aim at it. For ownFolder,
        // home is the offset of /sub, which clusterAt can turn into a cluster number.
        const std::uint32_t target = c.into == Into::root      ? *volume.record.fat32RootDirCluster
                                     : c.into == Into::itself ? chain[0]
                                                              : volume.clusterAt(home);
        Bytes damaged = volume.bytes;
        // The third cluster now leads to the target instead of the fourth. Both tables get the
        // same value, so that the chain is the only fault and not a difference between the copies.
        volume.setEntry(damaged, chain[2], target, {0, 1});
        volume.save(damaged);
        EXPECT_NE(fsckSays(volume.path).find(c.fsck), std::string::npos) << fsckSays(volume.path);

        MemorySectorSource source(damaged);
        const ClusterChain read = readFATFileClusters(source, file, 0, volume.record, volume.type, home);
        EXPECT_TRUE(read.cut);
        // The failed expectation above does not stop the test, so this guards the dereference.
        if (read.cut) {
            EXPECT_EQ(read.cut->kind, c.kind);
            // The cluster reported is the one the chain wrongly reaches, not the one whose entry
            // was changed.
            EXPECT_EQ(read.cut->index, std::int64_t{target});
        }
        EXPECT_EQ(read.clusterOffsets.size(), 3u);
        std::string streamed;
        // The pieces are joined before comparing, so the test does not depend on how the reader
        // divides them.
        const auto result = streamFATFile(source, file, 0, volume.record, volume.type, home, [&](ByteView piece) {
            streamed.append(piece.begin(), piece.end());
            return true;
        });
        EXPECT_FALSE(result.complete);
        EXPECT_TRUE(result.cut);
        if (result.cut) {
            EXPECT_EQ(result.cut->kind, c.kind);
            EXPECT_EQ(result.cut->index, std::int64_t{target});
            EXPECT_EQ(result.cut->offset, volume.clusterOffset(target));
        }
        // Compared inside EXPECT_TRUE so that a failure prints this message and not two blocks of
        // binary data. Three clusters of 512 bytes make the 1536.
        EXPECT_TRUE(streamed == body.substr(0, 1536)) << "the three clusters before the fault, no more";
    }

    // A folder of several clusters whose chain turns into the root.
    Volume volume = makeVolume(folder, "folder.img", 32, 40000);
    const std::string quoted = shellQuoted(volume.path);
    test::run("mmd -i " + quoted + " ::/many");
    test::run("mcopy -i " + quoted + manyFiles + " ::/many/");
    volume.load();
    const std::uint64_t many = *volume.find(volume.rootOffset(), "many").dataByteOffset(volume.record);
    const auto chain = volume.chain(volume.clusterAt(many));
    ASSERT_GE(chain.size(), 3u);
    const std::uint32_t root = *volume.record.fat32RootDirCluster;
    Bytes damaged = volume.bytes;
    // The second cluster leads to the root, so two clusters of /many are still its own and
    // readable before the fault.
    volume.setEntry(damaged, chain[1], root, {0, 1});
    volume.save(damaged);
    EXPECT_NE(fsckSays(volume.path).find("share clusters"), std::string::npos) << fsckSays(volume.path);
    MemorySectorSource source(damaged);
    std::vector<LocatedDiagnostic> said;
    const auto slots = readFATDirectory(source, many, 0, volume.record, volume.type, &said);
    EXPECT_EQ(said.size(), 1u);
    EXPECT_TRUE(says(said, "fat_chain_enters_directory", root));
    // The diagnostic alone would not show that the root's entries were kept out, so the position
    // of each listed entry is checked too.
    for (const auto& slot : slots) {
        if (const auto* entry = slot.entry()) {
            EXPECT_NE(volume.clusterAt(entry->absoluteOffset), root) << entry->shortName;
        }
    }
}

// An end mark set early in a big folder's chain, at each of its clusters
// in turn: in the first table only, the second goes on, so the listing says
// the copies differ at that cluster; in both, nothing tells of it. Where the
// cut splits a long name's slots from its entry the listing says that too.
// fsck.fat reports the same faults, and the same mark in both tables.
TEST(FATTableCopies, AFolderCutShortInTheFirstTableSaysWhere) {
    test::TemporaryFolder folder;
    // Each name has 21 characters and needs two long-name slots of 13 characters plus its entry,
    // three slots in all. With the two dot entries, 640 files take 1922 slots, or 121 clusters of
    // 16 slots, and 200 files take 602 slots, or 38 clusters.
    struct Case {
        int bits;
        int kilobytes;
        int files;
    } cases[] = {{32, 40000, 640}, {16, 16384, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        const std::filesystem::path tree = folder / ("big" + std::to_string(c.bits));
        std::filesystem::create_directories(tree);
        for (int i = 0; i < c.files; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "entry %04d of big.txt", i);
            test::writeFileText(tree / name, "x");
        }
        Volume volume = makeVolume(folder, "copies" + std::to_string(c.bits) + ".img", c.bits, c.kilobytes);
        const std::string quoted = shellQuoted(volume.path);
        test::run("mmd -i " + quoted + " ::/big");
        test::run("cd " + shellQuoted(tree.string()) + " && mcopy -i " + quoted + " * ::/big/");
        volume.load();
        const Bytes intact = volume.bytes;
        const std::uint64_t big = *volume.find(volume.rootOffset(), "big").dataByteOffset(volume.record);
        const auto chain = volume.chain(volume.clusterAt(big));
        ASSERT_GT(chain.size(), 10u);
        MemorySectorSource intactSource(intact);
        std::vector<LocatedDiagnostic> said;
        // The slot count of the undamaged folder is what each cut listing must fall short of.
        const std::size_t whole = readFATDirectory(intactSource, big, 0, volume.record, volume.type, &said).size();
        ASSERT_TRUE(said.empty());

        // One image and one source, their tables rewritten for each cut.
        Bytes damaged = intact;
        MemorySectorSource source(intact);
        const std::uint64_t tables = volume.tableOffset(0);
        const auto tableBytes = static_cast<std::ptrdiff_t>(volume.tableOffset(volume.record.numberOfFATs) - tables);
        const auto tablesAt = [tables](const Bytes& b) { return b.begin() + static_cast<std::ptrdiff_t>(tables); };
        for (const bool firstOnly : {true, false}) {
            int cuts = 0, insideLongNames = 0;
            // The last cluster is left out: it already carries an end mark, so setting one there
            // would cut nothing.
            for (std::size_t position = 0; position + 1 < chain.size(); ++position) {
                const std::uint32_t cluster = chain[position];
                SCOPED_TRACE("end mark at cluster " + std::to_string(cluster) + (firstOnly ? " in the first table" : " in both"));
                // Undoes the previous cut first, so that each round has exactly one fault. Only
                // the tables need restoring, as nothing else is changed.
                std::copy_n(tablesAt(intact), tableBytes, damaged.begin() + static_cast<std::ptrdiff_t>(tables));
                if (firstOnly) volume.setEntry(damaged, cluster, volume.endMark(), {0});
                else volume.setEntry(damaged, cluster, volume.endMark(), {0, 1});
                // fsck.fat reads the file and the reader under test reads the source, so both must
                // receive the same tables or their verdicts could not be compared.
                volume.saveTables(damaged);
                ASSERT_TRUE(source.write(tables, ByteView(damaged).subspan(tables, static_cast<std::size_t>(tableBytes))));
                const std::string fsck = fsckSays(volume.path);
                // said is not emptied between rounds, so the exact count checked below also relies
                // on each read replacing the list and not adding to it.
                const auto slots = readFATDirectory(source, big, 0, volume.record, volume.type, &said);
                EXPECT_LT(slots.size(), whole);
                EXPECT_EQ(says(said, "fat_chain_tables_differ", cluster), firstOnly);
                EXPECT_EQ(fsck.find("FATs differ") != std::string::npos, firstOnly) << fsck;
                // Sixteen slots do not divide into sets of three, so the cut moves through the
                // sets. After one cluster, 14 slots follow the dot entries, four whole sets and
                // two slots whose entry is lost; after two clusters there are 30, exactly ten
                // sets, and no name is split.
                const bool cutName = says(said, "fat_directory_long_name_cut", cluster);
                EXPECT_EQ(cutName, fsck.find("Orphaned long file name part") != std::string::npos) << fsck;
                // Nothing else may be reported: two diagnostics for a split name with differing
                // tables, one when only one of these holds, and none for a clean cut made in both
                // tables.
                EXPECT_EQ(said.size(), std::size_t{firstOnly} + cutName);
                ++cuts;
                insideLongNames += cutName;
            }
            std::cout << c.bits << "-bit, " << (firstOnly ? "first table" : "both tables") << ": " << cuts
                      << " cuts, " << insideLongNames << " inside a long name's slots\n";
            // Shows that both kinds of cut really occurred; otherwise the comparison of cutName
            // with fsck.fat would have tested only one answer.
            EXPECT_GT(insideLongNames, 0);
            EXPECT_LT(insideLongNames, cuts);
        }
    }
}

} // namespace
} // namespace kx
