#include "disk/DiskDeviceEnumerator.h"
#include "disk/ImageFileSectorSource.h"
#include "disk/PrivilegedDeviceSectorSource.h"

#include "PatternBytes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace kx {
namespace {

using test::patternBytes;
using test::readFileBytes;
using test::TemporaryFolder;
using test::writeFileBytes;

std::string textOf(const Bytes& bytes) { return trimmedErrorText(bytes); }

// A loop device over an image file, detached again at the end.
class LoopDevice {
public:
    explicit LoopDevice(const std::filesystem::path& image, std::vector<std::string> options = {}) {
        ChildProcess::Request request;
        request.program = "/usr/sbin/losetup";
        request.arguments = std::move(options);
        request.arguments.insert(request.arguments.end(), {"--find", "--show", "--", image.string()});
        auto result = ChildProcess::run(request);
        if (!result.succeeded()) {
            problem_ = result.launchError.value_or(textOf(result.standardError));
            return;
        }
        path_ = textOf(result.standardOutput);
    }
    ~LoopDevice() {
        if (path_.empty()) return;
        ChildProcess::Request request;
        request.program = "/usr/sbin/losetup";
        request.arguments = {"--detach", path_};
        ChildProcess::run(request);
    }
    const std::string& path() const { return path_; }
    const std::string& problem() const { return problem_; }

private:
    std::string path_;
    std::string problem_;
};

// End to end through the real disk utility and a real loop device; only
// sudo is the stand-in, since the test already runs with the rights it needs.
TEST(LoopDevice, ReadAndWriteThroughTheDiskLayer) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root; not running as root";
    TemporaryFolder dir;
    const Bytes content = patternBytes(4u << 20);
    writeFileBytes(dir / "disk.img", content);
    LoopDevice loop(dir / "disk.img");
    if (loop.path().empty()) GTEST_SKIP() << "losetup does not work here: " << loop.problem();
    const std::string name = std::filesystem::path(loop.path()).filename().string();

    auto utility = std::make_shared<DiskUtility>();
    EXPECT_EQ(utility->devicePathForName(name), loop.path());
    EXPECT_TRUE(utility->mountedVolumes(name).empty());

    DiskDeviceEnumerator::Options options;
    options.includeVirtualDevices = true;
    auto devices = DiskDeviceEnumerator(utility).enumerateDevices(options);
    auto device = std::find_if(devices.begin(), devices.end(), [&](const DiskDevice& d) { return d.bsdName == name; });
    ASSERT_NE(device, devices.end()) << "lsblk does not list " << name;
    EXPECT_EQ(device->size, content.size());
    EXPECT_FALSE(device->isBootDisk);
    // Without the option the loop device is left out.
    auto physical = DiskDeviceEnumerator(utility).enumerateDevices();
    EXPECT_TRUE(std::none_of(physical.begin(), physical.end(), [&](const DiskDevice& d) { return d.bsdName == name; }));

    std::filesystem::create_directory(dir / "sudo");
    std::ofstream(dir / "sudo" / "password") << "loop test password";
    ::setenv("KX_FAKE_SUDO_DIR", (dir / "sudo").c_str(), 1);
    PrivilegedDeviceSectorSource::Options sourceOptions;
    sourceOptions.sudoPath = std::string(KX_FIXTURE_DIR) + "/disk/fake-sudo.sh";
    sourceOptions.utility = utility;
    auto source = PrivilegedDeviceSectorSource::create(*device, SecretText("loop test password"), sourceOptions);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->read(100000, 3000), Bytes(content.begin() + 100000, content.begin() + 103000));
    const Bytes patch = patternBytes(700, 99);
    ASSERT_TRUE(source->write(5000, patch)) << source->lastWriteFailureReason().value_or("");
    EXPECT_EQ(source->read(5000, 700), patch);  // read back past the page cache
    ::unsetenv("KX_FAKE_SUDO_DIR");

    Bytes expected = content;
    std::copy(patch.begin(), patch.end(), expected.begin() + 5000);
    EXPECT_EQ(readFileBytes(dir / "disk.img"), expected);
}

// A command whose effect is undone at the end of the scope.
class Undone {
public:
    Undone(const std::string& command, std::string undo) : result_(test::runCommand(command)), undo_(std::move(undo)) {}
    ~Undone() {
        if (ok()) test::runCommand(undo_);
    }
    bool ok() const { return result_.exitCode == 0; }
    const std::string& output() const { return result_.output; }

private:
    test::CommandResult result_;
    std::string undo_;
};

