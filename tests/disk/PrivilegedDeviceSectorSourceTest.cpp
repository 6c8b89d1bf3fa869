/*
 * Drives a sector source that reads and writes a disk by running dd through sudo, with an image
 * file in place of the disk and a script in place of sudo. The tests open a source, read or write
 * through it, and compare three things: the returned bytes with a copy in memory, the log of runs
 * with the expected dd operands, and the image file with that copy. Files put into the script's
 * folder make its runs fail or wait, and fixture flags shape what lsblk, udisksctl and mount
 * answer. Flags keep their value until a test sets them again, so the order of steps counts.
 */
#include "disk/PrivilegedDeviceSectorSource.h"

#include "FakeDiskTools.h"
#include "PatternBytes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kx {
namespace {

using test::FakeToolRunner;
using test::patternBytes;
using test::readFileBytes;
using test::slice;
using test::TemporaryFolder;

// A write refused while something uses the disk, with what it lists.
DiskFailure busyFailure(std::vector<LocatedDiagnostic> details) {
    DiskFailure failure = DiskFailure::of("disk_write_device_busy");
    failure.details = std::move(details);
    return failure;
}
using test::writeFileBytes;
using test::writeFileText;

constexpr const char* password = "Kx correct-horse 42";
// The runner's lsblk answer spells this name out again, as do the expected device paths; they have
// to change together.
constexpr const char* diskName = "fakedisk0";
// 4 MiB, which is 8192 sectors of 512 bytes or 4 blocks of 1 MiB. The expected skip and count
// operands below are worked out from this size.
constexpr std::size_t diskSize = 4u << 20;

// The privileged source over a plain file: the stand-in sudo checks the
// arguments and the password line, logs every run and runs the real dd.
class PrivilegedSourceTest : public testing::Test {
protected:
    void SetUp() override {
        content = patternBytes(diskSize);
        diskPath = dir / "disk.img";
        writeFileBytes(diskPath, content);
        sudoDir = dir / "sudo";
        std::filesystem::create_directory(sudoDir);
        std::filesystem::create_directory(dir / "tmp");
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before anything can read it. The tests write their other control files in the same way.
        std::ofstream(sudoDir / "password") << password;
        ::setenv("KX_FAKE_SUDO_DIR", sudoDir.c_str(), 1);

        // Answers from the fixture's members at the time of each call, not from copies, so a test
        // can change the state of the disk after the source is open. Calls that match none of the
        // special cases get the lsblk answer, including a mount that is allowed.
        runner = std::make_shared<FakeToolRunner>([this](const std::string& program, const std::vector<std::string>& arguments) {
            if (program == "/bin/sh") {  // udisksctl
                if (arguments.front() == "unmount" && !unmountRefusal.empty())
                    return FakeToolRunner::failure(1, unmountRefusal);
                // With unmountWorks off, the command still reports success but the volume stays
                // mounted, which differs from a refusal with an error text. The hook runs before
                // the flag drops, and only if something was mounted.
                if (arguments.front() == "unmount" && unmountWorks) {
                    if (mounted && onUnmount) onUnmount();
                    mounted = false;
                }
                return FakeToolRunner::output("");
            }
            if (program == "/usr/bin/mount" && mountNeedsRights) return FakeToolRunner::failure(32, "mount: only root can do that.");
            // Swap wins over a mounted volume when both flags are set. Only the partition ever
            // shows a use; the whole disk has no mount point of its own.
            const char* points = swap ? R"(["[SWAP]"])" : mounted ? R"(["/mnt/data"])" : "[null]";
            return FakeToolRunner::output(std::string(R"({"blockdevices":[{"name":"fakedisk0","path":"/dev/fakedisk0",)") +
                                          R"("type":"disk","mountpoints":[null],"children":[{"name":"fakedisk0p1",)" +
                                          R"("path":"/dev/fakedisk0p1","type":"part","mountpoints":)" + points + "}]}]}");
        });
        DiskToolPaths paths;
        paths.lsblk = "fake-lsblk";
        paths.udisksctl = "/bin/sh";  // only needs to exist; the runner answers it
        // An empty system: nothing beyond lsblk's answer uses the disk.
        paths.sysClassBlock = (dir / "sys").string();
        // Neither this file nor the swap list is created here, so a test that wants a mount beyond
        // lsblk's answer writes the file itself.
        paths.mountTable = (dir / "mountinfo").string();
        paths.swapList = (dir / "swaps").string();
        utility = std::make_shared<test::FileBackedDiskUtility>(runner, paths, diskName, diskPath.string());
        // The fake runner answers udisksctl by this name.
        udisksName = paths.udisksctl;
    }

    void TearDown() override { ::unsetenv("KX_FAKE_SUDO_DIR"); }

    // Takes the utility that is set at the time of the call, so a test can swap in another one
    // before it opens a source.
    PrivilegedDeviceSectorSource::Options options() {
        PrivilegedDeviceSectorSource::Options result;
        result.sudoPath = std::string(KX_FIXTURE_DIR) + "/disk/fake-sudo.sh";
        result.utility = utility;
        result.temporaryFolder = (dir / "tmp").string();
        return result;
    }

