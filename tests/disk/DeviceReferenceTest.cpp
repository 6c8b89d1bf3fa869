#include "disk/DeviceReference.h"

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
using test::writeFileBytes;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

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
        const char* old = std::getenv("XDG_DATA_HOME");
        if (old) savedDataHome = old;
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    }
    void TearDown() override {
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
    EXPECT_EQ(*path, home / "data" / "Kestrelix" / "Laufwerke" / "Cruzer Blade (30.77 GB).kestrelixdevice");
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
    EXPECT_EQ(readFileBytes(*path), bytesOf(expected));
    EXPECT_EQ(DeviceReference::readFile(*path), reference);
    struct stat info {};
    ASSERT_EQ(::stat((home / "data" / "Kestrelix").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The same disk again rewrites the one file.
    EXPECT_EQ(DeviceReference::writeFile(reference), path);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path->parent_path()), {}), 1);
}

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
    auto reading = std::async(std::launch::async, [&] { return DeviceReference::readFile(path); });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "reading a pipe blocks";
        int fd = ::open(path.c_str(), O_WRONLY);  // let it finish
        ::close(fd);
    }
    EXPECT_FALSE(reading.get());
}

TEST(DeviceReference, FileNames) {
    DeviceReference reference;
    reference.bsdName = "sdc";
    reference.size = 16000000000u;
    EXPECT_EQ(DeviceReference::fileName(reference), "sdc (16 GB).kestrelixdevice");
    reference.deviceModel = "";
    EXPECT_EQ(DeviceReference::fileName(reference), "sdc (16 GB).kestrelixdevice");
    reference.deviceModel = "Card/Reader: SD";
    reference.size = 512;
    EXPECT_EQ(DeviceReference::fileName(reference), "Card-Reader- SD (512 bytes).kestrelixdevice");

    const std::vector<std::pair<std::uint64_t, std::string>> sizes{
        {0, "0 bytes"},          {999, "999 bytes"},     {1000, "1 KB"},           {1499, "1 KB"},
        {1500, "2 KB"},          {999999, "1 MB"},       {1250000, "1.3 MB"},      {500107862016u, "500.11 GB"},
        {2000398934016u, "2 TB"}, {UINT64_MAX, "18.45 EB"},
    };
    for (const auto& [count, text] : sizes) EXPECT_EQ(fileSizeText(count), text) << count;
}

TEST(DeviceReference, Decoding) {
    auto minimal = DeviceReference::decode(bytesOf(R"({"bsdName": "sdd", "size": 1024, "extra": [1, 2]})"));
    ASSERT_TRUE(minimal);
    DiskDevice device = DiskDevice::initFromReference(*minimal);
    EXPECT_EQ(device.blockSize, 512);
    EXPECT_TRUE(device.isRemovable);
    EXPECT_FALSE(device.isInternal);
    EXPECT_FALSE(device.isBootDisk);
    EXPECT_EQ(device.partitionScheme, "");
    EXPECT_TRUE(device.partitions.empty());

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
        EXPECT_FALSE(DeviceReference::decode(bytesOf(text))) << text;
}

std::vector<DiskDevice> attached() {
    DiskDevice first = sampleDisk();
    first.bsdName = "sda";
    first.deviceModel = "Other";
    DiskDevice second = sampleDisk();
    second.bsdName = "sdc";
    return {first, second};
}

TEST(DeviceReference, MatchingAgainstAttachedDisks) {
    auto reference = DeviceReference::initFromDevice(sampleDisk());
    // Same model and size under another name: found in the second pass.
    EXPECT_EQ(DeviceReference::matchDevice(attached(), reference)->bsdName, "sdc");
    // Name and size agree: the first pass wins even with another model.
    reference.bsdName = "sda";
    EXPECT_EQ(DeviceReference::matchDevice(attached(), reference)->bsdName, "sda");
    // Without a model only the name can match.
    reference.bsdName = "sdz";
    reference.deviceModel.reset();
    EXPECT_FALSE(DeviceReference::matchDevice(attached(), reference));
}

TEST(DeviceReference, ResolvingTakesTheQuickPathOrEnumerates) {
    const std::string list = R"({"blockdevices": [
        {"name": "sda", "size": 30765219840, "model": "Other", "pttype": "gpt", "type": "disk"},
        {"name": "sdc", "size": 30765219840, "model": "Cruzer Blade", "pttype": "dos", "type": "disk"}]})";
    auto runner = std::make_shared<FakeToolRunner>([&](const std::string& program, const std::vector<std::string>& arguments) {
        if (program != "/usr/bin/lsblk") return FakeToolRunner::failure(1, "");
        if (arguments.back() == "/dev/sdc")
            return FakeToolRunner::output(
                R"({"blockdevices": [{"name": "sdc", "size": 30765219840, "model": "Cruzer Blade", "pttype": "mbr?", "log-sec": 512}]})");
        if (arguments.back().starts_with("/dev/")) return FakeToolRunner::failure(32, "lsblk: not a block device");
        return FakeToolRunner::output(list);
    });
    DiskDeviceEnumerator enumerator(std::make_shared<DiskUtility>(runner));
    auto reference = DeviceReference::initFromDevice(sampleDisk());

    // Saved as sdb, now attached as sdc: the quick look fails, the enumeration finds it.
    auto found = DeviceReference::resolveAttachedDevice(reference, enumerator);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bsdName, "sdc");

    // Saved under the right name: the quick look answers, no full list.
    reference.bsdName = "sdc";
    std::size_t before = runner->calls().size();
    found = DeviceReference::resolveAttachedDevice(reference, enumerator);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->partitionScheme, "mbr?");  // what the lookup found
    EXPECT_EQ(runner->calls().size(), before + 1);

    // The sector size decides where every write lands: the disk's own, not the file's.
    reference.blockSize = 4096;
    found = DeviceReference::resolveAttachedDevice(reference, enumerator);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->blockSize, 512);

    // A crafted name never reaches a tool as a device, and matches nothing by name.
    reference.bsdName = "../sdc";
    reference.deviceModel = "Not attached";
    before = runner->calls().size();
    EXPECT_FALSE(DeviceReference::resolveAttachedDevice(reference, enumerator));
    for (std::size_t i = before; i < runner->calls().size(); ++i)
        EXPECT_EQ(runner->calls()[i].find("../sdc"), std::string::npos);
}

} // namespace
} // namespace kx
