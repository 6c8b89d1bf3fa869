/*
 * Checks how disks are listed, looked up, unmounted and mounted again, without running the real
 * system's tools. A FakeToolRunner answers for lsblk, findmnt, mount and umount and records the
 * command lines; DiskUtility runs the tools through it, and DiskDeviceEnumerator turns the JSON it
 * gets into devices. A temporary folder stands in for sysfs or the mount table. The tests look at
 * the resulting values, at the recorded calls and their order, and at failures, which are compared
 * as structured data and not just as text.
 */
#include "disk/DiskDeviceEnumerator.h"

#include "FakeDiskTools.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace kx {
namespace {

using test::FakeToolRunner;
using test::TemporaryFolder;
using test::writeFileText;

// KX_FIXTURE_DIR is set by the build. A file that cannot be opened gives an empty text without an
// error here, so a wrong name shows up later, in the test's expectations.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KX_FIXTURE_DIR) + "/disk/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The source is pasted into the JSON without escaping, so it must hold no quote or backslash.
std::string findmntAnswer(const std::string& source) {
    return R"({"filesystems": [{"source": ")" + source + R"("}]})";
}

// A catalog that knows one hint, like the real partition catalog would.
class TestNaming final : public PartitionContentNaming {
public:
    // A hint that is not known comes back unchanged. The enumerator is expected to see from this
    // that there is no real name and to use lsblk's type name instead, as the SATA disk below
    // shows with Microsoft reserved.
    std::string partitionContentHintName(std::string_view hint) const override {
        if (hint == "c12a7328-f81f-11d2-ba4b-00a0c93ec93b") return "EFI System Partition";
        if (hint.empty()) return "Unknown";
        return std::string(hint);
    }
};

// One recorded machine: lsblk's list, findmnt's answer for "/", and whether
// lsblk is too old for the partition-number column.
struct Machine {
    std::string lsblk;
    std::string rootSource;
    bool oldLsblk = false;
};

class EnumeratorTest : public testing::Test {
protected:
    // The machine is copied into the lambda, because the callers pass temporaries and the runner
    // outlives them. The runner is also kept in the fixture, so that a test can read the recorded
    // calls afterwards.
    DiskDeviceEnumerator enumerator(const Machine& machine) {
        runner = std::make_shared<FakeToolRunner>([machine](const std::string& program, const std::vector<std::string>& arguments) {
            if (program == "/usr/bin/findmnt") {
                if (machine.rootSource.empty()) return FakeToolRunner::failure(1, "");
                return FakeToolRunner::output(findmntAnswer(machine.rootSource));
            }
            if (program != "/usr/bin/lsblk") return FakeToolRunner::failure(127, "unexpected program");
            // The fourth argument is the column list, and PARTN has to be its last column. A
            // change to the order of the lsblk arguments needs the same change here, or the fake
            // would no longer refuse the column.
            if (machine.oldLsblk && arguments[3].ends_with(",PARTN"))
                return FakeToolRunner::failure(1, "lsblk: unknown column: PARTN");
            return FakeToolRunner::output(machine.lsblk);
        });
        DiskToolPaths paths;
        // Partition numbers and loop details are read from this folder, so the disks of the
        // machine running the tests cannot leak into the results.
        paths.sysClassBlock = sys.path().string();
        return DiskDeviceEnumerator(std::make_shared<DiskUtility>(runner, paths), std::make_shared<TestNaming>());
    }

    // Lays out what sysfs offers for a partition: a file named partition holding its number. The
    // stream is a temporary, so the file is written and closed by the end of the statement.
    void sysPartition(const std::string& name, int number) {
        std::filesystem::create_directories(sys / name);
        std::ofstream(sys / name / "partition") << number << "\n";
    }