    // A block size of 0 stands for a device that reports none; the source then has to fall back to
    // 512.
    DiskDevice device(int blockSize = 512) {
        DiskDevice result;
        result.bsdName = diskName;
        result.size = diskSize;
        result.blockSize = blockSize;
        return result;
    }

    // Runs the probe read before it returns, so a fresh source already accounts for one line in
    // the log. A refused probe throws an OpenError instead of giving an empty pointer.
    std::shared_ptr<PrivilegedDeviceSectorSource> open(int blockSize = 512) {
        return PrivilegedDeviceSectorSource::create(device(blockSize), SecretText(password), options());
    }

    // Reads the whole log anew on each call, one line for each run since the fixture was set up.
    // Tests therefore note the size first and compare the difference. Without a log file the list
    // is empty.
    std::vector<std::string> runs() const {
        std::vector<std::string> lines;
        std::ifstream in(sudoDir / "log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The dd runs that wrote to the disk.
    std::size_t writeRuns() const {
        std::size_t count = 0;
        // Only writes name an output file; reads leave their bytes on standard output. The
        // comparison adds 1 or 0, and attempts that failed count too.
        for (const auto& line : runs()) count += line.find("|of=") != std::string::npos;
        return count;
    }

    // The log ends every argument with a bar. The two bars after -p therefore enclose an empty
    // argument, the prompt that sudo is told not to print, and operands have to end with a bar as
    // well.
    std::string expectedRead(const std::string& operands) const {
        return "-S|-p||/bin/dd|--|if=" + diskPath.string() + "|" + operands;
    }

    TemporaryFolder dir;
    Bytes content;
    std::filesystem::path diskPath;
    std::filesystem::path sudoDir;
    std::shared_ptr<FakeToolRunner> runner;
    std::shared_ptr<DiskUtility> utility;
    std::string udisksName;
    // The flags are atomic because a source used from several threads asks the runner from those
    // threads, as the concurrent writes do.
    std::atomic<bool> mounted{false};
    std::atomic<bool> unmountWorks{true};
    std::atomic<bool> mountNeedsRights{false};
    std::atomic<bool> swap{false};
    // This text and the hook below are not atomic, so set them only while no other thread is using
    // the source.
    std::string unmountRefusal;  // udisksctl's error text when set
    // What the file system does to the disk while it is unmounted.
    std::function<void()> onUnmount;
};

TEST_F(PrivilegedSourceTest, CreationProbesOneSectorWithTheExactCommand) {
    auto source = open(0);  // no reported block size: 512
    ASSERT_TRUE(source);
    EXPECT_EQ(source->sectorSize(), 512);
    EXPECT_EQ(source->totalByteCount(), diskSize);
    EXPECT_TRUE(source->isWritable());
    EXPECT_EQ(runs(), std::vector<std::string>{expectedRead("bs=512|skip=0|count=1|")});
    // The probe's sector serves reads of up to one sector at offset 0.
    EXPECT_EQ(source->read(0, 512), slice(content, 0, 512));
    // A shorter read at the same offset is cut from the cached sector, so the log still holds
    // nothing but the probe.
    EXPECT_EQ(source->read(0, 100), slice(content, 0, 100));
    EXPECT_EQ(runs().size(), 1u);
}

TEST_F(PrivilegedSourceTest, ReadsChooseBlocksAndCutTheAskedRange) {
    auto source = open();
    ASSERT_TRUE(source);
    struct Case {
        std::uint64_t offset;
        std::int64_t count;
        std::string operands;
        std::size_t expectedCount;
    };
    // Reads below 65536 bytes use whole sectors, larger ones blocks of 1 MiB. Bytes 1000 to 1099
    // touch sectors 1 and 2, hence skip=1 and count=2. The second case is one byte short of the
    // switch and ends in sector 128, the third sits right on it. The last begins in sector 8191,
    // the final one, and only 10 bytes remain.
    const std::vector<Case> cases{
        {1000, 100, "bs=512|skip=1|count=2|", 100},
        {512, 65535, "bs=512|skip=1|count=128|", 65535},
        {4096, 65536, "bs=1048576|skip=0|count=1|", 65536},
        {(2u << 20) + 5, 70000, "bs=1048576|skip=2|count=1|", 70000},
        {diskSize - 10, 100, "bs=512|skip=8191|count=1|", 10},  // clamped to the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operands);
        EXPECT_EQ(source->read(c.offset, c.count), slice(content, c.offset, c.expectedCount));
        EXPECT_EQ(runs().back(), expectedRead(c.operands));
    }
    std::size_t before = runs().size();
    EXPECT_TRUE(source->read(diskSize, 1).empty());
    EXPECT_TRUE(source->read(5, 0).empty());
    // Offset plus count would wrap round here, so the range check has to hold without relying on
    // that sum.
    EXPECT_TRUE(source->read(UINT64_MAX, INT64_MAX).empty());
    EXPECT_EQ(runs().size(), before);  // nothing started
}

TEST_F(PrivilegedSourceTest, CacheServesRepeatsAndIsBounded) {
    auto options = this->options();
    // Small limits make both rules visible: 4096 bytes is the most the cache may hold in total,
    // 8192 the largest single read that may enter it.
    options.cacheByteLimit = 4096;
    options.cacheableReadLimit = 8192;
    auto source = PrivilegedDeviceSectorSource::create(device(), SecretText(password), options);
    ASSERT_TRUE(source);
    auto runCount = [&] { return runs().size(); };

    std::size_t start = runCount();
    EXPECT_EQ(source->read(8192, 1024), slice(content, 8192, 1024));
    EXPECT_EQ(source->read(8192, 1000), slice(content, 8192, 1000));  // smaller: cached
    EXPECT_EQ(runCount(), start + 1);
    EXPECT_EQ(source->read(8192, 2048), slice(content, 8192, 2048));  // larger: runs again
    EXPECT_EQ(runCount(), start + 2);
    // These bytes lie within the 2048 just cached from 8192, yet dd runs again: a lookup goes by
    // the starting offset, not by the range covered.
    EXPECT_EQ(source->read(8192 + 512, 512), slice(content, 8192 + 512, 512));  // other offset: no hit
    EXPECT_EQ(runCount(), start + 3);
    source->evictCachedRead(8192);
    EXPECT_EQ(source->read(8192, 512), slice(content, 8192, 512));
    EXPECT_EQ(runCount(), start + 4);

    // Many distinct reads stay within the bound; the oldest go first.
    for (std::uint64_t i = 0; i < 20; ++i) source->read(65536 + i * 512, 512);
    // The 20 reads bring in 10240 bytes, so at most 8 sectors of 512 can remain. The last one is
    // still served from the cache, while the first has to be read again.
    EXPECT_LE(source->cachedByteCount(), 4096u);
    start = runCount();
    source->read(65536 + 19 * 512, 512);
    EXPECT_EQ(runCount(), start);
    source->read(65536, 512);
    EXPECT_EQ(runCount(), start + 1);

    // Bulk reads are never kept.
    start = runCount();
    EXPECT_EQ(source->read(1 << 20, 16384).size(), 16384u);
    EXPECT_EQ(source->read(1 << 20, 16384).size(), 16384u);
    EXPECT_EQ(source->readUncached(1 << 20, 512), slice(content, 1 << 20, 512));
    EXPECT_EQ(source->readUncached(1 << 20, 512), slice(content, 1 << 20, 512));
    // Four reads, four runs: two of 16384 bytes, which exceed the limit of 8192 for a single read,
    // and two that bypass the cache although 512 bytes would fit.
    EXPECT_EQ(runCount(), start + 4);
    EXPECT_LE(source->cachedByteCount(), 4096u);
}

TEST_F(PrivilegedSourceTest, StreamingHandsOnTheAskedBytesPieceByPiece) {
    auto source = open();
    ASSERT_TRUE(source);
    struct Case {
        std::uint64_t offset;
        std::uint64_t count;
        std::size_t pieceSize;
        std::string operands;
        std::size_t expectedCount;
    };
    // The operands follow the same rule as plain reads. In the second case the range ends at
    // 3560921, inside block 3, so blocks 1 to 3 are read. In the last, the asked 1 GiB shrinks to
    // the 70000 bytes left, which all lie in block 3.
    const std::vector<Case> cases{
        {1000, 100, 4096, "bs=512|skip=1|count=2|", 100},
        {(1u << 20) + 12345, 2500000, 65536, "bs=1048576|skip=1|count=3|", 2500000},
        {diskSize - 70000, 1u << 30, 5000, "bs=1048576|skip=3|count=1|", 70000},  // clamped to the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operands);
        Bytes streamed;
        std::size_t largestPiece = 0;
        // The pieces are joined again to show that none is lost, doubled or out of order, and that
        // the bytes dd read ahead of the offset to reach a block boundary are not handed on.
        auto read = source->readStreaming(c.offset, c.count, [&](ByteView piece) {
            largestPiece = std::max(largestPiece, piece.size());
            streamed.insert(streamed.end(), piece.begin(), piece.end());
            return true;
        }, c.pieceSize);
        EXPECT_FALSE(read.failure);
        EXPECT_EQ(read.byteCount, c.expectedCount);
        EXPECT_EQ(streamed, slice(content, c.offset, c.expectedCount));
        EXPECT_LE(largestPiece, c.pieceSize);
        EXPECT_EQ(runs().back(), expectedRead(c.operands));
    }

    // The sink stops it: what was handed on is counted, and it is no failure.
    std::size_t pieces = 0;
    // The sink accepts the first piece and declines the second, so at most 2 * 4096 bytes can have
    // been handed on.
    auto stopped = source->readStreaming(0, diskSize, [&](ByteView) { return ++pieces < 2; }, 4096);
    EXPECT_FALSE(stopped.failure);
    EXPECT_EQ(pieces, 2u);
    EXPECT_LE(stopped.byteCount, 8192u);

    std::ofstream(sudoDir / "fail-text") << "dd: error reading '/dev/sdz': Input/output error";
    auto failed = source->readStreaming(0, 4096, [](ByteView) { return true; });
    // A failed run is told apart from a stopped one by its failure, which carries the tool's own
    // words.
    EXPECT_EQ(failed.failure, DiskFailure::toolMessage("dd: error reading '/dev/sdz': Input/output error"));
    EXPECT_EQ(failed.byteCount, 0u);
}

// Peak memory growth of this process while the function runs, in bytes;
// nothing where the system cannot reset the peak.
std::optional<std::int64_t> peakMemoryGrowth(const std::function<void()>& work) {
    // Finds a line such as "VmRSS: 1234 kB" by its start. The number is in units of 1024 bytes,
    // and stoll skips the blanks before it and stops at the unit. A missing line gives -1.
    auto field = [](const char* name) -> std::int64_t {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(name, 0) == 0) return std::stoll(line.substr(std::strlen(name))) * 1024;
        return -1;
    };
    // Writing 5 here sets the kernel's peak value back to the present use. The stream closes at
    // the end of the condition, so the reset is done before the starting value is read.
    if (!(std::ofstream("/proc/self/clear_refs") << "5")) return std::nullopt;
    const std::int64_t before = field("VmRSS:");
    work();
    const std::int64_t peak = field("VmHWM:");
    if (before < 0 || peak < 0) return std::nullopt;
    return peak - before;
}

TEST_F(PrivilegedSourceTest, BulkReadHoldsItsBytesOnce) {
    constexpr std::size_t size = 64u << 20;
    writeFileBytes(diskPath, patternBytes(size));
    DiskDevice big = device();
    big.size = size;
    auto source = PrivilegedDeviceSectorSource::create(big, SecretText(password), options());
    ASSERT_TRUE(source);
    Bytes bytes;
    // The start is not on a block boundary, so bytes must be cut off at the front, and doing that
    // must not need a second buffer of full size.
    auto growth = peakMemoryGrowth([&] { bytes = source->readUncached(4096 + 7, size - 8192); });
    if (!growth) GTEST_SKIP() << "the peak memory of a process cannot be reset here";
    EXPECT_EQ(bytes.size(), size - 8192);
    // Position 4103 of the pattern is (4103 * 7 + 16) & 0xff = 65. Building just 4104 bytes is
    // enough to get it.
    EXPECT_EQ(bytes[0], patternBytes(4096 + 8)[4096 + 7]);
    // The bound is 80 MiB for a result of nearly 64 MiB. It leaves room for pipes and small
    // buffers, but two copies at once would need almost 128 MiB.
    EXPECT_LT(*growth, std::int64_t(size) * 5 / 4);
}

TEST_F(PrivilegedSourceTest, PartialSectorWriteIsReadModifyWrite) {
    auto source = open();
    ASSERT_TRUE(source);
    source->read(4096, 512);  // fill the cache
    std::size_t start = runs().size();

    ASSERT_TRUE(source->write(4096 + 100, Bytes{0xAB})) << source->lastWriteFailureReason().value_or("");
    EXPECT_FALSE(source->lastWriteFailureReason());
    auto log = runs();
    // Exactly one read and one write: the sector to be patched is read from the disk again
    // although the cache holds it, so a patch never rests on old cached bytes.
    ASSERT_EQ(log.size(), start + 2);
    EXPECT_EQ(log[start], expectedRead("bs=512|skip=8|count=1|"));
    const std::string write = log[start + 1];
    // Byte 4196 lies in sector 8, so seek matches the skip of the read. With notrunc the image
    // keeps its length instead of ending after the written sector, and fsync makes dd wait until
    // the data is written out.
    EXPECT_NE(write.find("|of=" + diskPath.string() + "|bs=512|seek=8|conv=notrunc,fsync|"), std::string::npos) << write;
    // Finding the text at position 0 means the line starts with it: dd takes the patched sectors
    // from a file in the temporary folder, since standard input carries the password.
    EXPECT_EQ(write.rfind("-S|-p||/bin/dd|--|if=" + (dir / "tmp").string() + "/", 0), 0u) << write;
    // The private temporary folder and its file are gone.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));

    content[4196] = 0xAB;
    // Comparing the whole image also shows that nothing around the patched byte has changed.
    EXPECT_EQ(readFileBytes(diskPath), content);
    // The cache was emptied and the read-back bypasses the page cache.
    EXPECT_EQ(source->read(4096, 512), slice(content, 4096, 512));
    EXPECT_EQ(runs().back(), expectedRead("bs=512|skip=8|count=1|iflag=direct|"));

    // Across a sector boundary: both sectors are read and written.
    start = runs().size();
    ASSERT_TRUE(source->write(510, Bytes{1, 2, 3, 4, 5}));
    // Bytes 510 to 514 lie in sectors 0 and 1, so both are fetched in one run before they are
    // patched.
    EXPECT_EQ(runs()[start], expectedRead("bs=512|skip=0|count=2|"));
    std::copy_n(Bytes{1, 2, 3, 4, 5}.begin(), 5, content.begin() + 510);
    EXPECT_EQ(readFileBytes(diskPath), content);
}

TEST_F(PrivilegedSourceTest, ReadFromMediumGoesPastBothCaches) {
    auto source = open();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->read(8192, 512), slice(content, 8192, 512));
    // Changed behind the source: the cache still has the old bytes.
    content[8200] ^= 0xFF;
    writeFileBytes(diskPath, content);
    // The plain read does not notice a change made by someone else. Callers who need the present
    // state of the disk have to use readFromMedium.
    EXPECT_NE(source->read(8192, 512), slice(content, 8192, 512));
    EXPECT_EQ(source->readFromMedium(8192, 512), slice(content, 8192, 512));
    EXPECT_EQ(runs().back(), expectedRead("bs=512|skip=16|count=1|iflag=direct|"));
}

TEST_F(PrivilegedSourceTest, ConcurrentWritesIntoOneSectorAllLand) {
    auto source = open();
    ASSERT_TRUE(source);
    // Offsets 1034, 1044, 1054 and 1064 all fall into sector 2. Each write reads that sector,
    // patches one byte and writes it all back, so two that overlapped would both start from the
    // old sector and the later one would wipe out the earlier byte. The source has to run them one
    // after another.
    std::vector<std::thread> writers;
    for (std::uint8_t i = 1; i <= 4; ++i)
        writers.emplace_back([&, i] { EXPECT_TRUE(source->write(1024 + i * 10, Bytes{i})); });
    for (auto& writer : writers) writer.join();
    Bytes onDisk = readFileBytes(diskPath);
    for (std::uint8_t i = 1; i <= 4; ++i) EXPECT_EQ(onDisk[1024 + i * 10], i);
}

TEST_F(PrivilegedSourceTest, WritesOutsideTheDiskStartNothing) {
    auto source = open();
    ASSERT_TRUE(source);
    std::size_t start = runs().size();
    EXPECT_FALSE(source->write(diskSize - 1, Bytes{1, 2}));
    // Refused ranges have a failure of their own, set without help from any tool, so callers can
    // tell them from a failed dd.
    EXPECT_EQ(source->lastWriteFailure(), DiskFailure::of("disk_write_invalid_range"));
    EXPECT_FALSE(source->write(UINT64_MAX, Bytes{1, 2}));  // offset plus count wraps
    // An empty write counts as an invalid range and fails; it is not a success that does nothing.
    EXPECT_FALSE(source->write(0, Bytes{}));
    EXPECT_EQ(runs().size(), start);
    EXPECT_TRUE(source->write(diskSize - 2, Bytes{7, 8}));  // ends exactly at the end
    EXPECT_FALSE(source->lastWriteFailureReason());
    EXPECT_EQ(readFileBytes(diskPath).size(), diskSize);
}

TEST_F(PrivilegedSourceTest, BusyWriteUnmountsAndRetriesOnce) {
    auto source = open();
    ASSERT_TRUE(source);
    // Counts the lsblk calls since the fixture was set up. That the total below is 3 also shows
    // that opening a source asks lsblk nothing.
    auto mountChecks = [&] {
        std::size_t count = 0;
        for (const auto& call : runner->calls()) count += call.rfind("fake-lsblk ", 0) == 0;
        return count;
    };

    // dd reports the device busy once: the disk is unmounted (here nothing
    // is mounted, so that only looks at the mount table), and the retry succeeds.
    std::ofstream(sudoDir / "busy-writes") << 1;
    EXPECT_TRUE(source->write(0, Bytes{0x11})) << source->lastWriteFailureReason().value_or("");
    EXPECT_EQ(writeRuns(), 2u);
    EXPECT_EQ(mountChecks(), 3u);  // before each attempt, and by the unmount

    // Busy twice: reported, not retried again.
    std::ofstream(sudoDir / "busy-writes") << 2;
    // The count of busy answers covers both the first attempt and the retry, so this write has no
    // attempt left that could succeed.
    EXPECT_FALSE(source->write(0, Bytes{0x22}));
    ASSERT_TRUE(source->lastWriteFailure());
    EXPECT_NE(source->lastWriteFailure()->toolText().find("busy"), std::string::npos);
    EXPECT_EQ(writeRuns(), 4u);
    // The byte of the earlier write is still there: neither busy attempt changed the disk.
    EXPECT_EQ(readFileBytes(diskPath)[0], 0x11);
}

TEST_F(PrivilegedSourceTest, NoWriteWhileAVolumeIsMounted) {
    auto source = open();
    ASSERT_TRUE(source);
    // Mounted, and the unmount does not help: refused without any dd write.
    mounted = true;
    // The unmount command will claim success, so the source has to look at the mounts again and
    // not trust the exit status.
    unmountWorks = false;
    EXPECT_FALSE(source->write(0, Bytes{0x33}));
    EXPECT_EQ(source->lastWriteFailure(),
              busyFailure({DiskFailure::detail("disk_busy_mounted", {"/dev/fakedisk0p1"}),
                           DiskFailure::detail("disk_write_unmount_advice")}));
    // The refusal comes from the mount check, before dd is started at all; that is what separates
    // it from a busy answer given by dd.
    EXPECT_EQ(writeRuns(), 0u);
    EXPECT_EQ(readFileBytes(diskPath), content);

    // Mounted, and the unmount works: written after it.
    unmountWorks = true;
    EXPECT_TRUE(source->write(0, Bytes{0x44}));
    EXPECT_EQ(writeRuns(), 1u);
    EXPECT_EQ(readFileBytes(diskPath)[0], 0x44);
    auto calls = runner->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), udisksName + " unmount -b /dev/fakedisk0p1"), calls.end());
    // What was unmounted is mounted again on request, at its own point;
    // without the rights for that, through udisksctl.
    utility->mountDisk(diskName);
    // The utility remembers where the volume was mounted when the write took it down; by now lsblk
    // no longer reports /mnt/data.
    EXPECT_EQ(runner->calls().back(), "/usr/bin/mount -- /dev/fakedisk0p1 /mnt/data");
    mountNeedsRights = true;
    // Set by hand because the runner's answer to mount does not change the flag, and the next
    // write needs a volume to take down again.
    mounted = true;
    ASSERT_TRUE(source->write(0, Bytes{0x45}));
    utility->mountDisk(diskName);
    EXPECT_EQ(runner->calls().back(), udisksName + " mount -b /dev/fakedisk0p1");
}

