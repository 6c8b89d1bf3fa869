// Disk images partitioned by sfdisk and sgdisk, with volumes made by the real
// mkfs tools in their own files and placed with dd; the trees are compared
// with what sfdisk, sgdisk, fdisk and blkid read from the same images.
#include "disk/ImageFileSectorSource.h"
#include "filesystems/apfs/APFSObject.h"
#include "foundation/ByteReaders.h"
#include "partitions/DiskStructureAnalysis.h"
#include "foundation/Localizer.h"
#include "partitions/PartitionTypeCatalog.h"

#include "DiskImageFixtures.h"
#include "ImageFields.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::runChecked;
using test::shellQuoted;
using test::kSector;
using test::makeGPTImage;
using test::makeMBRImage;
using test::placeVolumes;


// What blkid -p finds at a byte offset, in our terms.
DiskFileSystemType blkidType(const fs::path& image, std::uint64_t byteOffset) {
    // runCommand takes the output whatever the outcome: blkid exits with an error where it
    // recognizes nothing, and here that is a valid answer, DiskFileSystemType::unknown.
    const auto result = test::runCommand("blkid -p -o export -O " + std::to_string(byteOffset) + " " +
                                         shellQuoted(image.string()));
    std::map<std::string, std::string> values;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    const std::string type = values["TYPE"];
    // blkid has one type for the FAT family and tells the widths apart in VERSION. Whatever is
    // neither FAT12 nor FAT16, a missing VERSION included, counts as FAT32.
    if (type == "vfat") {
        if (values["VERSION"] == "FAT12") return DiskFileSystemType::fat12;
        if (values["VERSION"] == "FAT16") return DiskFileSystemType::fat16;
        return DiskFileSystemType::fat32;
    }
    if (type == "exfat") return DiskFileSystemType::exFAT;
    if (type == "ntfs") return DiskFileSystemType::ntfs;
    if (type == "apfs") return DiskFileSystemType::apfs;
    return DiskFileSystemType::unknown;
}

// Every partition node of the tree by its number.
void collectPartitions(const DiskPartitionNode& node, std::map<std::int64_t, const DiskPartitionNode*>& out) {
    // The map holds pointers into the tree, so the tree must outlive it and stay unchanged. Nodes
    // without a number, such as boot records, are only passed through; if a number occurred twice,
    // the node visited last would stay.
    if (node.partitionIndex) out[*node.partitionIndex] = &node;
    if (node.children)
        for (const auto& child : *node.children) collectPartitions(child, out);
}

std::vector<std::string> titles(const std::vector<DiskPartitionNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& node : nodes) out.push_back(node.title);
    return out;
}

// The function returns a reference, so it cannot use ASSERT, which needs a void function. A node
// of another kind is recorded as a failure and answered with an empty static volume, which
// outlives the call.
const DiskPartitionNodeKind::Volume& volumeOf(const DiskPartitionNode& node) {
    const auto* volume = node.kind.as<DiskPartitionNodeKind::Volume>();
    EXPECT_NE(volume, nullptr) << node.title;
    static const DiskPartitionNodeKind::Volume none;
    return volume ? *volume : none;
}

std::string suffixed(const std::string& title, DiskFileSystemType type) {
    return type == DiskFileSystemType::unknown ? title : title + " (" + displayName(type) + ")";
}

class DiskImageTest : public testing::Test {
protected:
    std::shared_ptr<ImageFileSectorSource> open(const fs::path& image, int sectorSize = 512) {
        auto source = ImageFileSectorSource::open(image, sectorSize);
        EXPECT_TRUE(source);
        return source;
    }
    test::TemporaryFolder folder;
};