    TemporaryFolder sys;
    std::shared_ptr<FakeToolRunner> runner;
};

TEST_F(EnumeratorTest, DesktopWithNVMeAndSATA) {
    auto devices = enumerator({fixture("lsblk-desktop-nvme-sata.json"), "/dev/nvme0n1p2"}).enumerateDevices();
    ASSERT_EQ(devices.size(), 2u);  // loop0 and zram0 are left out

    const DiskDevice& sata = devices[0];
    EXPECT_EQ(sata.bsdName, "sda");
    EXPECT_EQ(sata.size, 1000204886016u);
    EXPECT_EQ(sata.busProtocol, "SATA");
    EXPECT_FALSE(sata.isBootDisk);
    ASSERT_EQ(sata.partitions.size(), 3u);
    EXPECT_EQ(sata.partitions[1].displayName, "Daten");       // the volume name first
    EXPECT_EQ(sata.partitions[0].displayName, "Microsoft reserved");  // unknown hint: lsblk's type name
    EXPECT_EQ(sata.partitions[2].partitionSlot(), 4);          // numbers as lsblk gives them, gaps included
    EXPECT_EQ(sata.partitions[2].mountPoints, std::vector<std::string>{"/home"});

    // The NVMe disk is compared as one value, so a wrong value in a partition or in the boot mark
    // fails the test as well. It is the boot disk because findmnt names its second partition as
    // the source of /.
    DiskDevice expected;
    expected.bsdName = "nvme0n1";
    expected.size = 2000398934016u;
    expected.blockSize = 512;
    expected.isRemovable = false;
    expected.isInternal = true;
    expected.deviceModel = "WD_BLACK SN850X 2000GB";
    expected.isBootDisk = true;
    expected.partitionScheme = "gpt";
    expected.busProtocol = "NVMe";
    expected.serialNumber = "23111V800123";
    expected.partitions = {
        {"nvme0n1p1", 536870912u, "c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "EFI System Partition", "vfat", 1, {"/boot/efi"}},
        {"nvme0n1p2", 1965000000000u, "0fc63daf-8483-4772-8e79-3d69d8477de4", "Linux filesystem", "ext4", 2, {"/"}},
        {"nvme0n1p3", 34359738368u, "0657fd6d-a4ab-43c4-84e5-0933c84b4f4f", "Linux swap", "swap", 3, {"[SWAP]"}},
    };
    EXPECT_EQ(devices[1], expected);
}

TEST_F(EnumeratorTest, LaptopWithUSBStickOnOlderLsblk) {
    for (auto [name, number] : {std::pair{"sdb1", 1}, {"nvme0n1p1", 1}, {"nvme0n1p2", 2}, {"nvme0n1p3", 3}})
        sysPartition(name, number);
    // The root file system lies on LVM inside an encrypted partition.
    auto devices = enumerator({fixture("lsblk-laptop-usb-stick.json"), "/dev/mapper/vg-root", true}).enumerateDevices();
    ASSERT_EQ(devices.size(), 2u);
    const DiskDevice& stick = devices[0];
    EXPECT_EQ(stick.bsdName, "sdb");
    EXPECT_TRUE(stick.isRemovable);
    EXPECT_FALSE(stick.isInternal);
    EXPECT_EQ(stick.busProtocol, "USB");
    EXPECT_EQ(stick.partitionScheme, "dos");
    EXPECT_FALSE(stick.isBootDisk);
    ASSERT_EQ(stick.partitions.size(), 1u);
    EXPECT_EQ(stick.partitions[0].displayName, "STICK");
    EXPECT_EQ(stick.partitions[0].contentType, "0xc");
    EXPECT_EQ(stick.partitions[0].partitionSlot(), 1);  // from the system, not from the name

    // findmnt names a mapper volume, which is no partition of a disk here; the disk is found by
    // following the volumes stacked on its third partition.
    EXPECT_TRUE(devices[1].isBootDisk);
    ASSERT_EQ(devices[1].partitions.size(), 3u);  // the volumes stacked on p3 are not partitions
    EXPECT_EQ(devices[1].partitions[2].partitionSlot(), 3);
    EXPECT_EQ(devices[1].partitions[2].filesystemName, "crypto_LUKS");

    // The first list asked for the partition-number column, the retry did not.
    auto calls = runner->calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_NE(calls[0].find(",PARTN"), std::string::npos);
    EXPECT_EQ(calls[1].find(",PARTN"), std::string::npos);
}

TEST_F(EnumeratorTest, OldLsblkWritesNumbersAsText) {
    // No findmnt answer: the boot disk is the one with "/" mounted, here none.
    auto devices = enumerator({fixture("lsblk-old-text-values.json"), ""}).enumerateDevices();
    ASSERT_EQ(devices.size(), 1u);
    const DiskDevice& disk = devices[0];
    EXPECT_EQ(disk.size, 15931539456u);
    EXPECT_EQ(disk.blockSize, 4096);
    EXPECT_TRUE(disk.isRemovable);
    EXPECT_EQ(disk.deviceModel, "Ultra Fit");  // padding trimmed
    EXPECT_FALSE(disk.isBootDisk);
    ASSERT_EQ(disk.partitions.size(), 1u);  // the entry without a size is left out
    EXPECT_EQ(disk.partitions[0].displayName, "0x7");
    EXPECT_EQ(disk.partitions[0].mountPoints, std::vector<std::string>{"/media/bob/USB"});
    EXPECT_EQ(disk.partitions[0].partitionSlot(), std::nullopt);  // neither lsblk nor the system knows it
}

TEST_F(EnumeratorTest, VirtualDisksOnlyWhenAskedFor) {
    auto machine = enumerator({fixture("lsblk-only-virtual.json"), "overlay"});
    // A list made up of virtual disks alone gives an empty result. That differs from an lsblk list
    // with no entries at all, which is a failure in FailuresOfTheWholeList.
    EXPECT_TRUE(machine.enumerateDevices().empty());
    DiskDeviceEnumerator::Options options;
    options.includeVirtualDevices = true;
    auto all = machine.enumerateDevices(options);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].bsdName, "loop0");
    EXPECT_EQ(all[1].blockSize, 4096);

