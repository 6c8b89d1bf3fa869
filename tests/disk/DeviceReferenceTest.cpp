/*
 * Checks how a disk is saved to a JSON file and found again among the attached disks. A sample
 * device becomes a reference, which is written and read back, or encoded and decoded in memory,
 * and then matched, first against hand-made device lists, then through an enumerator fed by a fake
 * lsblk. The tests that write files share the process environment, so their fixture points
 * XDG_DATA_HOME at a temporary folder and restores it. Many cases use disks that look alike, where
 * a match has to rest on serial number, WWN, partition table or backing file.
 */
#include "disk/DeviceReference.h"
#include "foundation/ByteCountText.h"

#include "disk/DiskDeviceEnumerator.h"

#include "FakeDiskTools.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {
namespace {

using test::FakeToolRunner;
using test::readFileBytes;
using test::TemporaryFolder;
using test::textBytes;
using test::writeFileBytes;

// Leaves serial number, WWN and partition table UUID unset, so a reference made from it carries
// nothing that tells two such sticks apart; tests add the identity they need. Its 30765219840
// bytes are 28.65 GiB, which the file name shows as 29 GB.
DiskDevice sampleDisk() {
    DiskDevice device;
    device.bsdName = "sdb";
    device.size = 30765219840u;
    device.blockSize = 512;
    device.isRemovable = true;
    device.isInternal = false;
    device.deviceModel = "Cruzer Blade";
    device.partitionScheme = "dos";
    device.busProtocol = "USB";
    return device;
}

// Each test writes into its own XDG_DATA_HOME.
class DeviceReferenceTest : public testing::Test {
protected:
    void SetUp() override {
        // The pointer from getenv may go stale once setenv changes the variable, so the value is
        // copied into a string first.
        const char* old = std::getenv("XDG_DATA_HOME");
        if (old) savedDataHome = old;
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    }
    void TearDown() override {
        // An empty optional means the variable was not set before; it is then removed, because
        // setting it to an empty text would leave a different environment for later tests.
        if (savedDataHome) ::setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    TemporaryFolder home;
    std::optional<std::string> savedDataHome;
};

TEST_F(DeviceReferenceTest, WritesSortedJSONIntoThePrivateFolder) {
    auto reference = DeviceReference::initFromDevice(sampleDisk());
    EXPECT_EQ(DeviceReference::storageFolder(), home / "data" / "Kestrelix" / "Laufwerke");
    auto path = DeviceReference::writeFile(reference);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, home / "data" / "Kestrelix" / "Laufwerke" / "Cruzer Blade (29 GB).kestrelixdevice");
    const std::string expected = R"({
  "blockSize": 512,
  "bsdName": "sdb",
  "busProtocol": "USB",
  "deviceModel": "Cruzer Blade",
  "isBootDisk": false,
  "isInternal": false,
  "isRemovable": true,
  "partitionScheme": "dos",
  "size": 30765219840
}
)";
    EXPECT_EQ(readFileBytes(*path), textBytes(expected));
    EXPECT_EQ(DeviceReference::readFile(*path), reference);
    struct stat info {};
    ASSERT_EQ(::stat((home / "data" / "Kestrelix").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The same disk again rewrites the one file.
    EXPECT_EQ(DeviceReference::writeFile(reference), path);
    // Counts the entries of the storage folder: a second numbered copy or a temporary file left
    // behind by the rewrite would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path->parent_path()), {}), 1);
}

// An empty scheme counts as not known and must not wipe out what an earlier save recorded, while a
// non-empty one replaces it. All three saves land in the same file, because its name comes from
// model and size, which stay equal.
TEST_F(DeviceReferenceTest, KeepsASavedPartitionScheme) {
    auto reference = DeviceReference::initFromDevice(sampleDisk());
    ASSERT_TRUE(DeviceReference::writeFile(reference));
    auto unknownScheme = reference;
    unknownScheme.partitionScheme = "";
    auto path = DeviceReference::writeFile(unknownScheme);
    ASSERT_TRUE(path);
    EXPECT_EQ(DeviceReference::readFile(*path)->partitionScheme, "dos");
    auto newScheme = reference;
    newScheme.partitionScheme = "gpt";
    DeviceReference::writeFile(newScheme);
    EXPECT_EQ(DeviceReference::readFile(*path)->partitionScheme, "gpt");
}

TEST_F(DeviceReferenceTest, ReadingAPipeDoesNotWait) {
    // A reference may come from any folder, and an unpacked archive can hold
    // a pipe under that name: nobody will ever write into it.
    const auto path = home / "disk.kestrelixdevice";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening a pipe for reading normally waits for a writer, so the read runs on a thread of its
    // own and a hang can be noticed here instead of stopping the whole test run.
    auto reading = std::async(std::launch::async, [&] { return DeviceReference::readFile(path); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "reading a pipe blocks";
        // A writer that opens and closes releases a reader stuck in open and gives it end of file.
        // Without this, get() below, and the destructor of a future from std::async, would wait
        // for that thread forever.
        int fd = ::open(path.c_str(), O_WRONLY);  // let it finish
        ::close(fd);
    }
    EXPECT_FALSE(reading.get());
}

// A saved disk is named with the size its window and the chooser show.
TEST(DeviceReference, FileNames) {
    DeviceReference reference;
    reference.bsdName = "sdc";
    reference.size = 16000000000u;
    EXPECT_EQ(DeviceReference::fileName(reference), "sdc (15 GB).kestrelixdevice");
    reference.deviceModel = "";
    EXPECT_EQ(DeviceReference::fileName(reference), "sdc (15 GB).kestrelixdevice");
    // A slash would split the name into folders. The slash and the colon each become a hyphen and
    // the blank after the colon stays, giving "Card-Reader- SD".
    reference.deviceModel = "Card/Reader: SD";
    reference.size = 512;
    EXPECT_EQ(DeviceReference::fileName(reference), "Card-Reader- SD (512 bytes).kestrelixdevice");
    reference.bsdName = "loop3";
    reference.deviceModel.reset();
    reference.size = 2949120;
    EXPECT_EQ(DeviceReference::fileName(reference), "loop3 (2.8 MB).kestrelixdevice");

    // Units step by 1024. Plain counts run up to 1023, with a singular for 1; scaled values keep
    // one decimal when small and none when larger: 1536 / 1024 gives 1.5 KB, 2949120 / 1024^2 is
    // 2.81 and gives 2.8 MB, 16000000000 / 1024^3 is 14.9 and gives 15 GB.
    const std::vector<std::pair<std::uint64_t, std::string>> sizes{
        {0, "0 bytes"},     {1, "1 byte"},         {1023, "1023 bytes"},  {1024, "1.0 KB"},
        {1536, "1.5 KB"},   {2949120, "2.8 MB"},   {16000000000u, "15 GB"}, {UINT64_MAX, "16 EB"},
    };
    for (const auto& [count, text] : sizes) EXPECT_EQ(binaryByteCountText(count), text) << count;
}

TEST(DeviceReference, Decoding) {
    auto minimal = DeviceReference::decode(textBytes(R"({"bsdName": "sdd", "size": 1024, "extra": [1, 2]})"));
    ASSERT_TRUE(minimal);
    DiskDevice device = DiskDevice::initFromReference(*minimal);
    EXPECT_EQ(device.blockSize, 512);
    EXPECT_TRUE(device.isRemovable);
    EXPECT_FALSE(device.isInternal);
    EXPECT_FALSE(device.isBootDisk);
    EXPECT_EQ(device.partitionScheme, "");
    EXPECT_TRUE(device.partitions.empty());

    // One bad value refuses the whole reference, even in a field that may be left out, such as
    // isInternal given as text. Numbers are not converted from text, and -1 must not wrap round to
    // a huge unsigned size. In a name, ".." would climb out of /dev and a leading hyphen would
    // read as an option.
    for (const char* text : {
             R"({"bsdName": "sdd"})",                          // no size
             R"({"size": 1024})",                              // no name
             R"({"bsdName": "sdd", "size": -1})",
             R"({"bsdName": "sdd", "size": "1024"})",
             R"({"bsdName": "sdd", "size": 1024, "isInternal": "yes"})",
             R"({"bsdName": "../../etc/shadow", "size": 1024})",  // crafted names
             R"({"bsdName": "sda; reboot", "size": 1024})",
             R"({"bsdName": "-rf", "size": 1024})",
             R"([1, 2])",
             "",
         })
        EXPECT_FALSE(DeviceReference::decode(textBytes(text))) << text;
}

DiskDevice stick(const char* name, const char* serial, const char* tableUUID) {
    DiskDevice device = sampleDisk();
    device.bsdName = name;
    device.serialNumber = serial;
    device.partitionTableUUID = tableUUID;
    return device;
}

// The name of the disk a reference matches, or nothing.
std::optional<std::string> matchedName(const std::vector<DiskDevice>& attached, const DeviceReference& reference) {
    const auto found = DeviceReference::matchDevice(attached, reference);
    return found ? std::optional(found->bsdName) : std::nullopt;
}

TEST(DeviceReference, MatchesOnlyByTheDisksIdentity) {
    // Two sticks of one model and size, and a third whose cheap controller
    // repeats the first one's serial number.
    const std::vector<DiskDevice> attached = {stick("sda", "4C53-A", "1111"), stick("sdc", "4C53-B", "2222"),
                                              stick("sdd", "4C53-A", "3333")};
    struct Case {
        const char* name;
        DeviceReference reference;
        const char* expected;  // nullptr: no match
    };
    // Starts from the sample disk so that size and model agree with the attached sticks; a nullopt
    // stands for an identity that was not saved, which differs from one that was saved and
    // disagrees.
    auto saved = [](const char* name, std::optional<std::string> serial, std::optional<std::string> tableUUID) {
        DeviceReference reference = DeviceReference::initFromDevice(sampleDisk());
        reference.bsdName = name;
        reference.serialNumber = std::move(serial);
        reference.partitionTableUUID = std::move(tableUUID);
        return reference;
    };
    DeviceReference otherSize = saved("sdc", "4C53-B", "2222");
    otherSize.size += 512;
    DeviceReference byWWN = saved("sdx", std::nullopt, std::nullopt);
    byWWN.wwn = "0x5000c500a1b2c3d4";
    // The WWN goes into a copy, so the cases below still run against disks without one. Index 1 is
    // sdc.
    std::vector<DiskDevice> withWWN = attached;
    withWWN[1].wwn = byWWN.wwn;
    // A saved identity must lead to exactly one disk. Serial 4C53-A fits sda and sdd, so it gives
    // nothing, even with the right name; adding table 3333 leaves sdd, though the saved name says
    // sda. Serial and table, where both are saved, have to agree together: 4C53-B fits sdc, but
    // table 9999 against 2222 refuses it.
    const Case cases[] = {
        // The node was renamed since: found under its new name.
        {"renamed node", saved("sdb", "4C53-B", "2222"), "sdc"},
        // The saved name now belongs to the identical other stick: not that one.
        {"name taken by a twin", saved("sda", "4C53-B", std::nullopt), "sdc"},
        // Name, size and model of sda agree, but nothing tells the sticks apart.
        {"no identity saved", saved("sda", std::nullopt, std::nullopt), nullptr},
        {"serial shared by two disks", saved("sda", "4C53-A", std::nullopt), nullptr},
        {"shared serial told apart by the table", saved("sda", "4C53-A", "3333"), "sdd"},
        {"repartitioned since", saved("sdc", "4C53-B", "9999"), nullptr},
        {"other size", otherSize, nullptr},
        {"not attached", saved("sde", "4C53-Z", std::nullopt), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matchedName(attached, c.reference), c.expected ? std::optional<std::string>(c.expected) : std::nullopt);
    }
    EXPECT_EQ(DeviceReference::matchDevice(withWWN, byWWN)->bsdName, "sdc");

    // The identity survives the file.
    DeviceReference full = saved("sdc", "4C53-B", "2222");
    full.wwn = "0x5000c500a1b2c3d4";
    EXPECT_EQ(DeviceReference::decode(textBytes(full.encode())), full);
    EXPECT_EQ(DeviceReference::initFromDevice(withWWN[1]).wwn, full.wwn);
}

TEST(DeviceReference, ResolvingListsTheAttachedDisks) {
    // Both sticks share size and model. sdc alone has a WWN and 4096-byte sectors, values the
    // saved reference does not have, so finding them in the result shows that it was taken from
    // the live list.
    const std::string list = R"({"blockdevices": [
        {"name": "sda", "size": 30765219840, "model": "Cruzer Blade", "serial": "4C53-A", "ptuuid": "1111", "pttype": "dos", "type": "disk", "log-sec": 512},
        {"name": "sdc", "size": 30765219840, "model": "Cruzer Blade", "serial": "4C53-B", "wwn": "0x5000c500a1b2c3d4", "ptuuid": "2222", "pttype": "dos", "type": "disk", "log-sec": 4096}]})";
    auto runner = std::make_shared<FakeToolRunner>([&](const std::string& program, const std::vector<std::string>&) {
        if (program != "/usr/bin/lsblk") return FakeToolRunner::failure(1, "");
        return FakeToolRunner::output(list);
    });
    DiskDeviceEnumerator enumerator(std::make_shared<DiskUtility>(runner));
    DeviceReference reference = DeviceReference::initFromDevice(sampleDisk());
    reference.serialNumber = "4C53-B";
    reference.blockSize = 512;

    // Saved as sdb, now attached as sdc beside its twin.
    auto found = DeviceReference::resolveAttachedDevice(reference, enumerator);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bsdName, "sdc");
    EXPECT_EQ(found->wwn, "0x5000c500a1b2c3d4");
    // The sector size decides where every write lands: the disk's own, not the file's.
    EXPECT_EQ(found->blockSize, 4096);

    // A crafted name never reaches a tool as a device.
    reference.bsdName = "../sdc";
    // The count marks where the second lookup begins, because the runner keeps the calls of the
    // first one too.
    const std::size_t before = runner->calls().size();
    DeviceReference::resolveAttachedDevice(reference, enumerator);
    for (std::size_t i = before; i < runner->calls().size(); ++i)
        EXPECT_EQ(runner->calls()[i].find("../sdc"), std::string::npos);
}

