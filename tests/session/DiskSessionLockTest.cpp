// The editing lock: a physical disk is unlocked only once nothing of it is
// mounted, and the structure refresh reads off the main thread, bounded.
#include "partitions/GPTPartitionTree.h"

#include "DiskImageFixtures.h"
#include "SessionTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kx {
namespace {

namespace fs = std::filesystem;
using test::SessionHarness;

// Fixture for the lock tests. The harness holds the session under test, an executor that does
// queued work when run() is called, and a disk utility whose mounted, stuck and swap sets a test
// fills in and whose call log it compares. A test sets up the utility, opens a disk or image,
// calls unlockForEditing() or lockEditing(), checks what holds at once, then runs the executor and
// checks the outcome.
class DiskSessionLockTest : public testing::Test {
protected:
    // Opens "sdx" as a physical disk backed by the image file. The ASSERT at the end leaves this
    // helper only, so a test whose open failed still goes on to its next statement.
    void openDevice(bool bootDisk = false) {
        // mkfs.fat -C creates the file and refuses one that exists, so an image left by an earlier
        // open in the same test is used again. The size is in KiB: 1440 gives 1,474,560 bytes.
        if (!fs::exists(image)) test::runChecked("mkfs.fat -F 12 -C " + test::shellQuoted(image.string()) + " 1440 >/dev/null");
        harness.sources->deviceImages["sdx"] = image;
        DiskDevice device;
        device.bsdName = "sdx";
        device.isBootDisk = bootDisk;
        harness->openDevice(device, SecretText("geheim"));
        harness.run();
        ASSERT_TRUE(harness->source.get());
    }
    // Returned by reference, so that calls().clear() empties the utility's own log and the next
    // comparison sees later calls alone.
    std::vector<std::string>& calls() { return harness.utility->calls; }