    // A loop device carries its backing file, as sysfs names it, with the
    // file's device and inode; other disks carry none.
    TemporaryFolder images;
    writeFileText(images / "disk.img", "image");
    writeFileText(sys / "loop0" / "loop" / "backing_file", (images / "disk.img").string() + "\n");
    // The offset is in bytes while the size file counts 512-byte sectors, so 8 becomes the 4096
    // bytes expected below.
    writeFileText(sys / "loop0" / "loop" / "offset", "4096\n");
    writeFileText(sys / "loop0" / "size", "8\n");
    struct stat info {};
    ASSERT_EQ(::stat((images / "disk.img").c_str(), &info), 0);
    // The same enumerator lists again and has to see the files written in between, so the backing
    // file must be read anew and not kept from the first list.
    all = machine.enumerateDevices(options);
    ASSERT_TRUE(all[0].loopBackingFile);
    EXPECT_EQ(*all[0].loopBackingFile,
              (LoopBackingFile{(images / "disk.img").string(), info.st_dev, info.st_ino, 4096, 8 * 512}));
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_FALSE(all[i].loopBackingFile) << all[i].bsdName;
}

TEST_F(EnumeratorTest, FailuresOfTheWholeList) {
    auto unreadable = [](const char* name) { return DiskFailure::detail("disk_enum_disk_info_unreadable", {name}); };
    // Builds the expected failure by hand: a count of 3 and one detail per disk, in the order of
    // the list. A disk without a name is shown as a question mark, and crafted names stay visible
    // in the failure.
    DiskFailure allFailed = DiskFailure::of("disk_enum_info_all_failed", {3});
    allFailed.details = {unreadable("?"), unreadable("../sda"), unreadable("-rf")};
    struct Case {
        std::string lsblk;
        DiskFailure failure;
    };
    // Three different outcomes: no disks listed, an answer that is not the expected JSON (invalid
    // text and a wrong top-level key count alike), and a list where no disk could be read.
    const std::vector<Case> cases{
        {R"({"blockdevices": []})", DiskFailure::of("disk_enum_full_disk_access_missing")},
        {"not json", DiskFailure::of("disk_enum_plist_unreadable")},
        {R"({"devices": []})", DiskFailure::of("disk_enum_plist_unreadable")},
        // Each disk that could not be read is a record of its own, not a text.
        {R"({"blockdevices": [{"size": 1}, {"name": "../sda", "size": 2}, {"name": "-rf", "size": 3}]})", allFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lsblk);
        try {
            enumerator({c.lsblk, "/dev/sda1"}).enumerateDevices();
            ADD_FAILURE() << "no error";
        } catch (const DiskEnumerationError& error) {
            EXPECT_EQ(error.failure(), c.failure);
            // what() gives the kind of the failure and not a sentence; the readable text comes
            // from text() or message().
            EXPECT_STREQ(error.what(), c.failure.reason.kind.c_str());
        }
    }
    // The chooser's text joins them when shown.
    EXPECT_EQ(allFailed.text(), "The information of all 3 disks could not be read. The information of disk ? could not "
                                "be read. The information of disk ../sda could not be read. The information of disk "
                                "-rf could not be read.");
}