TEST_F(DiskImageTest, MBRWithExtendedChainAgreesWithSfdiskAndBlkid) {
    const fs::path image = makeMBRImage(folder);
    // The table is read before any volume is placed because sfdisk chose the starts of the logical
    // drives itself: the script gives only their sizes.
    const auto table = nlohmann::json::parse(runChecked("sfdisk --json -d " + shellQuoted(image.string())));
    std::map<int, std::uint64_t> starts;
    for (const auto& p : table["partitiontable"]["partitions"]) {
        const std::string node = p["node"];
        // The number follows the last img in the node name, so mbr.img5 gives 5; searching from
        // the end keeps an img in the folder's path from being taken.
        starts[std::stoi(node.substr(node.rfind("img") + 3))] = p["start"];
    }
    // Partition 3 is the extended one and must not be overwritten as a whole, since the EBRs lie
    // in it. Partition 7 gets no volume, which covers the drive without a file system. The sector
    // counts repeat the sizes in makeMBRImage.
    placeVolumes(folder, image,
                 {{starts[1], 81920, "mkfs.fat -F 32 -s 1 -n KXFAT32 %s"},
                  {starts[2], 16384, "mkfs.exfat -L KXEXFAT %s"},
                  {starts[5], 32768, "mkntfs -F -f -Q -L KXNTFS %s"},
                  {starts[6], 8192, "mkfs.fat -F 12 -n KXFAT12 %s"}});

    auto source = open(image);
    const DiskPartitionNode root = analyzeDiskStructure(*source);
    ASSERT_EQ(root.title, "Master Boot Record");
    const auto* mbr = root.kind.as<DiskPartitionNodeKind::MasterBootRecordSector>();
    ASSERT_NE(mbr, nullptr);
    EXPECT_TRUE(mbr->record.hasValidBootSignature);
    // The record's signature is hex text in disk order while sfdisk prints the number. Taking the
    // digit pairs from the back turns 78563412 into 12345678, and lower case matches sfdisk's
    // form.
    EXPECT_EQ(table["partitiontable"]["id"], "0x" + [&] {
        std::string hex = mbr->record.diskSignature;  // stored order, little-endian
        std::string flipped;
        for (int i = 6; i >= 0; i -= 2) flipped += hex.substr(static_cast<std::size_t>(i), 2);
        for (auto& c : flipped) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return flipped;
    }());

    // Nesting: each EBR holds its logical drive, then the next EBR.
    ASSERT_TRUE(root.children);
    const std::string logical = localized("partition_logical_drive");
    EXPECT_EQ(titles(*root.children),
              (std::vector<std::string>{"Partition 1 (FAT32)", "Partition 2 (exFAT)", "Extended Boot Record"}));
    const DiskPartitionNode* ebr = &root.children->at(2);
    const std::vector<std::string> driveTitles = {logical + " (NTFS)", logical + " (FAT12)", logical};
    // The walk goes down one EBR per round: child 0 is the drive and child 1 the next EBR. The
    // third EBR has only its drive, so the pointer is moved on only when a second child exists.
    for (std::size_t i = 0; i < driveTitles.size(); ++i) {
        ASSERT_TRUE(ebr->children) << i;
        ASSERT_EQ(ebr->children->size(), i + 1 < driveTitles.size() ? 2u : 1u) << i;
        const DiskPartitionNode& drive = ebr->children->at(0);
        EXPECT_EQ(drive.title, driveTitles[i]);
        EXPECT_EQ(ebr->startByteOffset, ebr->startSector * kSector);
        // The drive's start is relative to its own EBR.
        EXPECT_EQ(drive.startSector, ebr->startSector + volumeOf(drive).mbrEntry->startLBA);
        if (ebr->children->size() > 1) ebr = &ebr->children->at(1);
    }

    // The drives lie at different depths, so they are gathered by number. This also checks that
    // the tree numbers logical drives from 5 as sfdisk does.
    std::map<std::int64_t, const DiskPartitionNode*> nodes;
    collectPartitions(root, nodes);
    std::size_t compared = 0;
    for (const auto& p : table["partitiontable"]["partitions"]) {
        const std::string type = p["type"];
        if (type == "f") continue;  // the chain, not a volume node
        const std::string node = p["node"];
        const int number = std::stoi(node.substr(node.rfind("img") + 3));
        SCOPED_TRACE(node);
        // Without this check operator[] would insert a null pointer for a missing number, and the
        // next line would dereference it.
        ASSERT_TRUE(nodes.count(number));
        const DiskPartitionNode& n = *nodes[number];
        EXPECT_EQ(n.startSector, p["start"].get<std::uint64_t>());
        EXPECT_EQ(n.sectorCount, p["size"].get<std::uint64_t>());
        EXPECT_EQ(n.startByteOffset, n.startSector * kSector);
        const auto& volume = volumeOf(n);
        ASSERT_TRUE(volume.mbrEntry);
        EXPECT_EQ(volume.mbrEntry->typeByte, std::stoul(type, nullptr, 16));
        // sfdisk writes the bootable key only for partitions that have the flag, hence the default
        // of false.
        EXPECT_EQ(volume.mbrEntry->isBootable, p.value("bootable", false));
        // The file system is compared with what lies on the disk, not with the type byte:
        // partitions 2 and 5 both have type 7, yet one holds exFAT and the other NTFS.
        EXPECT_EQ(volume.fsType, blkidType(image, n.startByteOffset));
        EXPECT_FALSE(volume.gptEntry);
        ++compared;
    }
    // Six table entries less the extended one; the count shows that the loop compared them all.
    EXPECT_EQ(compared, 5u);
    // Exactly the record that fits the type.
    EXPECT_EQ(volumeOf(*nodes[1]).fat->volumeLabel, "KXFAT32");
    EXPECT_TRUE(volumeOf(*nodes[2]).exFAT && !volumeOf(*nodes[2]).fat);
    EXPECT_TRUE(volumeOf(*nodes[5]).ntfs && !volumeOf(*nodes[5]).exFAT);
    EXPECT_EQ(volumeOf(*nodes[6]).fat->volumeLabel, "KXFAT12");
    EXPECT_FALSE(nodes[7]->children);
}