TEST_F(PrivilegedSourceTest, BusyMessagesSayWhatUsesTheDisk) {
    auto source = open();
    ASSERT_TRUE(source);
    // Messages show the tool by its file name without the folder. The fixture uses /bin/sh as
    // udisksctl, hence "sh" here.
    const std::string unmountLine = "sh unmount -b /dev/fakedisk0p1";
    // The details are listed in a fixed order: what uses the disk, that unmounting failed, then
    // the command with the tool's own text.
    auto unmountFailed = [&](const std::string& refusal) {
        return busyFailure({DiskFailure::detail("disk_busy_mounted", {"/dev/fakedisk0p1"}),
                            DiskFailure::detail("disk_write_unmount_failed"),
                            DiskFailure::detail("disk_enum_process_failed", {unmountLine, refusal})});
    };
    struct Case {
        std::string name;
        bool mounted;
        bool swap;
        std::string unmountRefusal;
        DiskFailure expected;
    };
    // Swap is only named, with no unmount detail after it, whereas a mounted volume also brings
    // the refused unmount into the report.
    const std::vector<Case> cases{
        {"swap", false, true, "", busyFailure({DiskFailure::detail("disk_busy_swap", {"/dev/fakedisk0p1"})})},
        {"unmount refused", true, false, "Error unmounting /dev/fakedisk0p1: target is busy",
         unmountFailed("Error unmounting /dev/fakedisk0p1: target is busy")},
        {"unmount needs rights", true, false, "umount: /mnt/data: must be superuser to unmount.",
         unmountFailed("umount: /mnt/data: must be superuser to unmount.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three are set for every case, since the values of the case before would otherwise
        // still apply.
        mounted = c.mounted;
        swap = c.swap;
        unmountRefusal = c.unmountRefusal;
        EXPECT_FALSE(source->write(0, Bytes{0x55}));
        EXPECT_EQ(source->lastWriteFailure(), c.expected);
    }
    // The text is made when asked for: the reason, then what it lists.
    EXPECT_EQ(source->lastWriteFailureReason(),
              "The disk is busy. /dev/fakedisk0p1 is still mounted. Unmounting did not help. \u201c" + unmountLine +
                  "\u201d failed: umount: /mnt/data: must be superuser to unmount.");
    // None of the refused cases above got as far as dd.
    EXPECT_EQ(writeRuns(), 0u);
    EXPECT_EQ(readFileBytes(diskPath), content);
}

TEST_F(PrivilegedSourceTest, NoWriteUnderAVolumeStackedOutOfLsblksSight) {
    // lsblk shows nothing mounted, but a partition is held by a mapper
    // device that is mounted.
    writeFileText(dir / "sys" / "fakedisk0" / "fakedisk0p1" / "partition", "1\n");
    // An entry under holders says that dm-3 is built on this partition. It is the only link from
    // the disk to the mounted device.
    writeFileText(dir / "sys" / "fakedisk0" / "fakedisk0p1" / "holders" / "dm-3", "");
    // This device number is the same as in the third field of the mount table line below, which is
    // how the mount is traced to dm-3.
    writeFileText(dir / "sys" / "dm-3" / "dev", "254:3\n");
    writeFileText(dir / "sys" / "dm-3" / "dm" / "name", "vault\n");
    // Puts the partition at the top level under its own name too, where block devices are looked
    // up. The target is relative to the folder holding the link.
    std::filesystem::create_directory_symlink("fakedisk0/fakedisk0p1", dir / "sys" / "fakedisk0p1");
    writeFileText(dir / "mountinfo", "50 27 254:3 / /srv/vault rw - ext4 /dev/mapper/vault rw\n");
    auto source = open();
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->write(4096, Bytes{0x66}));
    // The report names the mounted mapper device first and then the chain that ties it to the
    // disk. The advice to unmount comes last.
    EXPECT_EQ(source->lastWriteFailure(), busyFailure({DiskFailure::detail("disk_busy_mounted", {"/dev/mapper/vault"}),
                                                        DiskFailure::detail("disk_busy_held", {"/dev/fakedisk0p1", "dm-3"}),
                                                        DiskFailure::detail("disk_write_unmount_advice")}));
    EXPECT_EQ(writeRuns(), 0u);
    EXPECT_EQ(readFileBytes(diskPath), content);
}

TEST_F(PrivilegedSourceTest, WriteAfterUnmountKeepsWhatTheUnmountFlushed) {
    auto source = open();
    ASSERT_TRUE(source);
    // Unmounting writes the file system's last changes, here into the very
    // sector that is about to be patched.
    mounted = true;
    // Byte 4396 is in sector 8, as is byte 4196, which the write patches. If the source read the
    // sector before unmounting, it would write the old value back over this change.
    onUnmount = [&] {
        Bytes disk = readFileBytes(diskPath);
        disk[4096 + 300] = 0x5A;
        writeFileBytes(diskPath, disk);
    };
    // This only works in the order unmount, read the sector, patch, write.
    ASSERT_TRUE(source->write(4096 + 100, Bytes{0xAB})) << source->lastWriteFailureReason().value_or("");
    content[4096 + 100] = 0xAB;
    content[4096 + 300] = 0x5A;
    EXPECT_EQ(readFileBytes(diskPath), content);
}

TEST_F(PrivilegedSourceTest, ReadInFlightDuringAWriteIsNotCached) {
    auto source = open();
    ASSERT_TRUE(source);
    // The read's dd has read the old bytes but not yet answered when the write lands.
    std::ofstream(sudoDir / "hold") << "skip=16 count=2";
    // Only the reader thread touches this until the join, so it needs no lock. The held run is
    // 8192 / 512 = 16 and 1024 / 512 = 2; the write below reads a single sector, count=1, and so
    // is not held.
    Bytes inFlight;
    std::thread reader([&] { inFlight = source->read(8192, 1024); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for the sign that dd has its bytes, since a write before that would prove nothing. The
    // deadline keeps a broken run from hanging the test.
    while (!std::filesystem::exists(sudoDir / "held") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Not an ASSERT: returning here would destroy a thread that is still joinable, which ends the
    // whole process.
    EXPECT_TRUE(std::filesystem::exists(sudoDir / "held"));
    EXPECT_TRUE(source->write(8192 + 10, Bytes{0xAA})) << source->lastWriteFailureReason().value_or("");
    std::filesystem::remove(sudoDir / "hold");
    reader.join();
    // Old bytes are a correct answer for a read that began before the write.
    EXPECT_EQ(inFlight, slice(content, 8192, 1024));

    content[8192 + 10] = 0xAA;
    // The write empties the cache while the read is still under way. Had the read stored its
    // result afterwards, the old byte would show up here.
    EXPECT_EQ(source->read(8192, 1024), slice(content, 8192, 1024));
}

TEST_F(PrivilegedSourceTest, WriteThatBrokeOffLeavesNoStaleCache) {
    auto source = open();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->read(4096, 512), slice(content, 4096, 512));  // cached
    // dd fails after having written: the disk may hold the new bytes.
    std::ofstream(sudoDir / "write-error") << "dd: error writing '/dev/sdz': Input/output error";
    EXPECT_FALSE(source->write(4096 + 7, Bytes{0x99}));
    EXPECT_EQ(source->lastWriteFailure(), DiskFailure::toolMessage("dd: error writing '/dev/sdz': Input/output error"));
    std::filesystem::remove(sudoDir / "write-error");
    // Compared with the image file and not with content, because after a failed write either state
    // may be on the disk. What counts is that the cached sector was dropped despite the failure.
    EXPECT_EQ(source->read(4096, 512), slice(readFileBytes(diskPath), 4096, 512));
}

TEST_F(PrivilegedSourceTest, RefusalsBecomeOpenErrors) {
    struct Case {
        std::string name;
        std::optional<std::string> failText;  // else: wrong password
        bool likelyMissingAccess;
        std::optional<DiskFailure> cause;  // else: the fail text
    };
    // Two cases share this: sudo rejecting the password, and the same rejection buried under other
    // text that sudo prints first.
    const DiskFailure wrongPassword = DiskFailure::of("disk_read_wrong_password");
    // Refused access to the device and a missing sudo right both count as likely missing access. A
    // wrong password and a read error do not, although they too make the open fail.
    const std::vector<Case> cases{
        {"wrong password", std::nullopt, false, wrongPassword},
        {"wrong password after the first-use lecture",
         "\nWe trust you have received the usual lecture from the local System\nAdministrator.\n\nSorry, try again.\n"
         "sudo: no password was provided\nsudo: 1 incorrect password attempt\n",
         false, wrongPassword},
        {"no access to the device", "/bin/dd: failed to open '/dev/sdz': Permission denied", true, std::nullopt},
        {"no sudo right", "alice is not in the sudoers file.  This incident will be reported.", true, std::nullopt},
        {"other failure", "dd: error reading '/dev/sdz': Input/output error", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file outlives a case, and the one without a fail text must reach the password check.
        std::filesystem::remove(sudoDir / "fail-text");
        if (c.failText) std::ofstream(sudoDir / "fail-text") << *c.failText;
        try {
            PrivilegedDeviceSectorSource::create(device(), SecretText(c.failText ? password : "wrong one"), options());
            ADD_FAILURE() << "opened";
        } catch (const PrivilegedDeviceSectorSource::OpenError& error) {
            EXPECT_EQ(error.likelyMissingFullDiskAccess(), c.likelyMissingAccess);
            // With no cause given, the fail text itself is expected, passed on as the tool wrote
            // it.
            EXPECT_EQ(error.cause(), c.cause.value_or(DiskFailure::toolMessage(c.failText.value_or(""))));
            // The exception text is only the key of the failure; the readable sentence is made
            // from the diagnostic.
            EXPECT_STREQ(error.what(), "disk_read_open_failed");
            EXPECT_EQ(diagnosticMessage(error.diagnostic()),
                      "The device could not be opened for privileged reading: " + error.cause().text());
            // The probe that failed read sector 0.
            EXPECT_EQ(error.diagnostic().kind, "disk_read_open_failed");
            EXPECT_EQ(error.diagnostic().offset, std::optional<std::uint64_t>(0));
        }
    }
}

TEST_F(PrivilegedSourceTest, RefusedNamesAndMissingSudoFailToOpen) {
    DiskDevice crafted = device();
    // A name with path parts would lead out of the device folder, so it is refused before a
    // command is built from it.
    crafted.bsdName = "../sda";
    try {
        PrivilegedDeviceSectorSource::create(crafted, SecretText(password), options());
        ADD_FAILURE() << "opened";
    } catch (const PrivilegedDeviceSectorSource::OpenError& error) {
        EXPECT_FALSE(error.diagnostic().offset.has_value());  // refused before any read
    }
    EXPECT_FALSE(std::filesystem::exists(sudoDir / "log"));

    auto options = this->options();
    options.sudoPath = (dir / "no-such-sudo").string();
    try {
        PrivilegedDeviceSectorSource::create(device(), SecretText(password), options);
        ADD_FAILURE() << "opened";
    } catch (const PrivilegedDeviceSectorSource::OpenError& error) {
        // When sudo cannot be started, the cause carries the system's error text, and this is not
        // taken for missing access.
        EXPECT_EQ(error.cause(), DiskFailure::of("disk_read_sudo_launch_failed", {"No such file or directory"}));
        EXPECT_FALSE(error.likelyMissingFullDiskAccess());
    }
}

TEST(PrivilegedDeviceSectorSource, RecognisesRefusedAccess) {
    // Upper and lower case are treated alike.
    EXPECT_TRUE(PrivilegedDeviceSectorSource::isLikelyMissingFullDiskAccess("dd: OPERATION NOT PERMITTED"));
    EXPECT_TRUE(PrivilegedDeviceSectorSource::isLikelyMissingFullDiskAccess("access denied"));
    EXPECT_FALSE(PrivilegedDeviceSectorSource::isLikelyMissingFullDiskAccess("sudo: 1 incorrect password attempt"));
    EXPECT_FALSE(PrivilegedDeviceSectorSource::isLikelyMissingFullDiskAccess(""));
}

TEST_F(PrivilegedSourceTest, CancelStopsARunningDd) {
    // The device is a pipe: dd blocks on it until cancelled.
    auto fifo = dir / "device.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Has to happen before open(), which picks up the utility through options(). From here on dd
    // reads from the pipe.
    utility = std::make_shared<test::FileBackedDiskUtility>(runner, DiskToolPaths{}, diskName, fifo.string());
    // Feeds one sector to the first dd that opens the pipe (the probe).
    auto feedOnce = [&](const Bytes& bytes) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // Without O_NONBLOCK this would wait for a reader without limit, and the deadline
            // could not take effect.
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // fails until a reader is there
            if (fd >= 0) {
                EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    // Needs its own thread, because open() does not return until its probe has read a sector from
    // the pipe.
    std::thread feeder([&] { feedOnce(patternBytes(512)); });
    auto source = open();
    feeder.join();
    ASSERT_TRUE(source);
    source->cancel();  // nothing running: nothing happens

    std::atomic<bool> done{false};
    // Starts with one byte so that the final check can tell a read that gave up from one that
    // never stored a result.
    Bytes result{1};
    // The offset differs from the probe's, so the cache cannot answer and a dd is started. With no
    // writer on the pipe it waits until it is ended.
    std::thread reader([&] {
        result = source->read(1024, 512);
        done = true;
    });
    // Cancel until the read gives up: the first cancel may come before the
    // process is known.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        source->cancel();
    }
    if (!done) feedOnce(Bytes(512));  // unblock it, and fail below
    // Joined before result is looked at, since the thread writes to it.
    reader.join();
    EXPECT_TRUE(result.empty());
}

} // namespace
} // namespace kx