TEST_F(EnumeratorTest, ToolFailuresNameTheCommand) {
    runner = std::make_shared<FakeToolRunner>([](const std::string&, const std::vector<std::string>&) {
        return FakeToolRunner::failure(32, "  lsblk: failed to access sysfs directory\n");
    });
    DiskUtility utility(runner);
    try {
        utility.runTool("/usr/bin/lsblk", {"--json"});
        ADD_FAILURE() << "no error";
    } catch (const DiskEnumerationError& error) {
        // The command is shown with the tool's base name, so /usr/bin/lsblk becomes lsblk, and the
        // blanks and line end around the tool's words are gone.
        EXPECT_EQ(error.message(), "\u201clsblk --json\u201d failed: lsblk: failed to access sysfs directory");
        // The command and the tool's words are data of the failure, not part of a text.
        EXPECT_EQ(error.diagnostic().kind, "disk_enum_process_failed");
        EXPECT_EQ(error.diagnostic().arguments.at(0).value(), FormatArg::Value(std::string("lsblk --json")));
        EXPECT_STREQ(error.what(), "disk_enum_process_failed");
    }
    auto silent = std::make_shared<FakeToolRunner>([](const std::string&, const std::vector<std::string>&) {
        // With no words from the tool to pass on, the exit status is what gets reported.
        return FakeToolRunner::failure(3, "");
    });
    // The inner catch checks the error and throws it on, so that EXPECT_THROW also fails when
    // nothing was thrown at all.
    EXPECT_THROW(
        {
            try {
                DiskUtility(silent).runTool("/usr/bin/lsblk", {});
            } catch (const DiskEnumerationError& error) {
                // The status is data of its own, not a text inside another.
                EXPECT_EQ(error.failure(), DiskFailure::of("disk_enum_process_exit_status", {"lsblk", 3}));
                EXPECT_EQ(error.message(), "\u201clsblk\u201d ended with status 3.");
                throw;
            }
        },
        DiskEnumerationError);
    // A real launch failure.
    DiskToolPaths paths;
    paths.lsblk = "/nonexistent/lsblk";
    // Uses the real runner: a program that cannot be started has to end in the same exception type
    // as one that ran and failed.
    DiskDeviceEnumerator missing(std::make_shared<DiskUtility>(std::make_shared<SystemToolRunner>(), paths));
    EXPECT_THROW(missing.enumerateDevices(), DiskEnumerationError);
}

TEST_F(EnumeratorTest, QuickLookupOnlyForPlainNames) {
    auto machine = enumerator({R"({"blockdevices": [{"name": "sda", "size": 1000, "model": "Disk", "pttype": "gpt"}]})", ""});
    auto lookup = machine.quickDeviceLookup("sda");
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->size, 1000u);
    EXPECT_EQ(lookup->mediaName, "Disk");
    EXPECT_EQ(lookup->content, "gpt");
    // The double hyphen ends the options, so whatever follows is taken as a device, and --nodeps
    // keeps children out of the answer.
    EXPECT_TRUE(runner->calls().back().ends_with(" --nodeps -- /dev/sda")) << runner->calls().back();

    std::size_t before = runner->calls().size();
    for (const char* crafted : {"../../etc/passwd", "-rf", "sda;reboot", "sda b", "", "sda/../sdb"})
        EXPECT_FALSE(machine.quickDeviceLookup(crafted)) << crafted;
    EXPECT_EQ(runner->calls().size(), before);  // no tool saw them
    // The fake answers with sda whatever it is asked, so the entry's name has to be compared with
    // the wanted one; taking the first entry would return the wrong disk.
    EXPECT_FALSE(machine.quickDeviceLookup("sdb"));  // not listed
}

TEST(DiskUtility, PlainDeviceNames) {
    for (const char* name : {"sda", "nvme0n1", "mmcblk0p1", "loop7", "dm-0", "md127", "sr0", "ubiblock0_1"})
        EXPECT_TRUE(DiskUtility::isPlainDeviceName(name)) << name;
    // Hyphen and underscore are fine inside a name but not in front. The last entry has 33
    // characters and is there for its length.
    for (const char* name : {"", "..", ".", "/dev/sda", "sda/1", "-sda", "_x", "sda ", "a\nb", "sda;x", "sda$x",
                             "123456789012345678901234567890123"})
        EXPECT_FALSE(DiskUtility::isPlainDeviceName(name)) << name;
}

} // namespace
} // namespace kx