struct SgdiskPartition {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::string typeGUID;
    std::string uniqueGUID;
    std::uint64_t attributes = 0;
    std::string name;
};

SgdiskPartition sgdiskInfo(const fs::path& image, int number) {
    const std::string text = runChecked("sgdisk -i " + std::to_string(number) + " " + shellQuoted(image.string()));
    // A pattern that does not match is recorded as a failure with the full text and gives an empty
    // string; for a number std::stoull then throws, which ends the test as well. match keeps
    // iterators into text, which lives longer than the lambda's call.
    auto field = [&](const std::string& pattern) {
        std::smatch match;
        EXPECT_TRUE(std::regex_search(text, match, std::regex(pattern))) << pattern << "\n" << text;
        return match.size() > 1 ? match[1].str() : std::string();
    };
    SgdiskPartition p;
    p.typeGUID = "{" + field("Partition GUID code: ([0-9A-F-]+)") + "}";
    p.uniqueGUID = "{" + field("Partition unique GUID: ([0-9A-F-]+)") + "}";
    p.first = std::stoull(field("First sector: ([0-9]+)"));
    p.last = std::stoull(field("Last sector: ([0-9]+)"));
    p.attributes = std::stoull(field("Attribute flags: ([0-9A-F]+)"), nullptr, 16);
    p.name = field("Partition name: '([^']*)'");
    return p;
}

