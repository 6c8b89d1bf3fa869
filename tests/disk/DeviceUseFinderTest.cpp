/*
 * Checks which mounts, swap areas and holders count as uses of a disk or of an image file. Each
 * case describes a small system as folder entries plus mount and swap table lines; usesOf writes
 * it into a temporary folder laid out like /sys/class/block and the kernel's tables, then points a
 * DeviceUseFinder at it. The finder has to reach beyond the disk's own tree, through partitions,
 * stacked holders and loop devices over the same bytes. Results are compared as ordered lists,
 * with mounts and swap ahead of holders.
 */
#include "disk/DeviceUseFinder.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace kx {
namespace {

using test::TemporaryFolder;
using test::writeFileText;
using Kind = DeviceUse::Kind;

// One entry of a fake /sys/class/block: a file with its text, or, when the
// text starts with "->", a symbolic link to the rest.
struct Entry {
    std::string path;
    std::string text;
};

// The disk sdb with two partitions, laid out as sysfs does: the partitions
// are folders of the disk, linked from the class folder.
const std::vector<Entry> diskWithTwoPartitions{
    {"sdb/dev", "8:16\n"},
    {"sdb/holders/.keep", ""},
    {"sdb/sdb1/partition", "1\n"},
    {"sdb/sdb1/dev", "8:17\n"},
    {"sdb/sdb2/partition", "2\n"},
    {"sdb/sdb2/dev", "8:18\n"},
    {"sdb1", "->sdb/sdb1"},
    {"sdb2", "->sdb/sdb2"},
};

// A loop device over a file, with its byte offset and size in sectors.
std::vector<Entry> loopDevice(const std::string& name, const std::string& number, const std::string& file,
                              std::uint64_t offset, std::uint64_t sectors) {
    // The two numbers use different units, as in sysfs: the offset is in bytes, the size in
    // 512-byte sectors. 8192 sectors at offset 1 << 20 thus cover 1 MiB to 5 MiB of the file.
    return {{name + "/dev", number + "\n"},
            {name + "/size", std::to_string(sectors) + "\n"},
            {name + "/loop/backing_file", file + "\n"},
            {name + "/loop/offset", std::to_string(offset) + "\n"}};
}

// Follows the mountinfo format: device number third, mount point fifth, and type and source after
// the lone hyphen, since the number of optional fields such as shared:1 before it can vary.
std::string mountLine(const std::string& number, const std::string& point, const std::string& type,
                      const std::string& source) {
    return "41 27 " + number + " / " + point + " rw,relatime shared:1 - " + type + " " + source + " rw\n";
}

struct Layout {
    std::vector<Entry> entries;
    std::string mountTable;
    std::string swaps;
};

std::vector<DeviceUse> usesOf(const TemporaryFolder& root, const std::string& disk, const Layout& layout) {
    const auto block = root / "sys" / "class" / "block";
    std::filesystem::create_directories(block);
    for (const auto& entry : layout.entries) {
        if (entry.text.starts_with("->")) {
            // The target is relative to the folder that holds the link, so "sdb/sdb1" leads into
            // the fake tree, and it need not exist yet. Creating a link that is already there
            // throws, so a layout with links needs a fresh root.
            std::filesystem::create_directory_symlink(entry.text.substr(2), block / entry.path);
            continue;
        }
        writeFileText(block / entry.path, entry.text);
    }
    // The root file system on an unrelated disk comes first in the table; it must not show up in a
    // result.
    writeFileText(root / "mountinfo", mountLine("0:22", "/", "ext4", "/dev/vda") + layout.mountTable);
    writeFileText(root / "swaps", "Filename\tType\tSize\tUsed\tPriority\n" + layout.swaps);
    return DeviceUseFinder(block.string(), (root / "mountinfo").string(), (root / "swaps").string()).uses(disk);
}

// Takes the base by value, so the shared list of the sdb disk stays unchanged for the next case.
std::vector<Entry> plus(std::vector<Entry> base, const std::vector<std::vector<Entry>>& more) {
    for (const auto& list : more) base.insert(base.end(), list.begin(), list.end());
    return base;
}

TEST(DeviceUseFinder, SeesWhatUsesTheDiskBeyondItsOwnTree) {
    struct Case {
        std::string name;
        std::string disk;
        Layout layout;
        std::vector<DeviceUse> expected;
    };
    // Nothing here creates this file, so loop devices in this test are tied together by the text
    // of backing_file; the next test does the same with real files under two names.
    const std::string image = "/srv/images/disk.img";
    // A mount is tied to the disk by its device number (8:17 is sdb1, whatever source the line
    // gives) or, when the number is anonymous as with FUSE, by its source. A held entry names the
    // partition or disk and its direct holder; holders further up are walked for mounts and swap
    // but add no held entry. Loop devices count when their stretches overlap: 0 to 16 MiB and 1 to
    // 5 MiB do, 0 to 1 MiB and 1 to 2 MiB merely touch. dm-9, without a folder of its own, still
    // holds sdb1.
    const std::vector<Case> cases{
        {"nothing in use", "sdb", {diskWithTwoPartitions, mountLine("0:40", "/mnt/x", "ext4", "/dev/sdc1"), ""}, {}},
        {"partition mounted, found by device number",
         "sdb",
         {diskWithTwoPartitions, mountLine("8:17", "/mnt/data", "ext4", "/dev/disk/by-label/data"), ""},
         {{Kind::mounted, "/dev/sdb1", ""}}},
        {"FUSE mount: found by its source",
         "sdb",
         {diskWithTwoPartitions, mountLine("0:55", "/media/My\\040Disk", "fuseblk", "/dev/sdb2"), ""},
         {{Kind::mounted, "/dev/sdb2", ""}}},
        {"whole disk as swap",
         "sdb",
         {diskWithTwoPartitions, "", "/swap\\040file\tfile\t1024\t0\t-2\n/dev/sdb\tpartition\t1024\t0\t-2\n"},
         {{Kind::swap, "/dev/sdb", ""}}},
        {"logical volume on a partition: held and mounted under its mapper name",
         "sdb",
         {plus(diskWithTwoPartitions, {{{"sdb/sdb2/holders/dm-0", ""}, {"dm-0/dev", "254:0\n"}, {"dm-0/dm/name", "vg-home\n"}}}),
          mountLine("0:60", "/home", "btrfs", "/dev/mapper/vg-home"), ""},
         {{Kind::mounted, "/dev/mapper/vg-home", ""}, {Kind::held, "/dev/sdb2", "dm-0"}}},
        {"active md member, nothing mounted: held",
         "sdb",
         {plus(diskWithTwoPartitions, {{{"sdb/sdb1/holders/md127", ""}, {"md127/dev", "9:127\n"}}}), "", ""},
         {{Kind::held, "/dev/sdb1", "md127"}}},
        {"swap two levels up: a partition of an md array on a mapper device",
         "sdb",
         {plus(diskWithTwoPartitions, {{{"sdb/holders/dm-1", ""},
                                        {"dm-1/dev", "254:1\n"},
                                        {"dm-1/holders/md0", ""},
                                        {"md0/dev", "9:0\n"},
                                        {"md0/md0p1/partition", "1\n"},
                                        {"md0/md0p1/dev", "259:3\n"},
                                        {"md0p1", "->md0/md0p1"}}}),
          "", "/dev/md0p1\tpartition\t1024\t0\t-2\n"},
         {{Kind::swap, "/dev/md0p1", ""}, {Kind::held, "/dev/sdb", "dm-1"}}},
        {"second loop device over a stretch of the same image, mounted",
         "loop0",
         {plus({}, {loopDevice("loop0", "7:0", image, 0, 32768), loopDevice("loop1", "7:1", image, 1 << 20, 8192)}),
          mountLine("7:1", "/mnt/part", "ext4", "/dev/loop1"), ""},
         {{Kind::mounted, "/dev/loop1", ""}}},
        {"loop device over the same image, partition of it mounted, seen from the other side",
         "loop1",
         {plus({{"loop0/loop0p1/partition", "1\n"}, {"loop0/loop0p1/dev", "259:0\n"}, {"loop0p1", "->loop0/loop0p1"}},
               {loopDevice("loop0", "7:0", image, 0, 32768), loopDevice("loop1", "7:1", image, 1 << 20, 8192)}),
          mountLine("259:0", "/mnt/p1", "vfat", "/dev/loop0p1"), ""},
         {{Kind::mounted, "/dev/loop0p1", ""}}},
        {"loop devices over disjoint stretches of one image",
         "loop0",
         {plus({}, {loopDevice("loop0", "7:0", image, 0, 2048), loopDevice("loop1", "7:1", image, 1 << 20, 2048)}),
          mountLine("7:1", "/mnt/part", "ext4", "/dev/loop1"), ""},
         {}},
        {"loop device over another image",
         "loop0",
         {plus({}, {loopDevice("loop0", "7:0", image, 0, 32768), loopDevice("loop1", "7:1", image + ".copy", 0, 32768)}),
          mountLine("7:1", "/mnt/part", "ext4", "/dev/loop1"), ""},
         {}},
        {"loop device over a partition node of the disk",
         "sdb",
         {plus(diskWithTwoPartitions, {loopDevice("loop3", "7:3", "/dev/sdb1", 0, 2048)}),
          mountLine("7:3", "/mnt/l", "ext4", "/dev/loop3"), ""},
         {{Kind::mounted, "/dev/loop3", ""}}},
        {"holders that hold each other end the walk",
         "sdb",
         {plus(diskWithTwoPartitions,
               {{{"sdb/holders/dm-0", ""}, {"dm-0/holders/dm-1", ""}, {"dm-1/holders/dm-0", ""}, {"dm-1/dev", "254:1\n"}}}),
          mountLine("254:1", "/x", "xfs", "/dev/dm-1"), ""},
         {{Kind::mounted, "/dev/dm-1", ""}, {Kind::held, "/dev/sdb", "dm-0"}}},
        {"crafted names and broken numbers are passed over",
         "sdb",
         {plus(diskWithTwoPartitions, {{{"sdb/holders/..evil", ""}, {"sdb/sdb1/holders/dm-9", ""}},
                                       loopDevice("loop4", "7:4", image, 0, 0)}),
          "garbage line\n41 27 8:18\n", "/dev/sdc\n"},
         {{Kind::held, "/dev/sdb1", "dm-9"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder root;
        EXPECT_EQ(usesOf(root, c.disk, c.layout), c.expected);
    }
}

TEST(DeviceUseFinder, KnowsOneImageUnderTwoNames) {
    TemporaryFolder root;
    writeFileText(root / "disk.img", "image");
    // A hard link gives the same device and inode under a different path, so comparing the
    // backing_file texts would take the two loop devices for strangers.
    std::filesystem::create_hard_link(root / "disk.img", root / "other-name.img");
    // loop1 covers bytes 512 to 4608, inside the first 1 MiB that loop0 shows, so swap on loop1
    // writes into loop0's data.
    Layout layout{plus({}, {loopDevice("loop0", "7:0", (root / "disk.img").string(), 0, 2048),
                            loopDevice("loop1", "7:1", (root / "other-name.img").string(), 512, 8)}),
                  "", "/dev/loop1\tpartition\t4\t0\t-2\n"};
    EXPECT_EQ(usesOf(root, "loop0", layout), (std::vector<DeviceUse>{{Kind::swap, "/dev/loop1", ""}}));
}

// An image file is in use while a loop device over it (under any of its
// names) is: its own mounts, those of its partitions, swap, holders.
TEST(DeviceUseFinder, AnImageFileIsUsedThroughTheLoopDevicesOverIt) {
    TemporaryFolder root;
    writeFileText(root / "disk.img", "image");
    writeFileText(root / "other.img", "other");
    std::filesystem::create_hard_link(root / "disk.img", root / "link.img");
    const std::string image = (root / "disk.img").string();
    const std::string link = (root / "link.img").string();
    const std::string other = (root / "other.img").string();
    const std::vector<Entry> loop0Partition{
        {"loop0/loop0p1/partition", "1\n"}, {"loop0/loop0p1/dev", "259:0\n"}, {"loop0p1", "->loop0/loop0p1"}};
    struct Case {
        std::string name;
        Layout layout;
        std::vector<DeviceUse> expected;
    };
    // A loop device that is merely attached is not a use; something has to be mounted, swapped to
    // or held on top of it. In the last case the path ends in the kernel's " (deleted)" mark, so
    // the device belongs to a file that is gone, although another one exists under the plain path.
    const std::vector<Case> cases{
        {"attached, nothing mounted", {loopDevice("loop0", "7:0", image, 0, 2048), "", ""}, {}},
        {"mounted whole", {loopDevice("loop0", "7:0", image, 0, 2048), mountLine("7:0", "/mnt", "ext4", "/dev/loop0"), ""},
         {{Kind::mounted, "/dev/loop0", ""}}},
        {"partition mounted through FUSE",
         {plus(loop0Partition, {loopDevice("loop0", "7:0", image, 0, 2048)}),
          mountLine("0:50", "/mnt", "fuseblk", "/dev/loop0p1"), ""},
         {{Kind::mounted, "/dev/loop0p1", ""}}},
        {"attached under another name of the file, used as swap",
         {loopDevice("loop1", "7:1", link, 512, 8), "", "/dev/loop1\tpartition\t4\t0\t-2\n"},
         {{Kind::swap, "/dev/loop1", ""}}},
        {"held by a mapper device",
         {plus({{"loop0/holders/dm-0", ""}, {"dm-0/dev", "254:0\n"}}, {loopDevice("loop0", "7:0", image, 0, 2048)}), "", ""},
         {{Kind::held, "/dev/loop0", "dm-0"}}},
        {"another file's loop device mounted",
         {loopDevice("loop2", "7:2", other, 0, 2048), mountLine("7:2", "/mnt", "ext4", "/dev/loop2"), ""}, {}},
        {"a deleted file's loop device mounted",
         {loopDevice("loop3", "7:3", image + " (deleted)", 0, 2048), mountLine("7:3", "/mnt", "ext4", "/dev/loop3"), ""},
         {}},
    };
    struct stat info {};
    // The finder is asked by device and inode, not by path, which is what lets it recognise
    // link.img. A failed stat would leave both at zero, so the test stops there.
    ASSERT_EQ(::stat(image.c_str(), &info), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder system;
        // No layout has a disk sdz; the call is made for the files it writes, and its result is
        // dropped. The finder below reads the same three paths.
        usesOf(system, "sdz", c.layout);  // lays the folders out
        const auto block = system / "sys" / "class" / "block";
        DeviceUseFinder finder(block.string(), (system / "mountinfo").string(), (system / "swaps").string());
        EXPECT_EQ(finder.usesOfFile(info.st_dev, info.st_ino), c.expected);
    }
}

TEST(DeviceUseFinder, RefusesNamesThatAreNotPlain) {
    Layout layout{diskWithTwoPartitions, mountLine("8:17", "/mnt", "ext4", "/dev/sdb1"), ""};
    // "sdb/../sdb" would resolve to the real folder, whose partition 8:17 is mounted here, so an
    // empty answer shows that the name was refused and not that the disk was idle.
    for (const std::string name : {"../sdb", "", "sdb/../sdb"}) {
        TemporaryFolder root;
        EXPECT_TRUE(usesOf(root, name, layout).empty()) << name;
    }
}

} // namespace
} // namespace kx