namespace kx {
namespace {

TEST(DiskUtility, UnmountsAndMountsAgainWhatWasMounted) {
    // A partition mounted twice, an encrypted volume on another, active swap.
    const std::string tree = R"({"blockdevices": [{"name": "sdb", "path": "/dev/sdb", "type": "disk", "mountpoints": [null],
        "children": [
          {"name": "sdb1", "path": "/dev/sdb1", "type": "part", "mountpoints": ["/mnt/a", "/mnt/b c"]},
          {"name": "sdb2", "path": "/dev/sdb2", "type": "part", "mountpoints": [null],
           "children": [{"name": "data", "path": "/dev/mapper/data", "type": "crypt", "mountpoints": ["/srv"]}]},
          {"name": "sdb3", "path": "/dev/sdb3", "type": "part", "mountpoints": ["[SWAP]"]}]}]})";
    // What the kernel says of them: types and options to bring back, a
    // mount point with a space (escaped in the table).
    test::TemporaryFolder dir;
    // Mount options stand before the lone hyphen, file system options after the source; a remount
    // needs both. In the file the blank is the kernel's octal escape \040. The table stays the
    // same throughout this test, so after the remount it still shows the volumes as they were.
    const std::string table =
        "30 1 8:17 / /mnt/a ro,nosuid,noexec,relatime shared:1 - ext4 /dev/sdb1 ro,errors=remount-ro\n"
        "31 1 8:17 / /mnt/b\\040c ro,nosuid,noexec,relatime - ext4 /dev/sdb1 ro,errors=remount-ro\n"
        "32 1 254:0 / /srv rw,relatime - xfs /dev/mapper/data rw,attr2,inode64\n";
    test::writeFileText(dir / "mountinfo", table);
    bool failMount = false;
    auto runner = std::make_shared<test::FakeToolRunner>([&](const std::string& program, const std::vector<std::string>&) {
        if (program == "/usr/bin/lsblk") return test::FakeToolRunner::output(tree);
        if (program == "/usr/bin/mount" && failMount) return test::FakeToolRunner::failure(32, "mount: /srv: wrong fs type");
        return test::FakeToolRunner::output("");
    });
    DiskToolPaths paths;
    paths.udisksctl = "/nonexistent/udisksctl";  // falls back to umount and mount
    paths.mountTable = (dir / "mountinfo").string();
    DiskUtility utility(runner, paths);

    auto mounted = utility.mountedVolumes("sdb");
    EXPECT_EQ(mounted, (std::vector<MountedVolume>{{"/dev/sdb1", {"/mnt/a", "/mnt/b c"}},
                                                   {"/dev/mapper/data", {"/srv"}},
                                                   {"/dev/sdb3", {"[SWAP]"}}}));
    utility.unmountDisk("sdb");
    utility.mountDisk("sdb");
    utility.mountDisk("sdb");  // nothing remembered any more
    std::vector<std::string> changes;
    for (const auto& call : runner->calls())
        if (!call.starts_with("/usr/bin/lsblk")) changes.push_back(call);
    // Mounting runs in the reverse order of unmounting. The options of both places are joined and
    // a repeated one is kept once: rw,relatime and rw,attr2,inode64 give
    // rw,relatime,attr2,inode64. Swap gets no umount, and the second mountDisk adds no line
    // because the first has used up what was remembered.
    EXPECT_EQ(changes, (std::vector<std::string>{
                           "/usr/bin/umount -- /mnt/a",
                           "/usr/bin/umount -- /mnt/b c",
                           "/usr/bin/umount -- /srv",
                           "/usr/bin/mount -t xfs -o rw,relatime,attr2,inode64 -- /dev/mapper/data /srv",
                           "/usr/bin/mount -t ext4 -o ro,nosuid,noexec,relatime,errors=remount-ro -- /dev/sdb1 /mnt/b c",
                           "/usr/bin/mount -t ext4 -o ro,nosuid,noexec,relatime,errors=remount-ro -- /dev/sdb1 /mnt/a",
                       }));
    EXPECT_THROW(utility.mountedVolumes("../sdb"), DiskEnumerationError);
}

