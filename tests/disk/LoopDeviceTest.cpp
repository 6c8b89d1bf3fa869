#include "disk/DeviceReference.h"
#include "disk/DiskDeviceEnumerator.h"
#include "disk/ImageFileSectorSource.h"
#include "disk/PrivilegedDeviceSectorSource.h"
#include "document/DocumentFile.h"

#include "LoopDevice.h"
#include "PatternBytes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <unistd.h>

namespace kx {
namespace {

using test::patternBytes;
using test::readFileBytes;
using test::TemporaryFolder;
using test::writeFileBytes;

using test::LoopDevice;
using test::Undone;

// A command with %s (the image), %m (the mount point) and %d (the device)
// filled in, quoted.
std::string filledCommand(std::string command, const std::filesystem::path& image,
                          const std::filesystem::path& mountPoint, const std::string& device) {
    for (auto [mark, value] : {std::pair{"%s", image.string()}, std::pair{"%m", mountPoint.string()},
                               std::pair{"%d", device}})
        for (auto at = command.find(mark); at != std::string::npos; at = command.find(mark, at))
            command.replace(at, 2, test::shellQuoted(value));
    return command;
}

// End to end through the real disk utility and a real loop device; only
// sudo is the stand-in, since the test already runs with the rights it needs.
TEST(LoopDevice, ReadAndWriteThroughTheDiskLayer) {
    if (::geteuid() != 0) KX_SKIP_WITHOUT_LOOP_DEVICES("loop devices need root; not running as root");
    TemporaryFolder dir;
    const Bytes content = patternBytes(4u << 20);
    writeFileBytes(dir / "disk.img", content);
    LoopDevice loop(dir / "disk.img");
    if (loop.path().empty()) KX_SKIP_WITHOUT_LOOP_DEVICES("losetup does not work here: " + loop.problem());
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
    // Saved and attached again, the loop device is found by its backing file
    // alone: lsblk knows no identity for a loop device without udev.
    DeviceReference reference = DeviceReference::initFromDevice(*device);
    reference.bsdName = "loop250";
    reference.serialNumber.reset();
    reference.wwn.reset();
    reference.partitionTableUUID.reset();
    ASSERT_TRUE(reference.loopBackingFile);
    const auto resolved = DeviceReference::resolveAttachedDevice(reference, DiskDeviceEnumerator(utility));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->bsdName, name);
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

// A second loop device shows the partition of the first one's image; its
// mount or swap lies outside the first one's lsblk tree.
TEST(LoopDevice, NoWriteWhileAnotherLoopDeviceOverTheImageIsInUse) {
    if (::geteuid() != 0) KX_SKIP_WITHOUT_LOOP_DEVICES("loop devices need root; not running as root");
    TemporaryFolder dir;
    writeFileBytes(dir / "disk.img", patternBytes(16u << 20));
    LoopDevice disk(dir / "disk.img");
    if (disk.path().empty()) KX_SKIP_WITHOUT_LOOP_DEVICES("losetup does not work here: " + disk.problem());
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
        if (!mounted.ok()) KX_SKIP_WITHOUT_LOOP_DEVICES("mount does not work here: " + mounted.output());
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
        if (!swap.ok()) KX_SKIP_WITHOUT_LOOP_DEVICES("swapon does not work here: " + swap.output());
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

// An image file whose volume is mounted through a loop device is busy like
// a disk: nothing is written to it until the volume is unmounted; attached
// alone it may be written.
TEST(LoopDevice, AnImageIsNotWrittenWhileAVolumeOnItIsMounted) {
    if (::geteuid() != 0) KX_SKIP_WITHOUT_LOOP_DEVICES("loop devices need root; not running as root");
    struct Case {
        const char* name;
        std::string make;                // %s: the image
        std::vector<std::string> attach;  // losetup options; none: mount attaches it itself
        std::string mount;               // %d: the loop device, %m: the mount point
        std::uint64_t offset;            // a byte the write would change
    };
    const Case cases[] = {
        {"ext4, mount -o loop", "truncate -s 16M %s && mkfs.ext4 -q %s", {}, "mount -o loop %s %m", 1024 + 120},
        {"exFAT through FUSE", "truncate -s 16M %s && mkfs.exfat %s", {""}, "mount.exfat-fuse %d %m", 3},
        {"NTFS through ntfs-3g", "truncate -s 16M %s && mkntfs -F -f -Q %s", {""}, "ntfs-3g %d %m", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder dir;
        const auto image = dir / "disk.img";
        const auto mountPoint = dir / "mnt";
        std::filesystem::create_directory(mountPoint);
        auto filled = [&](const std::string& command, const std::string& device) {
            return filledCommand(command, image, mountPoint, device);
        };
        test::runChecked(filled(c.make, "") + " >/dev/null 2>&1");
        std::vector<std::string> options;
        for (const auto& option : c.attach)
            if (!option.empty()) options.push_back(option);
        std::optional<LoopDevice> loop;
        if (!c.attach.empty()) {
            loop.emplace(image, options);
            if (loop->path().empty()) KX_SKIP_WITHOUT_LOOP_DEVICES("losetup does not work here: " + loop->problem());
        }
        auto source = ImageFileSectorSource::open(image);
        ASSERT_TRUE(source && source->isWritable());
        const std::uint8_t before = readFileBytes(image).at(c.offset);
        const Bytes changed{static_cast<std::uint8_t>(before ^ 0x20)};
        // A second name keeps a file window's save in the file itself.
        std::filesystem::create_hard_link(image, dir / "alias.img");
        Bytes saved = readFileBytes(image);
        saved.at(c.offset) = changed[0];
        {
            Undone mounted(filled(c.mount, loop ? loop->path() : ""), "umount " + test::shellQuoted(mountPoint.string()));
            if (!mounted.ok()) KX_SKIP_WITHOUT_LOOP_DEVICES("mounting does not work here: " + mounted.output());
            EXPECT_FALSE(source->write(c.offset, changed));
            const std::string reason = source->lastWriteFailureReason().value_or("");
            EXPECT_TRUE(reason.starts_with(Localizer::shared().text("disk_write_device_busy"))) << reason;
            EXPECT_NE(reason.find(Localizer::shared().text("disk_write_unmount_advice")), std::string::npos) << reason;
            EXPECT_EQ(readFileBytes(image).at(c.offset), before);
            // Nor does a file window's save write into it.
            const auto outcome = saveDocumentFile(ByteStore(saved).snapshot(), image);
            EXPECT_EQ(outcome.kind, DocumentSaveOutcome::Kind::failed);
            EXPECT_TRUE(outcome.reason && outcome.reason->starts_with(Localizer::shared().text("disk_write_device_busy")))
                << outcome.reason.value_or("");
            EXPECT_EQ(readFileBytes(image).at(c.offset), before);
        }
        EXPECT_TRUE(source->write(c.offset, changed)) << source->lastWriteFailureReason().value_or("");
        EXPECT_EQ(readFileBytes(image).at(c.offset), changed[0]);
    }
}

// Every way a file window's save puts bytes in place is refused while a
// volume on the image is mounted through a loop device: renamed over, the
// loop device would keep the old inode and the volume's later writes would
// miss the file; written back, the bytes would change under the volume.
TEST(LoopDevice, NoSaveReplacesOrRewritesAnImageUnderItsMountedVolume) {
    if (::geteuid() != 0) KX_SKIP_WITHOUT_LOOP_DEVICES("loop devices need root; not running as root");
    TemporaryFolder dir;
    const auto image = dir / "e4.img";
    const auto mountPoint = dir / "mnt";
    std::filesystem::create_directory(mountPoint);
    test::runChecked("truncate -s 16M " + test::shellQuoted(image.string()) + " && mkfs.ext4 -q " +
                     test::shellQuoted(image.string()));
    LoopDevice loop(image);
    if (loop.path().empty()) KX_SKIP_WITHOUT_LOOP_DEVICES("losetup does not work here: " + loop.problem());
    const std::string backingFile =
        "/sys/class/block/" + std::filesystem::path(loop.path()).filename().string() + "/loop/backing_file";
    const auto stampBefore = FileStamp::of(image);
    ASSERT_TRUE(stampBefore);

    struct Case {
        const char* name;
        std::function<std::filesystem::path()> target;  // set up the path the save is given
        bool otherDocument;                             // Save As: another window's bytes
    };
    const Case cases[] = {
        {"Save: renamed over", [&] { return image; }, false},
        {"Save: written back into a file with another name", [&] {
             std::filesystem::create_hard_link(image, dir / "alias.img");
             return image;
         }, false},
        {"Save As onto the image through a link", [&] {
             std::filesystem::create_symlink(image, dir / "chosen.img");
             return dir / "chosen.img";
         }, true},
    };
    {
        Undone mounted("mount " + test::shellQuoted(loop.path()) + " " + test::shellQuoted(mountPoint.string()),
                       "umount " + test::shellQuoted(mountPoint.string()));
        if (!mounted.ok()) KX_SKIP_WITHOUT_LOOP_DEVICES("mount does not work here: " + mounted.output());
        writeFileBytes(mountPoint / "inside.bin", patternBytes(4096, 7));
        test::runChecked("sync");
        const Bytes onDisk = readFileBytes(image);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const auto target = c.target();
            Bytes edited = c.otherDocument ? patternBytes(onDisk.size(), 3) : onDisk;
            edited.at(100) ^= 0xFF;
            edited.at(101) ^= 0xFF;
            const auto outcome = saveDocumentFile(ByteStore(edited).snapshot(), target);
            EXPECT_EQ(outcome.kind, DocumentSaveOutcome::Kind::failed);
            EXPECT_TRUE(outcome.reason && outcome.reason->starts_with(Localizer::shared().text("disk_write_device_busy")))
                << outcome.reason.value_or("saved");
            const auto stamp = FileStamp::of(image);
            ASSERT_TRUE(stamp);
            EXPECT_EQ(stamp->inode, stampBefore->inode);
            EXPECT_TRUE(readFileBytes(image) == onDisk);
            std::ifstream backing(backingFile);
            std::string backedBy;
            std::getline(backing, backedBy);
            EXPECT_EQ(backedBy, image.string());
        }
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with(".")) left.push_back(entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
    }
    // Unmounted, the image is an ordinary file again.
    std::filesystem::remove(dir / "alias.img");
    Bytes edited = readFileBytes(image);
    edited.at(100) ^= 0xFF;
    EXPECT_EQ(saveDocumentFile(ByteStore(edited).snapshot(), image).kind, DocumentSaveOutcome::Kind::saved);
    EXPECT_TRUE(readFileBytes(image) == edited);
}

// What an unlock unmounts comes back as it was: the same type (for a FUSE
// volume the helper it was mounted with, not a kernel driver for the same
// format) and the same options, as findmnt reads them back.
TEST(LoopDevice, VolumesUnmountedForEditingComeBackAsTheyWere) {
    if (::geteuid() != 0) KX_SKIP_WITHOUT_LOOP_DEVICES("loop devices need root; not running as root");
    struct Case {
        const char* name;
        std::string make;   // %s: the image
        std::string mount;  // %d: the loop device, %m: the mount point
    };
    const Case cases[] = {
        {"exFAT through exfat-fuse, read-only", "mkfs.exfat %s", "mount -t exfat-fuse -o ro %d %m"},
        {"NTFS through ntfs-3g, read-only, noexec", "mkntfs -F -f -Q %s", "mount -t ntfs-3g -o ro,noexec %d %m"},
        {"NTFS, ntfs-3g started by hand", "mkntfs -F -f -Q %s", "ntfs-3g -o nodev %d %m"},
        {"ext4, read-only, noexec", "mkfs.ext4 -q %s", "mount -o ro,noexec,noatime %d %m"},
    };
    auto tableSays = [](const std::filesystem::path& point) {
        const auto result = test::runCommand("findmnt -n -o FSTYPE,VFS-OPTIONS --mountpoint " + test::shellQuoted(point.string()));
        return result.exitCode == 0 ? result.output : std::string("not mounted");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder dir;
        const auto image = dir / "disk.img";
        const auto mountPoint = dir / "mnt";
        std::filesystem::create_directory(mountPoint);
        auto filled = [&](const std::string& command, const std::string& device) {
            return filledCommand(command, image, mountPoint, device);
        };
        test::runChecked("truncate -s 16M " + test::shellQuoted(image.string()) + " && " + filled(c.make, "") +
                         " >/dev/null 2>&1");
        LoopDevice loop(image);
        if (loop.path().empty()) KX_SKIP_WITHOUT_LOOP_DEVICES("losetup does not work here: " + loop.problem());
        const std::string name = std::filesystem::path(loop.path()).filename().string();
        Undone mounted(filled(c.mount, loop.path()), "umount " + test::shellQuoted(mountPoint.string()));
        if (!mounted.ok()) KX_SKIP_WITHOUT_LOOP_DEVICES("mounting does not work here: " + mounted.output());
        const std::string before = tableSays(mountPoint);
        ASSERT_NE(before, "not mounted");

        DiskUtility utility;
        utility.unmountDisk(name);
        ASSERT_EQ(tableSays(mountPoint), "not mounted");
        try {
            utility.mountDisk(name);
        } catch (const DiskEnumerationError& error) {
            ADD_FAILURE() << error.message();
        }
        EXPECT_EQ(tableSays(mountPoint), before);
    }
}

// A volume that cannot be mounted again is said, with the tool's words.
TEST(LoopDevice, AVolumeThatCannotBeMountedAgainIsSaid) {
    if (::geteuid() != 0) KX_SKIP_WITHOUT_LOOP_DEVICES("loop devices need root; not running as root");
    TemporaryFolder dir;
    const auto image = dir / "disk.img";
    const auto mountPoint = dir / "mnt";
    std::filesystem::create_directory(mountPoint);
    test::runChecked("truncate -s 16M " + test::shellQuoted(image.string()) + " && mkfs.exfat " +
                     test::shellQuoted(image.string()) + " >/dev/null");
    LoopDevice loop(image);
    if (loop.path().empty()) KX_SKIP_WITHOUT_LOOP_DEVICES("losetup does not work here: " + loop.problem());
    const std::string name = std::filesystem::path(loop.path()).filename().string();
    Undone mounted("mount.exfat-fuse " + test::shellQuoted(loop.path()) + " " + test::shellQuoted(mountPoint.string()),
                   "umount " + test::shellQuoted(mountPoint.string()));
    if (!mounted.ok()) KX_SKIP_WITHOUT_LOOP_DEVICES("mounting does not work here: " + mounted.output());
    DiskUtility utility;
    utility.unmountDisk(name);
    std::filesystem::remove(mountPoint);
    std::optional<DiskFailure> said;
    try {
        utility.mountDisk(name);
    } catch (const DiskEnumerationError& error) {
        said = error.failure();
    }
    ASSERT_TRUE(said);
    EXPECT_EQ(said->reason.kind, "disk_remount_failed");
    ASSERT_GE(said->details.size(), 2u);
    EXPECT_EQ(said->details[0], DiskFailure::detail("disk_remount_volume_failed", {loop.path(), mountPoint.string()}));
    EXPECT_EQ(said->details[1].kind, "disk_enum_process_failed") << said->text();
}

TEST(LoopDevice, IsNoImageFile) {
    if (::geteuid() != 0) KX_SKIP_WITHOUT_LOOP_DEVICES("loop devices need root; not running as root");
    TemporaryFolder dir;
    writeFileBytes(dir / "disk.img", patternBytes(1u << 20));
    LoopDevice loop(dir / "disk.img");
    if (loop.path().empty()) KX_SKIP_WITHOUT_LOOP_DEVICES("losetup does not work here: " + loop.problem());
    // Writable as an image, it would bypass the check for mounted volumes.
    EXPECT_FALSE(ImageFileSectorSource::open(loop.path()));
}

} // namespace
} // namespace kx
