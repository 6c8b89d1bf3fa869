// FAT, exFAT and NTFS screens of the disk session on images made by the
// real tools: each directory lists what the tools list, and a file's bytes
// open in the hex window.
#include "FixtureTools.h"
#include "LoopDevice.h"
#include "SessionTestSupport.h"

#include "foundation/CheckedMath.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace kx {
namespace {
namespace fs_screens {

using test::SessionHarness;
using test::shellQuoted;
using K = DiskScreenKind;

// Tested as a single bit with &, so an entry that carries further attribute bits beside it still
// counts as a volume label and stays out of the shown names.
constexpr std::uint8_t kVolumeLabelAttribute = 0x08;
constexpr std::uint32_t kNTFSData = 0x80;
constexpr std::uint32_t kNTFSIndexAllocation = 0xA0;
// Record 5 of the MFT is the root directory on NTFS, so the tests can open the root by number
// without looking it up first.
constexpr std::uint64_t kNTFSRootRecord = 5;

Bytes asBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The root node itself must be the volume, as it is for the images formatted without a partition
// table. The test with the partitioned 4096-byte disk takes its volumes from the root's children
// instead and does not call this.
const DiskPartitionNodeKind::Volume& rootVolume(SessionHarness& h) {
    const auto& root = h->rootNode.get();
    EXPECT_TRUE(root);
    const auto* volume = root->kind.as<DiskPartitionNodeKind::Volume>();
    EXPECT_TRUE(volume);
    return *volume;
}

// The names a FAT directory screen shows: the long name where one precedes
// an entry, else the 8.3 name.
std::map<std::string, FATDirectoryEntry> shownFATEntries(const std::vector<FATDirectorySlot>& slots) {
    std::map<std::string, FATDirectoryEntry> shown;
    // Carried from one slot to the next, because a long name stands before the entry it belongs
    // to. A further fragment overwrites it, so the fragment nearest the entry decides the name.
    std::optional<std::string> longName;
    for (const auto& slot : slots) {
        if (const auto* fragment = slot.longFileNameFragment()) {
            longName = fragment->name;
            continue;
        }
        // A slot that is no long name fragment is taken to hold an entry, so the result is
        // dereferenced without a check.
        const auto& entry = *slot.entry();
        if (!entry.isDeleted && !entry.isDotEntry && !(entry.attributes & kVolumeLabelAttribute))
            shown[longName.value_or(entry.shortName)] = entry;
        // The name is dropped after skipped entries too. Otherwise the long name of a deleted
        // entry would pass to the next entry on the disk and show it under a wrong key.
        longName.reset();
    }
    return shown;
}

// A set makes the comparison with the tools' output independent of listing order, and it serves
// the FAT, exFAT and NTFS maps alike.
std::set<std::string> keys(const auto& map) {
    std::set<std::string> names;
    for (const auto& [name, value] : map) names.insert(name);
    return names;
}

// What "mdir -b" lists in a folder: one path a line, folders ending in "/".
std::set<std::string> mdirNames(const std::string& image, const std::string& folder) {
    std::istringstream lines(test::run("mdir -b -i " + shellQuoted(image) + " " + shellQuoted(folder)));
    std::set<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        // The closing slash has to go before the last path part is cut out, or a folder would
        // yield an empty name. "::/three/4 four/" becomes "::/three/4 four" and then "4 four". A
        // line without a slash is kept whole, since npos + 1 wraps to 0.
        if (!line.empty() && line.back() == '/') line.pop_back();
        names.insert(line.substr(line.rfind('/') + 1));
    }
    return names;
}

// The result counts from the start of the volume. A caller whose volume lies inside a partition
// adds the partition's start byte itself.
std::uint64_t fatRootDirectoryOffset(const FATBootRecord& fat) {
    // On FAT32 the root is an ordinary cluster chain, and cluster numbering starts at 2. With 8
    // sectors of 512 bytes to a cluster, a root at cluster 5 begins 3 * 4096 = 12,288 bytes into
    // the data area.
    if (fat.fat32RootDirCluster)
        return fat.dataAreaByteOffset() + (*fat.fat32RootDirCluster - 2) * std::uint64_t{fat.sectorsPerCluster} * fat.bytesPerSector;
    // On FAT12 and FAT16 the root directory directly follows the last table copy. One reserved
    // sector and two tables of 12 sectors put it at sector 25, byte 12,800 with 512-byte sectors.
    // Widening the table count first keeps the product in 64 bits.
    return (fat.reservedSectors + std::uint64_t{fat.numberOfFATs} * fat.sectorsPerFAT) * fat.bytesPerSector;
}

// Walks from the root to the deepest folder, taking the offset of the next folder from the entry
// shown in its parent. A wrong step from cluster to byte offset therefore shows up as a wrong
// listing one level further down.
TEST(FileSystemScreensTest, FATDirectoriesDownADeepTreeListWhatMdirListsAndFilesOpenAtTheirBytes) {
    const std::vector<std::string> levels = {"Deep folder one", "Second level, with a long name", "three",
                                             "4 four", "The fifth and deepest folder"};
    for (const std::string type : {"12", "16", "32"}) {
        SCOPED_TRACE("FAT" + type);
        test::TemporaryFolder folder;
        const std::string image = (folder / "fat.img").string();
        std::filesystem::path tree = folder / "tree";
        std::map<std::string, std::string> contents;  // by mdir path
        std::filesystem::create_directories(tree);
        // These names are 30 or 31 characters long, so each file takes three long name slots and
        // one 8.3 slot. That makes 120 slots of 32 bytes, 3,840 bytes in all, and the root listing
        // has to continue across several 512-byte sectors.
        for (int i = 0; i < 30; ++i) std::ofstream(tree / ("Root file number " + std::to_string(i) + " of many.txt")) << i;
        std::string path = "::";
        std::filesystem::path host = tree;
        for (std::size_t level = 0; level < levels.size(); ++level) {
            host /= levels[level];
            path += "/" + levels[level];
            std::filesystem::create_directories(host);
            const std::string name = "File at level " + std::to_string(level) + " with a long name.bin";
            // Size and seed both depend on the level: 3,000 bytes at level 0 up to 5,800 at level
            // 4. Opening the file of another level can't pass by having the same length or
            // content.
            contents[path + "/" + name] = test::seededBytes(3000 + 700 * level, static_cast<unsigned>(level));
            std::ofstream(host / name, std::ios::binary) << contents[path + "/" + name];
        }
        // The size is in KiB: 4,000 stays within the cluster limit of FAT12, and 40,000 gives
        // 80,000 sectors of 512 bytes, enough for FAT32 at one sector a cluster. The cd lets the
        // shell expand * inside the tree, so its children land in the root of the image and not
        // below a folder named tree.
        test::run("mkfs.fat -C -F " + type + " " + shellQuoted(image) + (type == "12" ? " 4000" : " 40000") +
                  " && cd " + shellQuoted(tree.string()) + " && mcopy -s -i " + shellQuoted(image) + " * ::/");

        SessionHarness h;
        h.openImage(image);
        const auto& volume = rootVolume(h);
        ASSERT_TRUE(volume.fat);
        const FATBootRecord& fat = *volume.fat;
        std::uint64_t offset = fatRootDirectoryOffset(fat);
        path = "::";
        // Runs once more than there are folders: pass 0 is the root and pass n is the folder
        // levels[n - 1]. This is why the file looked for below is the one numbered level - 1, and
        // why the root pass looks for none.
        for (std::size_t level = 0; level <= levels.size(); ++level) {
            SCOPED_TRACE(path);
            h->openScreen({K::Directory{offset, fat, volume.fsType, 0}}, "dir");
            h.run();
            EXPECT_EQ(h->currentOffset.get(), offset);
            const auto shown = shownFATEntries(h->fileSystems().directorySlots.get());
            EXPECT_EQ(keys(shown), mdirNames(image, path + "/"));
            if (level > 0) {
                const std::string name = "File at level " + std::to_string(level - 1) + " with a long name.bin";
                ASSERT_TRUE(shown.count(name));
                const auto& file = shown.at(name);
                const auto at = file.dataByteOffset(fat);
                ASSERT_TRUE(at);
                h->showHex(*at, name, file.fileSize);
                h.run();
                EXPECT_EQ(h->hex().currentContentByteCount.get(), file.fileSize);
                // Compares one unbroken run from the first byte, so a file larger than a cluster
                // has to lie in consecutive clusters. Files copied one after another to a freshly
                // made image do.
                EXPECT_EQ(h.windowBytes(*at, file.fileSize), asBytes(contents.at(path + "/" + name)));
            }
            // The deepest folder has no subfolder, and levels[level] would be past the end here.
            if (level == levels.size()) break;
            ASSERT_TRUE(shown.count(levels[level]));
            offset = *shown.at(levels[level]).dataByteOffset(fat);
            path += "/" + levels[level];
        }

        // The table window from cluster 2, standing on that entry of the first table.
        h->fileSystems().openFATTable(2, "table", fat, volume.fsType, 0);
        h.run();
        ASSERT_EQ(h->fileSystems().fatTableEntries.get().size(),
                  std::size_t(DiskFileSystemScreensModel::fatTableWindowSize));
        EXPECT_EQ(h->fileSystems().fatTableEntries.get().front().cluster, 2);
        // Entry 2 starts at twice the entry width: 2 * 12 bits is 3 bytes, 2 * 16 bits is 4 and 2
        // * 32 bits is 8.
        const std::uint64_t entryOffset = type == "12" ? 3 : type == "16" ? 4 : 8;
        EXPECT_EQ(h->currentOffset.get(), std::uint64_t{fat.reservedSectors} * fat.bytesPerSector + entryOffset);
    }
}

// The expected names are collected while the files are written through the mounted driver, instead
// of being read back from a listing tool.
TEST(FileSystemScreensTest, ExFATDirectoriesListWhatTheDriverWroteAndFilesOpenAtTheirBytes) {
    test::TemporaryFolder folder;
    const std::string image = (folder / "exfat.img").string();
    test::run("truncate -s 16M " + shellQuoted(image) + " && mkfs.exfat -c 4096 " + shellQuoted(image));
    std::set<std::string> rootNames, innerNames;
    const std::string inner = "A folder with a name longer than fifteen characters";
    // At 4,096 bytes a cluster this fills five clusters, so the byte comparison at the end reaches
    // well beyond the first one.
    const std::string body = test::seededBytes(20000, 7);
    {
        // The mount lives just for this block, so it is gone before the session opens the image
        // below.
        test::FuseMount mount("mount.exfat-fuse", image, folder / "mnt");
        ASSERT_TRUE(mount.mounted()) << mount.failure();  // scripts/test installs the FUSE drivers
        // Names of up to 15 characters need 96 bytes of directory entries and those with a
        // two-digit number 128. Ten and thirty of them make 4,800 bytes, more than one 4,096-byte
        // cluster, so the root listing has to go on into a second cluster.
        for (int i = 0; i < 40; ++i) {
            const std::string name = "Root file " + std::to_string(i) + ".txt";
            std::ofstream(folder / "mnt" / name) << name;
            rootNames.insert(name);
        }
        std::filesystem::create_directories(folder / "mnt" / inner / "nested");
        rootNames.insert(inner);
        std::ofstream(folder / "mnt" / inner / "data.bin", std::ios::binary) << body;
        innerNames = {"data.bin", "nested"};
    }

    SessionHarness h;
    h.openImage(image);
    const auto& volume = rootVolume(h);
    ASSERT_TRUE(volume.exFAT);
    const ExFATBootRecord& exFAT = *volume.exFAT;
    auto list = [&](K::ExFATDirectory directory) {
        h->openScreen({directory}, "dir");
        h.run();
        std::map<std::string, ExFATDirectoryEntry> shown;
        // Records that are no file set are passed over, and so are sets no longer in use, which
        // would otherwise list deleted files.
        for (const auto& record : h->fileSystems().exFATDirectoryRecords.get())
            if (const auto* set = record.fileSet(); set && set->primary.isInUse())
                if (auto entry = set->directoryEntry()) shown[entry->name] = *entry;
        return shown;
    };
    // The root says it is one run, but is read through the table all the same.
    const auto root = list({exFAT.firstClusterOfRootDirectory, true, true, 0, exFAT, 0});
    EXPECT_EQ(keys(root), rootNames);
    ASSERT_TRUE(root.count(inner));
    const auto& folderEntry = root.at(inner);
    // Unlike the root, a subfolder has an entry set of its own, which supplies the chain flag and
    // the length. The closing 0 is the start of the volume, here the start of the image.
    const auto nested = list({folderEntry.firstCluster, false, folderEntry.noFatChain, folderEntry.dataLength, exFAT, 0});
    EXPECT_EQ(keys(nested), innerNames);
    EXPECT_EQ(h->currentOffset.get(), exFAT.clusterByteOffset(folderEntry.firstCluster));

    const auto& file = nested.at("data.bin");
    const std::uint64_t at = exFAT.clusterByteOffset(file.firstCluster);
    h->showHex(at, "data.bin", file.dataLength);
    h.run();
    EXPECT_EQ(h.windowBytes(at, file.dataLength), asBytes(body));
}

TEST(FileSystemScreensTest, NTFSRootWithAnIndexAllocationListsWhatNtfslsListsAndFilesOpenAtTheirBytes) {
    test::TemporaryFolder folder;
    const std::string image = (folder / "ntfs.img").string();
    test::run("truncate -s 24M " + shellQuoted(image) + " && mkntfs -F -f -Q " + shellQuoted(image));
    std::map<std::string, std::string> contents;
    // An index entry for names of this length takes about 140 bytes, so 60 files need over 8,000.
    // That is far more than fits in an MFT record of the usual 1,024 bytes and pushes the root's
    // index out into an index allocation. The files too are larger than such a record, so their
    // data gets runs of its own.
    for (int i = 0; i < 60; ++i) {
        const std::string name = "A long NTFS file name " + std::to_string(i) + ".bin";
        contents[name] = test::seededBytes(3000 + static_cast<std::size_t>(i), static_cast<unsigned>(i));
        const auto host = folder / "file";
        // The stream is a temporary that closes at the end of the statement, so the whole content
        // is in the host file before ntfscp reads it. The same host file is overwritten on each
        // round.
        std::ofstream(host, std::ios::binary) << contents[name];
        test::run("ntfscp -f " + shellQuoted(image) + " " + shellQuoted(host.string()) + " " + shellQuoted(name));
    }
    std::set<std::string> expected;
    std::istringstream listed(test::run("ntfsls -a -s " + shellQuoted(image)));
    // With -a and -s the tool also prints system files, which stay in the expected set. The dot
    // names are removed here, and the loop over the session's entries drops "." to match.
    for (std::string line; std::getline(listed, line);)
        if (line != "." && line != "..") expected.insert(line);

    SessionHarness h;
    h.openImage(image);
    const auto& volume = rootVolume(h);
    ASSERT_TRUE(volume.ntfs);
    const NTFSBootRecord& ntfs = *volume.ntfs;

    // The record first: the root must hold an index allocation for the
    // listing to prove anything.
    h->fileSystems().openNTFSMFTRecord(kNTFSRootRecord, "$Root", ntfs, 0);
    h.run();
    const auto& rootRecord = h->fileSystems().ntfsMFTRecord.get();
    ASSERT_TRUE(rootRecord);
    EXPECT_EQ(h->currentOffset.get(), rootRecord->absoluteOffset);
    EXPECT_TRUE(std::any_of(rootRecord->attributes.begin(), rootRecord->attributes.end(),
                            [](const NTFSAttribute& a) { return a.type == kNTFSIndexAllocation; }));

    h->fileSystems().openNTFSDirectory(kNTFSRootRecord, "Root", ntfs, 0);
    h.run();
    std::map<std::string, NTFSDirectoryEntry> shown;
    for (const auto& entry : h->fileSystems().ntfsDirectoryEntries.get())
        if (entry.name != ".") shown[entry.name.str()] = entry;
    EXPECT_EQ(keys(shown), expected);
    // A directory has its listing anchored at its MFT record, not at the index blocks that hold
    // most of the names.
    EXPECT_EQ(h->fileSystems().ntfsDirectoryAnchorOffset.get(), rootRecord->absoluteOffset);
    EXPECT_EQ(h->currentOffset.get(), rootRecord->absoluteOffset);

    const std::string name = "A long NTFS file name 42.bin";
    ASSERT_TRUE(shown.count(name));
    // The record number comes from the listing, so this follows the whole path from index entry to
    // MFT record, data attribute, first run and bytes.
    h->fileSystems().openNTFSMFTRecord(shown.at(name).mftRecordNumber, name, ntfs, 0);
    h.run();
    ASSERT_TRUE(h->fileSystems().ntfsMFTRecord.get());
    const auto& attributes = h->fileSystems().ntfsMFTRecord.get()->attributes;
    // The file's content is the data attribute without a name; named ones are alternate streams.
    const auto data = std::find_if(attributes.begin(), attributes.end(), [](const NTFSAttribute& a) {
        return a.type == kNTFSData && a.name.empty();
    });
    ASSERT_NE(data, attributes.end());
    // Resident data has no runs and a sparse run has no cluster number, so both are ruled out
    // before the offset is computed.
    ASSERT_TRUE(data->nonResidentRuns && !data->nonResidentRuns->empty() && data->nonResidentRuns->front().lcn);
    // The check reads straight on from the first run, so all 3,042 bytes of file 42 have to lie in
    // it.
    const std::uint64_t at = static_cast<std::uint64_t>(*data->nonResidentRuns->front().lcn) * ntfs.clusterByteSize();
    h->showHex(at, name, data->realSize);
    h.run();
    EXPECT_EQ(h.windowBytes(at, data->realSize), asBytes(contents.at(name)));
}

// A disk of 4096-byte sectors saved as a file: made on a loop device of
// that sector size, with FAT32, exFAT and NTFS volumes on partition loop
// devices of it. The file opens with 4096-byte sectors, its volumes list
// their files, and a partition rename leaves a GPT that sgdisk accepts.
TEST(FileSystemScreensTest, AnImageOfA4096ByteSectorDiskOpensWithItsPartitionsAndVolumes) {
    if (::geteuid() != 0) KX_SKIP_WITHOUT_LOOP_DEVICES("loop devices need root; not running as root");
    test::TemporaryFolder folder;
    const auto image = folder / "disk4k.img";
    const std::string quoted = shellQuoted(image.string());
    constexpr std::uint64_t kSector = 4096;
    // Start and length count 4,096-byte sectors. In the command, %d stands for the partition's
    // loop device, %m for the mount folder and %f for the host file to copy in.
    struct Part {
        std::uint64_t first, sectors;
        const char *make, *file;
    };
    // FAT32 needs 65,525 clusters, so its partition is the large one.
    const Part parts[] = {
        {256, 81920, "mkfs.fat -F 32 -S 4096 %d && mcopy -i %d %f ::/fat.txt", "fat.txt"},
        {82176, 4096, "mkfs.exfat %d && mount.exfat-fuse %d %m && cp %f %m/exfat.txt && umount %m", "exfat.txt"},
        {86272, 4096, "mkntfs -F -f -Q -s 4096 -p 86272 %d && ntfs-3g %d %m && cp %f %m/ntfs.txt && umount %m",
         "ntfs.txt"},
    };
    // 360 MiB are 92,160 sectors of 4,096 bytes. The last partition ends before sector 90,368,
    // which leaves room behind it for the backup GPT.
    test::run("truncate -s 360M " + quoted);
    {
        test::LoopDevice disk(image, {"--sector-size", "4096"});
        if (disk.path().empty()) KX_SKIP_WITHOUT_LOOP_DEVICES("losetup -b 4096 does not work here: " + disk.problem());
        // sgdisk wants the last sector inclusive: 256 + 81,920 - 1 = 82,175. These numbers repeat
        // those in parts and must change together with them.
        test::run("sgdisk -n 1:256:82175 -c 1:Daten -n 2:82176:86271 -n 3:86272:90367 -t 1:0700 -t 2:0700 -t 3:0700 " +
                  shellQuoted(disk.path()));
        std::filesystem::create_directory(folder / "mnt");
        std::ofstream(folder / "content.txt") << "content";
        for (const auto& part : parts) {
            // Offset and size limit cut one partition out of the image, so the formatting tools
            // see it as a whole device. The first begins at byte 256 * 4,096 = 1,048,576.
            test::LoopDevice volume(image, {"--sector-size", "4096", "--offset", std::to_string(part.first * kSector),
                                            "--sizelimit", std::to_string(part.sectors * kSector)});
            ASSERT_FALSE(volume.path().empty()) << volume.problem();
            std::string command = part.make;
            // A mark can occur more than once; the exFAT command has %d twice and %m three times.
            // The quoted path joins directly with text such as /exfat.txt, which the shell reads
            // as one word.
            for (auto [mark, value] : {std::pair{"%d", volume.path()}, std::pair{"%m", (folder / "mnt").string()},
                                       std::pair{"%f", (folder / "content.txt").string()}})
                for (auto at = command.find(mark); at != std::string::npos; at = command.find(mark, at))
                    command.replace(at, 2, shellQuoted(value));
            test::run(command + " >/dev/null 2>&1");
        }
    }

    SessionHarness h;
    h.openImage(image);
    ASSERT_TRUE(h->source.get());
    // The session gets nothing but the path of a plain file, so the sector size has to be worked
    // out from the content of the image.
    EXPECT_EQ(h->source.get()->sectorSize(), 4096);
    EXPECT_EQ(h->sourceTitle.get(), localizedFormat("session_image_title_sector_size_format", {"disk4k.img", 4096}));
    const auto& root = h->rootNode.get();
    ASSERT_TRUE(root && root->children);
    const auto& nodes = *root->children;
    // Three partitions and, before them, a node that starts at sector 1, where the GPT header
    // lies. The loop below therefore reads nodes[i + 1].
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].startByteOffset, kSector);
    const DiskFileSystemType types[] = {DiskFileSystemType::fat32, DiskFileSystemType::exFAT, DiskFileSystemType::ntfs};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(parts[i].file);
        const auto& node = nodes[i + 1];
        EXPECT_EQ(node.startByteOffset, parts[i].first * kSector);
        EXPECT_EQ(node.sectorCount, parts[i].sectors);
        const auto* volume = node.kind.as<DiskPartitionNodeKind::Volume>();
        ASSERT_TRUE(volume);
        ASSERT_EQ(volume->fsType, types[i]);
        const std::uint64_t start = node.startByteOffset;
        std::set<std::string> names;
        if (volume->fat) {
            // The boot record yields offsets within the volume, so the partition's start is added
            // for the directory and also passed on by itself.
            h->openScreen({K::Directory{start + fatRootDirectoryOffset(*volume->fat), *volume->fat, volume->fsType, start}},
                          "dir");
            h.run();
            names = keys(shownFATEntries(h->fileSystems().directorySlots.get()));
        } else if (volume->exFAT) {
            const auto& exFAT = *volume->exFAT;
            h->openScreen({K::ExFATDirectory{exFAT.firstClusterOfRootDirectory, true, true, 0, exFAT, start}}, "dir");
            h.run();
            for (const auto& record : h->fileSystems().exFATDirectoryRecords.get())
                if (const auto* set = record.fileSet(); set && set->primary.isInUse())
                    if (auto entry = set->directoryEntry()) names.insert(entry->name);
        } else {
            ASSERT_TRUE(volume->ntfs);
            h->fileSystems().openNTFSDirectory(kNTFSRootRecord, "Root", *volume->ntfs, start);
            h.run();
            // The NTFS root also lists its system files, whose names begin with $, and itself as
            // ".". Without them just the copied file is left.
            for (const auto& entry : h->fileSystems().ntfsDirectoryEntries.get())
                if (!entry.name.view().starts_with("$") && entry.name != ".") names.insert(entry.name.str());
        }
        EXPECT_EQ(names, std::set<std::string>{parts[i].file});
    }

    // Partition 1's name, in the array at LBA 2; the repairs land at
    // 4096-byte offsets, and sgdisk reads the result with that sector size.
    h->unlockForEditing();
    h.run();
    // The name field starts 56 bytes into a partition entry and holds UTF-16 little endian, so the
    // edit at byte 8,248 replaces one character and turns Daten into Xaten.
    h->addPendingEdit(2 * kSector + 56, {'X', 0}, "Name");
    // Stays empty if the callback is not called at all, so the assertion tells that apart from a
    // failed apply.
    std::optional<bool> applied;
    h->applyPendingEdits([&](bool ok) { applied = ok; });
    h.run();
    ASSERT_EQ(applied, true) << h->lastApplyEditsError.get().value_or("");
    test::LoopDevice disk(image, {"--sector-size", "4096"});
    ASSERT_FALSE(disk.path().empty()) << disk.problem();
    // A changed entry no longer fits the array checksum in the headers or the backup copy of the
    // array. The verification passes only if applying the edit has brought those into line as
    // well.
    EXPECT_NE(test::run("sgdisk -v " + shellQuoted(disk.path())).find("No problems found"), std::string::npos);
    EXPECT_NE(test::run("sgdisk -i 1 " + shellQuoted(disk.path())).find("'Xaten'"), std::string::npos);
}

} // namespace fs_screens
}  // namespace
}  // namespace kx