// A remount that fails, or whose volume the table shows otherwise or not at
// all afterwards, is said for each volume, never dropped.
TEST(DiskUtility, AMountThatDoesNotComeBackAsItWasIsSaid) {
    const std::string tree = R"({"blockdevices": [{"name": "sdc", "path": "/dev/sdc", "type": "disk", "mountpoints": [null],
        "children": [{"name": "sdc1", "path": "/dev/sdc1", "type": "part", "mountpoints": ["/mnt/x"]}]}]})";
    const std::string before = "40 1 8:33 / /mnt/x ro,noexec,relatime - ext4 /dev/sdc1 ro\n";
    // tableAfter is what the mount table holds once mount has run; an empty detail means that no
    // failure is expected.
    struct Case {
        const char* name;
        ChildProcessResult mountAnswer;
        std::string tableAfter;
        std::string detail;
        std::vector<FormatArg> arguments;
    };
    // A mount that reports success is still checked against the type and options from before.
    // Options are compared without regard to order, which is why the texts list them sorted and
    // noexec,ro,relatime counts as unchanged. In the first case the table looks right, yet mount's
    // own failure is reported.
    const Case cases[] = {
        {"the mount fails", test::FakeToolRunner::failure(32, "mount: /mnt/x: can't find in /etc/fstab."), before,
         "disk_remount_volume_failed", {"/dev/sdc1", "/mnt/x"}},
        {"back with other options", test::FakeToolRunner::output(""),
         "41 1 8:33 / /mnt/x rw,relatime - ext4 /dev/sdc1 rw\n", "disk_remount_volume_differs",
         {"/dev/sdc1", "/mnt/x", "ext4 (relatime,rw)", "ext4 (noexec,relatime,ro)"}},
        {"back with another type", test::FakeToolRunner::output(""),
         "41 1 8:33 / /mnt/x ro,noexec,relatime - ext2 /dev/sdc1 ro\n", "disk_remount_volume_differs",
         {"/dev/sdc1", "/mnt/x", "ext2 (noexec,relatime,ro)", "ext4 (noexec,relatime,ro)"}},
        {"not in the table", test::FakeToolRunner::output(""), "", "disk_remount_volume_not_mounted",
         {"/dev/sdc1", "/mnt/x"}},
        {"back as it was", test::FakeToolRunner::output(""), "41 1 8:33 / /mnt/x noexec,ro,relatime - ext4 /dev/sdc1 ro\n",
         "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryFolder dir;
        test::writeFileText(dir / "mountinfo", before);
        auto runner = std::make_shared<test::FakeToolRunner>([&](const std::string& program, const std::vector<std::string>&) {
            if (program == "/usr/bin/lsblk") return test::FakeToolRunner::output(tree);
            // Emptied as the kernel would do it, so type and options have to be read before the
            // umount; afterwards they are gone.
            if (program == "/usr/bin/umount") test::writeFileText(dir / "mountinfo", "");
            if (program == "/usr/bin/mount") {
                test::writeFileText(dir / "mountinfo", c.tableAfter);
                return c.mountAnswer;
            }
            return test::FakeToolRunner::output("");
        });
        DiskToolPaths paths;
        paths.udisksctl = "/nonexistent/udisksctl";
        paths.mountTable = (dir / "mountinfo").string();
        DiskUtility utility(runner, paths);
        // Has to come first: it remembers the volumes that mountDisk brings back.
        utility.unmountDisk("sdc");
        std::optional<DiskFailure> said;
        try {
            utility.mountDisk("sdc");
        } catch (const DiskEnumerationError& error) {
            said = error.failure();
        }
        if (c.detail.empty()) {
            EXPECT_FALSE(said) << said->text();
        } else {
            DiskFailure expected = DiskFailure::of("disk_remount_failed");
            // The volume's detail comes first; for a mount that fails, the tool's failure follows
            // with the full command line, where ro appears once although both option lists have
            // it.
            expected.details = {DiskFailure::detail(c.detail, c.arguments)};
            // A failed tool's own words follow.
            if (c.detail == "disk_remount_volume_failed")
                expected.details.push_back(DiskFailure::of("disk_enum_process_failed",
                    {"mount -t ext4 -o ro,noexec,relatime -- /dev/sdc1 /mnt/x", "mount: /mnt/x: can't find in /etc/fstab."}).reason);
            ASSERT_TRUE(said);
            EXPECT_EQ(*said, expected) << said->text();
        }
    }
}

} // namespace
} // namespace kx