// A loop device is looked for among the virtual disks too, a real disk among
// the real ones alone: a loop device over an image of the disk, with the same
// size and partition table, does not make the disk ambiguous.
TEST(DeviceReference, ResolvingFindsLoopDevicesAndRealDisks) {
    const std::string list = R"({"blockdevices": [
        {"name": "loop0", "size": 94371840, "ptuuid": "7777", "pttype": "gpt", "type": "loop", "log-sec": 512},
        {"name": "loop1", "size": 30765219840, "ptuuid": "1111", "pttype": "dos", "type": "loop", "log-sec": 512},
        {"name": "sda", "size": 30765219840, "model": "Cruzer Blade", "serial": "4C53-A", "ptuuid": "1111", "pttype": "dos", "type": "disk", "log-sec": 512}]})";
    auto runner = std::make_shared<FakeToolRunner>([&](const std::string& program, const std::vector<std::string>&) {
        if (program != "/usr/bin/lsblk") return FakeToolRunner::failure(1, "");
        return FakeToolRunner::output(list);
    });
    DiskDeviceEnumerator enumerator(std::make_shared<DiskUtility>(runner));
    auto reference = [](const char* name, std::uint64_t size, const char* tableUUID) {
        DeviceReference r;
        r.bsdName = name;
        r.size = size;
        r.partitionTableUUID = tableUUID;
        return r;
    };
    struct Case {
        const char* name;
        DeviceReference reference;
        const char* expected;
    };
    // For sda, both sda and loop1 fit by size and table 1111, yet the expected answer is sda,
    // since a reference with a real disk's name is held against real disks. loop3 is not attached;
    // its loop name brings in the virtual disks, and 7777 leads to loop0.
    const std::vector<Case> cases = {
        {"loop device", reference("loop0", 94371840, "7777"), "loop0"},
        {"real disk beside a loop device over its image", reference("sda", 30765219840, "1111"), "sda"},
        {"loop device now under another number", reference("loop3", 94371840, "7777"), "loop0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = DeviceReference::resolveAttachedDevice(c.reference, enumerator);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->bsdName, c.expected);
    }
}