TEST_F(DiskImageTest, GPTAgreesWithSgdiskAndBlkid) {
    const fs::path image = makeGPTImage(folder);
    auto source = open(image);
    const DiskPartitionNode root = analyzeDiskStructure(*source);
    ASSERT_EQ(root.title, "Master Boot Record (GPT Protective)");
    ASSERT_TRUE(root.children);
    ASSERT_EQ(root.children->size(), 5u);
    const DiskPartitionNode& headerNode = root.children->at(0);
    EXPECT_EQ(headerNode.title, "GPT Header");
    EXPECT_EQ(headerNode.startSector, 1u);
    EXPECT_EQ(headerNode.startByteOffset, 512u);
    const auto* gpt = headerNode.kind.as<DiskPartitionNodeKind::GPTHeaderSector>();
    ASSERT_NE(gpt, nullptr);
    const std::string printed = runChecked("sgdisk -p " + shellQuoted(image.string()));
    std::smatch match;
    ASSERT_TRUE(std::regex_search(printed, match, std::regex("Disk identifier \\(GUID\\): ([0-9A-F-]+)")));
    EXPECT_EQ(gpt->header.diskGUID, "{" + match[1].str() + "}");
    ASSERT_TRUE(std::regex_search(printed, match, std::regex("holds up to ([0-9]+) entries")));
    // The header's number is the capacity of the entry array; gpt->entries holds only the slots in
    // use, here four.
    EXPECT_EQ(gpt->header.numberOfPartitionEntries, std::stoul(match[1].str()));
    EXPECT_EQ(gpt->entries.size(), 4u);

    std::vector<std::int64_t> numbers;
    for (std::size_t i = 1; i < root.children->size(); ++i) numbers.push_back(*root.children->at(i).partitionIndex);
    // Numbers are slots in the entry array, not positions in the list: slot 4 is empty, so 5
    // follows 3.
    EXPECT_EQ(numbers, (std::vector<std::int64_t>{1, 2, 3, 5}));

    for (std::size_t i = 1; i < root.children->size(); ++i) {
        const DiskPartitionNode& node = root.children->at(i);
        const int number = static_cast<int>(*node.partitionIndex);
        SCOPED_TRACE(number);
        const SgdiskPartition expected = sgdiskInfo(image, number);
        const auto& volume = volumeOf(node);
        ASSERT_TRUE(volume.gptEntry);
        EXPECT_FALSE(volume.mbrEntry);
        EXPECT_EQ(volume.gptEntry->typeGUID, expected.typeGUID);
        EXPECT_EQ(volume.gptEntry->uniqueGUID, expected.uniqueGUID);
        EXPECT_EQ(volume.gptEntry->attributes, expected.attributes);
        EXPECT_EQ(volume.gptEntry->name, expected.name);
        EXPECT_EQ(node.startSector, expected.first);
        // Both ends count: partition 1 runs from 2048 to 18431, which is 16384 sectors.
        EXPECT_EQ(node.sectorCount, expected.last - expected.first + 1);
        EXPECT_EQ(node.startByteOffset, expected.first * kSector);
        EXPECT_EQ(volume.fsType, blkidType(image, node.startByteOffset));
        const std::string plain = expected.name.empty() ? gptPartitionTypeName(expected.typeGUID) : expected.name;
        EXPECT_EQ(node.title, suffixed(plain, volume.fsType));
    }
    EXPECT_EQ(root.children->at(1).title, "EFI (FAT16)");
    EXPECT_EQ(root.children->at(3).title, "Apple APFS (APFS)");
    EXPECT_EQ(root.children->at(4).title, "Linux Filesystem");
    EXPECT_EQ(GPTPartitionEntry::attributeFlagsText(*volumeOf(root.children->at(1)).gptEntry),
              (std::vector<std::string>{"System partition", "Legacy BIOS bootable"}));
    EXPECT_EQ(GPTPartitionEntry::attributeFlagsText(*volumeOf(root.children->at(4)).gptEntry),
              (std::vector<std::string>{"Read-only", "Do not automount"}));

    // The APFS container and its one volume.
    const DiskPartitionNode& apfs = root.children->at(3);
    const auto& container = volumeOf(apfs).apfsContainer;
    ASSERT_TRUE(container);
    std::string uuid = runChecked("blkid -p -s UUID -o value -O " + std::to_string(apfs.startByteOffset) + " " +
                                  shellQuoted(image.string()));
    // blkid ends its output with a newline, which is cut off here. For empty output
    // find_last_not_of gives npos, and npos + 1 is 0, so uuid simply stays empty.
    uuid.erase(uuid.find_last_not_of("\n") + 1);
    for (auto& c : uuid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(container->uuid, uuid);
    ASSERT_TRUE(apfs.children);
    ASSERT_EQ(apfs.children->size(), 1u);
    const DiskPartitionNode& apfsVolume = apfs.children->front();
    EXPECT_EQ(apfsVolume.title, "KXAPFS");
    const auto* volumeKind = apfsVolume.kind.as<DiskPartitionNodeKind::APFSVolume>();
    ASSERT_NE(volumeKind, nullptr);
    EXPECT_EQ(volumeKind->containerOffset, apfs.startByteOffset);
    EXPECT_EQ(apfsVolume.startSector, apfsVolume.startByteOffset / kSector);
    // The node covers one block of the container, not the size of the volume: with blocks of 4096
    // bytes that is 8 sectors. Its start is a whole number of blocks from the container's start,
    // not from the disk's.
    EXPECT_EQ(apfsVolume.sectorCount, container->blockSize / kSector);
    EXPECT_EQ((apfsVolume.startByteOffset - apfs.startByteOffset) % container->blockSize, 0u);

    // The same image seen with 4096-byte sectors: the header is one sector in.
    auto wide = open(image, 4096);
    // Sector 1 is now byte 4096, which lies in the entry array written for 512-byte sectors, bytes
    // 1024 to 17407. No signature is found there, so the list of children is present but empty.
    const DiskPartitionNode wideRoot = analyzeDiskStructure(*wide);
    ASSERT_TRUE(wideRoot.children);
    EXPECT_EQ(wideRoot.children->size(), 0u) << "LBA 1 of 4096 bytes holds no GPT header here";
}

TEST_F(DiskImageTest, HybridMBRStaysProtectiveAndKeepsItsEntriesAsFdiskReadsThem) {
    const fs::path image = makeGPTImage(folder);
    // sgdisk copies partitions 1 and 2 into the MBR beside the protective entry. The tree still
    // follows the GPT, so it keeps its five nodes and the MBR entries are seen only in the record.
    runChecked("sgdisk -h 1:2 " + shellQuoted(image.string()) + " >/dev/null");
    auto source = open(image);
    const DiskPartitionNode root = analyzeDiskStructure(*source);
    EXPECT_EQ(root.title, "Master Boot Record (GPT Protective)");
    ASSERT_TRUE(root.children);
    EXPECT_EQ(root.children->size(), 5u);
    const auto* mbr = root.kind.as<DiskPartitionNodeKind::MasterBootRecordSector>();
    ASSERT_NE(mbr, nullptr);
    // fdisk -t dos: "<device>N [*] start end sectors size id type".
    const std::string listed = runChecked("fdisk -l -t dos " + shellQuoted(image.string()));
    // The groups are number, boot mark, start, sectors and type. The end sector and the rounded
    // size are matched but not captured.
    const std::regex row("gpt\\.img([1-4])\\s+(\\*\\s+)?([0-9]+)\\s+[0-9]+\\s+([0-9]+)\\s+\\S+\\s+([0-9a-f]+)");
    int rows = 0;
    for (auto it = std::sregex_iterator(listed.begin(), listed.end(), row); it != std::sregex_iterator(); ++it) {
        const auto& entry = mbr->record.entries.at(static_cast<std::size_t>(std::stoi((*it)[1].str()) - 1));
        EXPECT_EQ(entry.startLBA, std::stoul((*it)[3].str()));
        EXPECT_EQ(entry.sectorCount, std::stoul((*it)[4].str()));
        EXPECT_EQ(entry.typeByte, std::stoul((*it)[5].str(), nullptr, 16));
        ++rows;
    }
    // Two copied partitions and the protective entry. Without the count a pattern that matches
    // nothing would pass.
    EXPECT_EQ(rows, 3);
}

TEST_F(DiskImageTest, ISO9660ImageWithJolietGivesTheDescriptorNodes) {
    const fs::path content = folder / "content";
    fs::create_directories(content);
    test::writeFileText(content / "readme.txt", "Kestrelix");
    const fs::path image = folder / "image.iso";
    runChecked("xorriso -as mkisofs -quiet -J -V KXISO -o " + shellQuoted(image.string()) + " " +
               shellQuoted(content.string()));
    // An MBR at sector 0 does not win over the ISO descriptors.
    runChecked("printf 'label: dos\\nstart=64, size=64, type=c\\n' | sfdisk -q --no-reread " + shellQuoted(image.string()));
    // The descriptors lie at fixed byte offsets, so only the sector numbers change: 0x8000 is
    // sector 64 with 512 bytes and 16 with 2048, and the Joliet descriptor at 0x8800 is sector 68
    // or 17.
    for (int sectorSize : {512, 2048}) {
        auto source = open(image, sectorSize);
        const DiskPartitionNode root = analyzeDiskStructure(*source);
        SCOPED_TRACE(sectorSize);
        EXPECT_EQ(root.title, "ISO9660 Primary Volume Descriptor");
        EXPECT_EQ(root.startByteOffset, 0x8000u);
        EXPECT_EQ(root.startSector, 0x8000u / static_cast<unsigned>(sectorSize));
        const auto* primary = root.kind.as<DiskPartitionNodeKind::ISO9660>();
        ASSERT_NE(primary, nullptr);
        EXPECT_EQ(primary->primary.volumeIdentifier, "KXISO");
        ASSERT_TRUE(root.children);
        ASSERT_EQ(root.children->size(), 1u);
        const DiskPartitionNode& joliet = root.children->front();
        EXPECT_EQ(joliet.title, "ISO9660 Joliet Supplementary Volume Descriptor");
        EXPECT_EQ(joliet.startByteOffset, 0x8800u);
        EXPECT_EQ(joliet.startSector, 0x8800u / static_cast<unsigned>(sectorSize));
        const auto* descriptors = joliet.kind.as<DiskPartitionNodeKind::ISO9660Joliet>();
        ASSERT_NE(descriptors, nullptr);
        EXPECT_EQ(descriptors->joliet.volumeIdentifier, "KXISO");
        EXPECT_EQ(descriptors->joliet.type, 2);
    }
}

TEST_F(DiskImageTest, WholeVolumeImagesBecomeVolumeRoots) {
    struct Case {
        const char* mkfs;
        std::uint64_t sectors;
        DiskFileSystemType type;
    };
    // mkfs.fat -C makes the file itself and counts in blocks of 1024 bytes, so 1440 gives 2880
    // sectors.
    const Case cases[] = {
        {"mkfs.fat -F 12 -C %s 1440", 2880, DiskFileSystemType::fat12},
        {"mkfs.exfat %s", 16384, DiskFileSystemType::exFAT},
        {"mkntfs -F -f -Q %s", 16384, DiskFileSystemType::ntfs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mkfs);
        const fs::path image = folder / "volume.img";
        // mkfs.fat -C refuses a file that exists, so the image of the case before has to go first.
        // The other tools need a file of full size, which truncate makes below.
        fs::remove(image);
        std::string command = c.mkfs;
        if (!command.starts_with("mkfs.fat")) runChecked("truncate -s " + std::to_string(c.sectors * kSector) + " " + shellQuoted(image.string()));
        command.replace(command.find("%s"), 2, shellQuoted(image.string()));
        runChecked(command + " >/dev/null 2>&1");
        ASSERT_EQ(blkidType(image, 0), c.type);
        auto source = open(image);
        const DiskPartitionNode root = analyzeDiskStructure(*source);
        EXPECT_EQ(root.title, suffixed(localized("disk_node_title"), c.type));
        EXPECT_EQ(root.sectorCount, fs::file_size(image) / kSector);
        EXPECT_EQ(volumeOf(root).fsType, c.type);
        EXPECT_FALSE(root.partitionIndex);
    }
}

// Cut short images end the walk where the bytes end.
TEST_F(DiskImageTest, TruncatedImagesKeepWhatCouldBeRead) {
    const fs::path mbrImage = makeMBRImage(folder);
    // Up to the second EBR: the first logical drive stays, the chain ends.
    auto chain = open(mbrImage);
    // The uncut image is analyzed first to learn where sfdisk put the second EBR. The reference
    // below points into full, which must stay alive.
    const DiskPartitionNode full = analyzeDiskStructure(*chain);
    const DiskPartitionNode& firstEBR = full.children->at(2);
    const std::uint64_t secondEBR = firstEBR.children->at(1).startSector;
    // The file now ends right before the second EBR, so the link in the first one leads to a
    // sector that cannot be read.
    fs::resize_file(mbrImage, secondEBR * kSector);
    auto cut = open(mbrImage);
    const DiskPartitionNode root = analyzeDiskStructure(*cut);
    ASSERT_TRUE(root.children);
    ASSERT_EQ(root.children->size(), 3u);
    const DiskPartitionNode& ebr = root.children->at(2);
    ASSERT_TRUE(ebr.children);
    EXPECT_EQ(titles(*ebr.children), std::vector<std::string>{localized("partition_logical_drive")});

    // A GPT cut inside its entry array keeps the entries that fit.
    const fs::path gptImage = folder / "gpt.img";
    runChecked("truncate -s 16M " + shellQuoted(gptImage.string()));
    runChecked("sgdisk -n 1:2048:+1M -n 2:0:+1M -n 100:0:+1M " + shellQuoted(gptImage.string()) + " >/dev/null");
    // An entry has 128 bytes, so one sector holds four. Partition 100 lies in a later sector of
    // the array and is lost, and so is the backup at the end of the disk.
    fs::resize_file(gptImage, 3 * kSector);  // sector 2 holds entries 1 to 4
    auto gpt = open(gptImage);
    const DiskPartitionNode gptRoot = analyzeDiskStructure(*gpt);
    EXPECT_EQ(gptRoot.title, "Master Boot Record (GPT Protective)");
    ASSERT_TRUE(gptRoot.children);
    EXPECT_EQ(titles(*gptRoot.children), (std::vector<std::string>{"GPT Header", "Linux Filesystem", "Linux Filesystem"}));
    // The partitions start at 2048 or later, past the end of the file: their boot sectors cannot
    // be read, and the nodes stay with an unknown type.
    for (std::size_t i = 1; i < gptRoot.children->size(); ++i)
        EXPECT_EQ(volumeOf(gptRoot.children->at(i)).fsType, DiskFileSystemType::unknown);
}

// The node of an APFS volume carries what its object map holds against it,
// as its directory screen does: a map that cannot be read, one whose
// checksum is wrong, one that does not map the catalog's root.
TEST_F(DiskImageTest, AnAPFSVolumeWithABrokenObjectMapCarriesTheFinding) {
    const fs::path image = folder / "apfs.img";
    runChecked("truncate -s 128M " + shellQuoted(image.string()) + " && mkapfs -L KXAPFS " + shellQuoted(image.string()) +
               " >/dev/null");
    const Bytes intact = test::readFileBytes(image);
    // The pointer leads into the tree that was passed in, so callers keep that tree in a variable.
    // Only direct children are searched: the container is the root here.
    auto volumeNode = [](const DiskPartitionNode& root) -> const DiskPartitionNode* {
        if (!root.children) return nullptr;
        for (const auto& child : *root.children)
            if (child.kind.as<DiskPartitionNodeKind::APFSVolume>()) return &child;
        return nullptr;
    };
    const auto first = analyzeDiskStructure(*open(image));
    const DiskPartitionNode* node = volumeNode(first);
    ASSERT_NE(node, nullptr);
    const auto& volume = node->kind.as<DiskPartitionNodeKind::APFSVolume>()->volume;
    const std::uint64_t mapBlock = volume.objectMapOID;
    // The object map's id serves as its block number, and the eight bytes at 48 in that block give
    // the block of its tree. The offsets assume blocks of 4096 bytes and a container that starts
    // at byte 0.
    const std::uint64_t mapTree = readUInt64LE(ByteView(intact).subspan(mapBlock * 4096, 4096), 48);
    // Computes the checksum over the changed block and stores it in the block's first eight bytes,
    // lowest byte first. Without it a changed block would be reported for its checksum instead of
    // for the damage the case is about.
    auto sealed = [](Bytes& b, std::uint64_t block) {
        ByteView view(b);
        const auto sum = computeAPFSObjectChecksum(view.subspan(block * 4096, 4096));
        for (int i = 0; i < 8; ++i) b[block * 4096 + i] = static_cast<std::uint8_t>(*sum >> (8 * i));
    };
    struct Case {
        const char* damage;
        std::function<void(Bytes&)> change;
        const char* kind;  // nullptr: no finding
        std::uint64_t block;
    };
    // Only the second damage leaves the checksum stale: one bit is flipped and the block is not
    // sealed. The other two are sealed after the change, so the checksum holds and the altered
    // type or the zeroed key count has to be found itself.
    const Case cases[] = {
        {"intact", [](Bytes&) {}, nullptr, 0},
        {"object map of another type", [&](Bytes& b) { b[mapBlock * 4096 + 24] = 0x0C; sealed(b, mapBlock); },
         "apfs_diagnostic_unreadable_block", mapBlock},
        {"object map checksum wrong", [&](Bytes& b) { b[mapBlock * 4096 + 200] ^= 0x01; }, "apfs_diagnostic_bad_checksum",
         mapBlock},
        {"mapping tree without keys", [&](Bytes& b) {
             for (int i = 0; i < 4; ++i) b[mapTree * 4096 + 36 + i] = 0;
             sealed(b, mapTree);
         },
         "apfs_diagnostic_unresolved_object", mapTree},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        Bytes damaged = intact;
        c.change(damaged);
        test::writeFileBytes(image, damaged);
        const auto root = analyzeDiskStructure(*open(image));
        const DiskPartitionNode* found = volumeNode(root);
        // The volume node must be there in the damaged cases too: a broken map adds findings but
        // does not remove the node.
        ASSERT_NE(found, nullptr);
        if (!c.kind) {
            EXPECT_TRUE(found->diagnostics.empty());
        } else {
            ASSERT_FALSE(found->diagnostics.empty());
            EXPECT_EQ(found->diagnostics.front().kind, c.kind);
            EXPECT_EQ(found->diagnostics.front().offset, c.block * 4096);
        }
    }
}

} // namespace
} // namespace kx