    test::TemporaryFolder folder;
    // Built from folder, which therefore has to be declared first. The harness comes last, so it
    // is destroyed before the folder and its image are removed.
    fs::path image = folder / "disk.img";
    SessionHarness harness;
};

TEST_F(DiskSessionLockTest, UnlockWaitsForTheUnmountAndChecksTheMountTable) {
    struct Case {
        const char* name;
        // Device paths given to the utility: what is mounted at the start, what an unmount leaves
        // mounted, and what is in use as swap.
        std::set<std::string> mounted, stuck, swap;
        bool bootDisk;
        // The exact utility calls the unlock makes, in order; an extra or missing one fails the
        // case.
        std::vector<std::string> calls;
        bool unlocked;
        std::string errorNames;  // a device the refusal names
    };
    // A disk in use is asked about twice, before and after the unmount. With sdx1 and sdx2 mounted
    // and sdx2 stuck, the second "uses sdx" still finds sdx2, so "mount sdx" brings sdx1 back and
    // the refusal names /dev/sdx2. Active swap refuses after the first question, before anything
    // is unmounted, and a boot disk is refused without a single call.
    const Case cases[] = {
        {"mounted partitions", {"/dev/sdx1", "/dev/sdx2"}, {}, {}, false,
         {"uses sdx", "unmount sdx", "uses sdx"}, true, ""},
        // An image file attached as loop7 (the name stands for the image).
        {"image with a mounted volume", {"/dev/loop7p1"}, {}, {}, false,
         {"uses loop7", "unmount loop7", "uses loop7"}, true, ""},
        {"image attached, nothing mounted", {}, {}, {}, false, {"uses loop7"}, true, ""},
        {"image whose volume stays mounted", {"/dev/loop7p1"}, {"/dev/loop7p1"}, {}, false,
         {"uses loop7", "unmount loop7", "uses loop7", "mount loop7"}, false, "/dev/loop7p1"},
        {"nothing mounted", {}, {}, {}, false, {"uses sdx"}, true, ""},
        {"a partition stays mounted", {"/dev/sdx1", "/dev/sdx2"}, {"/dev/sdx2"}, {}, false,
         {"uses sdx", "unmount sdx", "uses sdx", "mount sdx"}, false, "/dev/sdx2"},
        {"active swap", {"/dev/sdx1"}, {}, {"/dev/sdx3"}, false, {"uses sdx"}, false, "/dev/sdx3"},
        {"boot disk", {"/dev/sdx1"}, {}, {}, true, {}, false, "/dev/sdx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replacing the session ends the one of the case before, which may still be unlocked and
        // so owe a mount. That has to run before the log is cleared and the sets are filled, or
        // its "mount" would count against this case.
        harness.session = harness.makeSession();
        harness.run();  // the remount of the session before
        harness.utility->calls.clear();
        harness.utility->mounted = c.mounted;
        harness.utility->stuck = c.stuck;
        harness.utility->swap = c.swap;
        // The start of the label picks the path: "image..." opens the file as an image attached as
        // loop7, any other label opens it as the disk sdx. Rewording a label can therefore change
        // what its case tests.
        const bool isImage = std::string_view(c.name).starts_with("image");
        harness.utility->loopsOverImages = isImage ? std::vector<std::string>{"loop7"} : std::vector<std::string>{};
        if (isImage) {
            // An earlier case has already made a file at this path, and mkfs.fat -C would fail on
            // it.
            fs::remove(image);
            test::runChecked("mkfs.fat -F 12 -C " + test::shellQuoted(image.string()) + " 1440 >/dev/null");
            harness.openImage(image);
        } else {
            openDevice(c.bootDisk);
        }

        // This only starts the work. The checks before run() see the state in between, those after
        // it the result.
        harness->unlockForEditing();
        // Nothing is editable while the unmount runs.
        EXPECT_FALSE(harness->isUnlockedForEditing.get());
        EXPECT_TRUE(harness->hexSettings.isLocked.get());
        harness.run();
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(harness->isUnlockedForEditing.get(), c.unlocked);
        EXPECT_EQ(harness->isEditingEnabled(), c.unlocked);
        EXPECT_EQ(harness->hexSettings.isLocked.get(), !c.unlocked);
        EXPECT_FALSE(harness->isChangingEditingLock.get());
        if (c.unlocked) {
            EXPECT_FALSE(harness->editingLockError.get());
            // The unlocked cases have an empty stuck set, so this says that nothing is left
            // mounted.
            EXPECT_EQ(harness.utility->mounted, c.stuck);
        } else {
            ASSERT_TRUE(harness->editingLockError.get());
            EXPECT_NE(harness->editingLockError.get()->find(c.errorNames), std::string::npos)
                << *harness->editingLockError.get();
            EXPECT_EQ(harness.utility->mounted, c.mounted);  // what was unmounted is back
        }
    }
}

// Three ways back to a mounted disk: an explicit lock, a remount followed by the end of the
// session, and the end of an unlocked session alone. Each must give exactly one "mount".
TEST_F(DiskSessionLockTest, LockMountsAgainAlsoWhenTheWindowCloses) {
    harness.utility->mounted = {"/dev/sdx1"};
    openDevice();
    harness->unlockForEditing();
    harness.run();
    ASSERT_TRUE(harness->isUnlockedForEditing.get());
    calls().clear();
    harness->lockEditing();
    // The lock holds at once, before the executor runs; only the mount is left for later.
    EXPECT_FALSE(harness->isUnlockedForEditing.get());
    EXPECT_TRUE(harness->hexSettings.isLocked.get());
    harness.run();
    EXPECT_EQ(calls(), std::vector<std::string>{"mount sdx"});
    EXPECT_EQ(harness.utility->mounted, std::set<std::string>{"/dev/sdx1"});

    // The document remounts and then lets the session go.
    harness->unlockForEditing();
    harness.run();
    calls().clear();
    // The remount settles what the session owes, so its end right after must not add a second
    // "mount sdx".
    harness->remountDeviceIfNeeded();
    harness.session.reset();
    harness.run();
    EXPECT_EQ(calls(), std::vector<std::string>{"mount sdx"});

    // An image's volumes stay unmounted through an apply and come back when
    // the session locks or goes.
    test::runChecked("mkfs.fat -F 12 -C " + test::shellQuoted((folder / "image.img").string()) + " 1440 >/dev/null");
    harness.utility->loopsOverImages = {"loop7"};
    // Set once for both rounds: the second starts from the volume that the first one mounted
    // again. Here the file system lies on the loop device itself, not on a partition of it.
    harness.utility->mounted = {"/dev/loop7"};
    for (bool lock : {true, false}) {
        SCOPED_TRACE(lock ? "locked" : "closed unlocked");
        // The session was reset above, so a new one is needed before anything can be opened.
        harness.session = harness.makeSession();
        harness.openImage(folder / "image.img");
        harness->unlockForEditing();
        harness.run();
        ASSERT_TRUE(harness->isUnlockedForEditing.get());
        calls().clear();
        harness->applyPendingEdits({});
        harness.run();
        EXPECT_TRUE(calls().empty());
        if (lock)
            harness->lockEditing();
        else
            harness.session.reset();
        harness.run();
        EXPECT_EQ(calls(), std::vector<std::string>{"mount loop7"});
        EXPECT_EQ(harness.utility->mounted, std::set<std::string>{"/dev/loop7"});
    }
}

// A volume that does not come back when the session mounts it again is said
// in the session, on every path that mounts again: the lock of a disk, the
// lock of an image, and an unlock refused after it unmounted.
TEST_F(DiskSessionLockTest, AVolumeThatDoesNotComeBackIsSaid) {
    // Built from the same message key and arguments as the session's own text, so the comparison
    // does not depend on the language in use.
    const std::string notBack =
        DiskFailure::of("disk_remount_volume_not_mounted", {std::string("/dev/sdx1"), std::string("/mnt")}).text();
    {
        SCOPED_TRACE("disk locked");
        harness.utility->mounted = {"/dev/sdx1", "/dev/sdx2"};
        openDevice();
        harness->unlockForEditing();
        harness.run();
        ASSERT_TRUE(harness->isUnlockedForEditing.get());
        // Despite its name, this set holds volumes that fail to mount again, not ones that can be
        // unmounted: after the lock sdx2 is back and sdx1 is not.
        harness.utility->unmountable = {"/dev/sdx1"};
        harness->lockEditing();
        harness.run();
        EXPECT_EQ(harness.utility->mounted, std::set<std::string>{"/dev/sdx2"});
        EXPECT_EQ(harness->editingLockError.get(), notBack);
    }
    {
        SCOPED_TRACE("unlock refused");
        harness.session = harness.makeSession();
        harness.utility->unmountable = {};
        harness.utility->mounted = {"/dev/sdx1", "/dev/sdx2"};
        // The stuck sdx2 gets the unlock refused after sdx1 came off; mounting sdx1 again then
        // fails too, so one error has two things to tell.
        harness.utility->stuck = {"/dev/sdx2"};
        openDevice();
        harness.utility->unmountable = {"/dev/sdx1"};
        harness->unlockForEditing();
        harness.run();
        EXPECT_FALSE(harness->isUnlockedForEditing.get());
        ASSERT_TRUE(harness->editingLockError.get());
        // Searched for, not compared whole, because a refusal also names the device that stayed
        // mounted.
        EXPECT_NE(harness->editingLockError.get()->find(notBack), std::string::npos) << *harness->editingLockError.get();
        // Cleared for the image block below, whose unlock has to succeed.
        harness.utility->stuck = {};
    }
    {
        SCOPED_TRACE("image locked");
        test::runChecked("mkfs.fat -F 12 -C " + test::shellQuoted((folder / "image.img").string()) + " 1440 >/dev/null");
        harness.session = harness.makeSession();
        harness.utility->unmountable = {};
        harness.utility->loopsOverImages = {"loop7"};
        harness.utility->mounted = {"/dev/loop7p1"};
        harness.openImage(folder / "image.img");
        harness->unlockForEditing();
        harness.run();
        ASSERT_TRUE(harness->isUnlockedForEditing.get());
        harness.utility->unmountable = {"/dev/loop7p1"};
        harness->lockEditing();
        harness.run();
        EXPECT_EQ(harness->editingLockError.get(),
                  DiskFailure::of("disk_remount_volume_not_mounted", {std::string("/dev/loop7p1"), std::string("/mnt")}).text());
    }
}

// The session goes while the second of two loop devices is looked at: the
// first, already unmounted, is mounted again by the unlock itself.
TEST_F(DiskSessionLockTest, AnImageUnlockCutShortMountsAgainWhatItUnmounted) {
    test::runChecked("mkfs.fat -F 12 -C " + test::shellQuoted(image.string()) + " 1440 >/dev/null");
    harness.utility->loopsOverImages = {"loop7", "loop8"};
    harness.utility->mounted = {"/dev/loop7p1"};
    harness.openImage(image);
    // Cancelling the session's stop flag from inside the "uses loop8" call puts the end at a fixed
    // point: loop7 is unmounted and checked, loop8 not yet dealt with.
    harness.utility->onUses = [&](const std::string& disk) {
        if (disk == "loop8") harness->stopFlag()->cancel();
    };
    calls().clear();
    harness->unlockForEditing();
    harness.run();
    // Both devices get a "mount", also loop8, which was never unmounted; the mounted set still
    // ends as it began.
    EXPECT_EQ(calls(), (std::vector<std::string>{"uses loop7", "unmount loop7", "uses loop7", "uses loop8",
                                                 "mount loop7", "mount loop8"}));
    EXPECT_EQ(harness.utility->mounted, std::set<std::string>{"/dev/loop7p1"});
    EXPECT_FALSE(harness->isUnlockedForEditing.get());
    // The callback reaches the session through the harness, so it is taken out before the two are
    // torn down.
    harness.utility->onUses = nullptr;
}

// The unlock's work has unmounted the image's volumes and ended; its answer
// is on its way to the main thread when the session goes. The volumes the
// answer no longer reaches are mounted again, once.
TEST_F(DiskSessionLockTest, AnImageUnlockWhoseAnswerArrivesTooLateMountsAgain) {
    test::runChecked("mkfs.fat -F 12 -C " + test::shellQuoted(image.string()) + " 1440 >/dev/null");
    harness.utility->loopsOverImages = {"loop7", "loop8"};
    harness.utility->mounted = {"/dev/loop7p1", "/dev/loop8p1"};
    harness.openImage(image);
    calls().clear();
    harness->unlockForEditing();
    // The unmount only, not its answer.
    ASSERT_TRUE(harness.executor.runOneBackground());
    // One "unmount loop7" empties the utility's whole mounted set, loop8p1 included. That is why
    // loop8 is asked about once and gets no unmount of its own.
    ASSERT_EQ(calls(), (std::vector<std::string>{"uses loop7", "unmount loop7", "uses loop7", "uses loop8"}));
    ASSERT_TRUE(harness.utility->mounted.empty());
    harness.session.reset();
    harness.run();
    // The log was not cleared after the unmount, so this is the full sequence, and a second mount
    // of either device would show.
    EXPECT_EQ(calls(), (std::vector<std::string>{"uses loop7", "unmount loop7", "uses loop7", "uses loop8",
                                                 "mount loop7", "mount loop8"}));
    EXPECT_EQ(harness.utility->mounted, (std::set<std::string>{"/dev/loop7p1", "/dev/loop8p1"}));
}

TEST_F(DiskSessionLockTest, ImagesWithoutLoopDevicesUnlockWithoutUnmountingAndReadOnlyOnesStayUneditable) {
    test::runChecked("mkfs.fat -F 12 -C " + test::shellQuoted(image.string()) + " 1440 >/dev/null");
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly);
        // Set before the image is opened, since the source's isWritable() is compared with the
        // result below.
        fs::permissions(image, readOnly ? fs::perms::owner_read : fs::perms::owner_read | fs::perms::owner_write);
        harness.session = harness.makeSession();
        harness.openImage(image);
        harness->unlockForEditing();
        // The loop devices over the image are looked for off the main
        // thread; with none the unlock completes without unmounting.
        harness.run();
        // Unlocked and editable are two things: a read-only image unlocks as well, but
        // isEditingEnabled() also follows the source.
        EXPECT_TRUE(harness->isUnlockedForEditing.get());
        EXPECT_FALSE(harness->hexSettings.isLocked.get());
        EXPECT_FALSE(harness->isChangingEditingLock.get());
        // Root may write anything; the source says what it got.
        EXPECT_EQ(harness->isEditingEnabled(), harness->source.get()->isWritable());
        // Root passes over file permissions, so the stricter check is made for other users only.
        if (readOnly && geteuid() != 0) {
            EXPECT_FALSE(harness->isEditingEnabled());
        }
        EXPECT_TRUE(calls().empty());
    }
}