// lsblk knows no serial number, WWN or (without udev) partition table for a
// loop device; its backing file tells it apart.
TEST(DeviceReference, MatchesALoopDeviceByItsBackingFile) {
    // Device number and inode are both set or both absent. The device number is the same for all
    // files that have one, so the inode has to tell them apart.
    auto loop = [](const char* name, const char* file, std::optional<std::uint64_t> inode, std::uint64_t offset = 0) {
        DiskDevice device;
        device.bsdName = name;
        device.size = 94371840;
        device.loopBackingFile =
            LoopBackingFile{file, inode ? std::optional<std::uint64_t>(2049) : std::nullopt, inode, offset, device.size};
        return device;
    };
    // Two images of one size, a second loop device over a stretch of the
    // first, and one over a file deleted since.
    const std::string deleted = "/srv/d.img (deleted)";
    // loop0 and loop2 share file and inode and differ in the offset, 0 against 1 MiB. All four
    // devices have the same size, so size rules none of them out.
    const std::vector<DiskDevice> attached = {loop("loop0", "/srv/a.img", 10), loop("loop1", "/srv/b.img", 11),
                                              loop("loop2", "/srv/a.img", 10, 1 << 20),
                                              loop("loop3", deleted.c_str(), std::nullopt)};
    auto saved = [](const char* name, const char* file, std::optional<std::uint64_t> inode) {
        DeviceReference reference;
        reference.bsdName = name;
        reference.size = 94371840;
        reference.loopBackingFile = file;
        reference.loopBackingDevice = 2049;
        reference.loopBackingInode = inode;
        reference.loopBackingOffset = 0;
        return reference;
    };
    DeviceReference withoutOffset = saved("loop0", "/srv/b.img", 11);
    withoutOffset.loopBackingOffset.reset();
    DeviceReference anonymous = saved("loop0", "/srv/a.img", 10);
    anonymous.loopBackingFile.reset();
    struct Case {
        const char* name;
        DeviceReference reference;
        const char* expected;  // nullptr: no match
    };
    // Path and inode have to agree together. /srv/a.img with inode 99 is another file at the old
    // path, and inode 10 under /srv/c.img is the old number at a new path; both give nothing. For
    // the deleted file the path text agrees, but an inode unknown on both sides is no proof of
    // sameness.
    const Case cases[] = {
        {"attached again under another number", saved("loop5", "/srv/b.img", 11), "loop1"},
        {"the saved number now shows another image", saved("loop1", "/srv/a.img", 10), "loop0"},
        {"an older file without the offset", withoutOffset, "loop1"},
        {"the file replaced by a copy", saved("loop0", "/srv/a.img", 99), nullptr},
        {"the file moved away and another put in its place", saved("loop0", "/srv/c.img", 10), nullptr},
        {"nothing saved that tells it apart", anonymous, nullptr},
        {"the inode unknown on both sides", saved("loop4", deleted.c_str(), std::nullopt), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matchedName(attached, c.reference), c.expected ? std::optional<std::string>(c.expected) : std::nullopt);
    }
    // Saved from the device and through the file, it finds that device.
    const DeviceReference reference = DeviceReference::initFromDevice(attached[2]);
    // loop2 shares its file with loop0, so the offset of 1 MiB has to survive the text, or the two
    // could not be told apart.
    EXPECT_EQ(DeviceReference::decode(textBytes(reference.encode())), reference);
    EXPECT_EQ(DeviceReference::matchDevice(attached, reference)->bsdName, "loop2");
    EXPECT_EQ(DiskDevice::initFromReference(reference).loopBackingFile->offset, 1u << 20);
    // Saved from the device over the deleted file, nothing tells it apart.
    EXPECT_FALSE(DeviceReference::initFromDevice(attached[3]).loopBackingFile);
    // Its size equals that of the other three, so a match by size or name alone would pick a
    // device on no real evidence.
    EXPECT_FALSE(DeviceReference::matchDevice(attached, DeviceReference::initFromDevice(attached[3])));
}

} // namespace
} // namespace kx