// A second loop device shows the partition of the first one's image; its
// mount or swap lies outside the first one's lsblk tree.
TEST(LoopDevice, NoWriteWhileAnotherLoopDeviceOverTheImageIsInUse) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root; not running as root";
    TemporaryFolder dir;
    writeFileBytes(dir / "disk.img", patternBytes(16u << 20));
    LoopDevice disk(dir / "disk.img");
    if (disk.path().empty()) GTEST_SKIP() << "losetup does not work here: " << disk.problem();
    LoopDevice partition(dir / "disk.img", {"--offset", "1048576", "--sizelimit", "8388608"});
    ASSERT_FALSE(partition.path().empty()) << partition.problem();
    const std::string name = std::filesystem::path(disk.path()).filename().string();

    std::filesystem::create_directory(dir / "sudo");
    std::ofstream(dir / "sudo" / "password") << "loop test password";
    ::setenv("KX_FAKE_SUDO_DIR", (dir / "sudo").c_str(), 1);
    DiskDevice device;
    device.bsdName = name;
    device.size = 16u << 20;
    device.blockSize = 512;
    PrivilegedDeviceSectorSource::Options options;
    options.sudoPath = std::string(KX_FIXTURE_DIR) + "/disk/fake-sudo.sh";
    options.utility = std::make_shared<DiskUtility>();
    auto source = PrivilegedDeviceSectorSource::create(device, SecretText("loop test password"), options);
    ASSERT_TRUE(source);
    const std::string quoted = test::shellQuoted(partition.path());
    const std::string mountPoint = test::shellQuoted((dir / "mnt").string());

    test::runChecked("mkfs.ext4 -q " + quoted);
    std::filesystem::create_directory(dir / "mnt");
    {
        Undone mounted("mount " + quoted + " " + mountPoint, "umount " + mountPoint);
        if (!mounted.ok()) GTEST_SKIP() << "mount does not work here: " << mounted.output();
        // The mounted file system may still write its own metadata, so only
        // the bytes outside its stretch must stay as they were.
        const auto outsideThePartition = [&] {
            const Bytes all = readFileBytes(dir / "disk.img");
            return Bytes(all.begin() + (9u << 20), all.end());
        };
        const Bytes before = outsideThePartition();
        EXPECT_FALSE(source->write(12u << 20, Bytes{0xEE}));
        DiskFailure busy = DiskFailure::of("disk_write_device_busy");
        busy.details = {DiskFailure::detail("disk_busy_mounted", {partition.path()}),
                        DiskFailure::detail("disk_write_unmount_advice")};
        EXPECT_EQ(source->lastWriteFailure(), busy);
        EXPECT_EQ(outsideThePartition(), before);
    }

    test::runChecked("mkswap " + quoted);
    {
        Undone swap("swapon " + quoted, "swapoff " + quoted);
        if (!swap.ok()) GTEST_SKIP() << "swapon does not work here: " << swap.output();
        EXPECT_FALSE(source->write(2u << 20, Bytes{0xEE}));
        DiskFailure busy = DiskFailure::of("disk_write_device_busy");
        busy.details = {DiskFailure::detail("disk_busy_swap", {partition.path()})};
        EXPECT_EQ(source->lastWriteFailure(), busy);
    }

    // Attached but unused: writable.
    EXPECT_TRUE(source->write(2u << 20, Bytes{0xEE})) << source->lastWriteFailureReason().value_or("");
    EXPECT_EQ(readFileBytes(dir / "disk.img")[2u << 20], 0xEE);
    ::unsetenv("KX_FAKE_SUDO_DIR");
}

TEST(LoopDevice, IsNoImageFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root; not running as root";
    TemporaryFolder dir;
    writeFileBytes(dir / "disk.img", patternBytes(1u << 20));
    LoopDevice loop(dir / "disk.img");
    if (loop.path().empty()) GTEST_SKIP() << "losetup does not work here: " << loop.problem();
    // Writable as an image, it would bypass the check for mounted volumes.
    EXPECT_FALSE(ImageFileSectorSource::open(loop.path()));
}

} // namespace
} // namespace kx