// A GPT header whose entry array the refresh reads, at the disk's word.
Bytes gptDisk(std::uint32_t entryCount, std::uint32_t entrySize) {
    // 64 sectors hold the header in sector 1 and a usual array of 32 sectors from sector 2. The
    // checksum fields stay zero; the tests look at the signature alone.
    Bytes disk(64 * 512, 0);
    const std::string signature = "EFI PART";
    std::copy(signature.begin(), signature.end(), disk.begin() + 512);
    auto put = [&](std::size_t at, std::uint64_t value, int width) {
        // Little-endian, at an offset within the header sector: put(80, 128, 4) writes 80 00 00 00
        // (hex) to disk bytes 592 to 595.
        for (int i = 0; i < width; ++i) disk[512 + at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(72, 2, 8);  // entries start at LBA 2
    put(80, entryCount, 4);
    put(84, entrySize, 4);
    return disk;
}

// A tree node for the header in sector 1 of gptDisk(). Its parsed header is left at the defaults,
// so that contents seen after a refresh come from the disk.
DiskPartitionNode gptHeaderNode() {
    DiskPartitionNode node;
    node.title = "GPT Header";
    node.startSector = 1;
    node.sectorCount = 1;
    node.startByteOffset = 512;
    node.kind.value = DiskPartitionNodeKind::GPTHeaderSector{};
    return node;
}

TEST_F(DiskSessionLockTest, GPTRefreshReadsABoundedArrayOffTheMainThread) {
    struct Case {
        std::uint32_t count, size;
        std::int64_t arrayBytes;
    };
    // The expected length is count times size in whole sectors, within a limit: 128 x 128 is
    // 16,384 bytes, or 32 sectors. 0xFFFFFFFF x 128 is about 550 GB and is cut to the maximum. The
    // last product does not fit a signed 64-bit number, and one sector is read.
    const Case cases[] = {
        {128, 0, 32 * 512},  // size 0 stands for 128
        {128, 128, 32 * 512},
        {0, 128, 512},       // one sector even for no entries
        {0xFFFFFFFF, 128, kMaxGPTEntryArrayBytes},
        {0xFFFFFFFF, 0xFFFFFFFF, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
        auto source = std::make_shared<test::RecordingSectorSource>(
            std::make_shared<MemorySectorSource>(gptDisk(c.count, c.size)));
        harness.session = harness.makeSession();
        DiskPartitionNode root = gptHeaderNode();
        // Kept because the refresh puts a node with a new id in place of this one.
        const EntryID oldID = root.id;
        harness.install(source, root);
        harness->unlockForEditing();
        EXPECT_TRUE(source->reads.empty());  // nothing read on the main thread
        harness.run();
        ASSERT_EQ(source->reads.size(), 2u);
        // Offset 1024 is LBA 2 times 512, taken from the header, so the header has to be read
        // before the array.
        EXPECT_EQ(source->reads[1], (std::pair<std::uint64_t, std::int64_t>{1024, c.arrayBytes}));

        const auto screen = harness->currentScreen();
        const auto* kind = screen->kind.as<DiskScreenKind::Node>();
        ASSERT_TRUE(kind);
        EXPECT_FALSE(kind->nodeID == oldID);
        const auto fresh = harness->nodeForID(kind->nodeID);
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(fresh->kind.as<DiskPartitionNodeKind::GPTHeaderSector>()->header.signatureValid);
        // The fresh node takes the old one's place in the tree.
        EXPECT_TRUE(harness->adHocLensNodes().empty());
        EXPECT_EQ(harness->rootNode.get()->id, kind->nodeID);
        EXPECT_FALSE(harness->nodeForID(oldID));
    }
}

TEST_F(DiskSessionLockTest, RefreshThatArrivesAfterTheUserMovedOnIsDropped) {
    auto source = std::make_shared<MemorySectorSource>(gptDisk(4, 128));
    DiskPartitionNode root = gptHeaderNode();
    // Also a header node, so that the lock further down has something to refresh; its offset of
    // 1024 makes it the target of the jump.
    DiskPartitionNode child = gptHeaderNode();
    child.title = "Kind";
    child.startByteOffset = 1024;
    root.children = std::vector<DiskPartitionNode>{child};
    harness.install(source, root);
    harness->unlockForEditing();  // refreshes the root's screen
    // Moves to the child while the root's refresh is still queued. When the result arrives, the
    // root is no longer the current screen, and the history keeps the root's old id.
    harness->jumpToOffset(1024);
    harness.run();
    const auto history = harness->history.get();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].kind, (DiskScreenKind{DiskScreenKind::Node{root.id}}));
    EXPECT_TRUE(harness->adHocLensNodes().empty());

    // Refreshed in place, the entry stays reachable by back and forward.
    harness->lockEditing();
    harness.run();
    const DiskScreen refreshed = *harness->currentScreen();
    EXPECT_TRUE(harness->adHocLensNodes().empty());
    ASSERT_TRUE(harness->rootNode.get()->children);
    // The current screen must point at the node now in the tree, or going back and forward would
    // lead to an id that no longer exists.
    EXPECT_EQ((DiskScreenKind{DiskScreenKind::Node{harness->rootNode.get()->children->front().id}}), refreshed.kind);
    harness->goBack();
    harness->goForward();
    EXPECT_EQ(*harness->currentScreen(), refreshed);
    EXPECT_EQ(harness->currentOffset.get(), 1024u);
}

// An executable and an HFS+ volume are left alone by the refresh that an unlock starts. A
// refreshed node gets a new id and would change the history, so an equal history shows that
// nothing was replaced.
TEST_F(DiskSessionLockTest, NodesThatAreNotReReadStayAsTheyAre) {
    DiskPartitionNode executable;
    executable.kind.value = DiskPartitionNodeKind::Executable{};
    DiskPartitionNode hfs;
    hfs.kind.value = DiskPartitionNodeKind::Volume{DiskFileSystemType::hfsPlus, {}, {}, {}, {}, {}, {}, {}};
    for (const DiskPartitionNode& node : {executable, hfs}) {
        harness.session = harness.makeSession();
        harness.install(std::make_shared<MemorySectorSource>(Bytes(4096, 0)), node);
        const auto before = harness->history.get();
        harness->unlockForEditing();
        harness.run();
        EXPECT_EQ(harness->history.get(), before);
        EXPECT_TRUE(harness->adHocLensNodes().empty());
    }
}

} // namespace
} // namespace kx
