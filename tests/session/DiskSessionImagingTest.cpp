#include "SessionTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace kx {
namespace {
namespace disk_imaging {

using test::SessionHarness;
using Outcome = DiskImageCopier::Outcome;

// Bytes of a recognisable pattern: 17 MiB and 300 bytes, so the copy takes
// two chunks and ends inside a sector.
constexpr std::uint64_t kImageBytes = (std::uint64_t{17} << 20) + 300;

std::filesystem::path makeImage(const test::TemporaryFolder& dir) {
    Bytes bytes(kImageBytes);
    std::uint32_t state = 12345;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 16);
    const auto path = dir / "disk.img";
    test::writeFileBytes(path, bytes);
    return path;
}

bool cmpEqual(const std::filesystem::path& a, const std::filesystem::path& b) {
    return test::runCommand("cmp " + test::shellQuoted(a.string()) + " " + test::shellQuoted(b.string())).exitCode == 0;
}

// A source that runs a callback before its n-th read, and can be told to
// come back short.
class HookedSource final : public SectorSource {
public:
    HookedSource(std::shared_ptr<SectorSource> base, int hookAtRead, std::function<void()> hook, bool shortRead)
        : base_(std::move(base)), hookAtRead_(hookAtRead), hook_(std::move(hook)), shortRead_(shortRead) {}
    std::uint64_t totalByteCount() const override { return base_->totalByteCount(); }
    int sectorSize() const override { return base_->sectorSize(); }
    Bytes read(std::uint64_t offset, std::int64_t count) override {
        if (++reads_ == hookAtRead_) {
            if (hook_) hook_();
            if (shortRead_) return base_->read(offset, count / 2);
        }
        return base_->read(offset, count);
    }
    bool isWritable() const override { return false; }
    bool write(std::uint64_t, ByteView) override { return false; }
    std::optional<std::string> lastWriteFailureReason() const override { return std::nullopt; }
    void cancel() override {}

private:
    std::shared_ptr<SectorSource> base_;
    int hookAtRead_;
    std::function<void()> hook_;
    bool shortRead_;
    int reads_ = 0;
};

TEST(DiskSessionImaging, CopiesTheWholeImageThroughAPartialFile) {
    test::TemporaryFolder dir;
    const auto source = makeImage(dir);
    SessionHarness harness;
    harness->finishOpen(ImageFileSectorSource::open(source, 512), "disk.img", source, {}, std::nullopt, false, false);
    const auto copy = dir / "copy.img";
    test::writeFileText(copy, "an older file of that name");

    harness->imaging().startImaging(copy);
    const std::uint64_t sectors = kImageBytes / 512 + 1;  // the tail counts as a sector
    EXPECT_EQ(harness->imaging().imagingProgress.get(), (DiskImagingModel::ImagingProgress{0, sectors}));
    harness->imaging().startImaging(dir / "second.img");  // one copy at a time
    harness.run();
    EXPECT_FALSE(harness->imaging().imagingProgress.get());
    EXPECT_EQ(harness->imaging().imagingResult.get(), (DiskImageCopier::Result{Outcome::succeeded, {}}));
    EXPECT_TRUE(cmpEqual(source, copy));
    EXPECT_FALSE(std::filesystem::exists(DiskImageCopier::partialPath(copy)));
    EXPECT_FALSE(std::filesystem::exists(dir / "second.img"));

    const auto space = harness->imaging().freeSpaceCheck(copy);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->requiredBytes, kImageBytes);
    EXPECT_GT(space->availableBytes, 0u);
    std::optional<DiskImagingModel::ThroughputSample> sample;
    harness->imaging().measureThroughput(5 << 20, [&](auto value) { sample = value; });
    harness.run();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->sampleByteCount, std::uint64_t{5} << 20);
}

// The source itself, by its own name, a hard link or a symbolic link, is
// never the destination; nor is the partial file beside it.
TEST(DiskSessionImaging, RefusesToWriteOverItsSource) {
    test::TemporaryFolder dir;
    const auto source = makeImage(dir);
    std::filesystem::create_hard_link(source, dir / "hard.img");
    std::filesystem::create_symlink(source, dir / "soft.img");
    std::filesystem::create_symlink(source, dir / "other.img.partial");
    SessionHarness harness;
    harness->finishOpen(ImageFileSectorSource::open(source, 512), "disk.img", source, {}, std::nullopt, false, false);
    test::TemporaryFolder dir2;
    for (const auto& destination : {source, dir / "hard.img", dir / "soft.img", dir / "other.img"}) {
        SCOPED_TRACE(destination);
        harness->imaging().startImaging(destination);
        harness.run();
        EXPECT_EQ(harness->imaging().imagingResult.get(),
                  (DiskImageCopier::Result{Outcome::failed, Localizer::shared().text("disk_write_image_same_as_source")}));
    }
    EXPECT_EQ(std::filesystem::file_size(source), kImageBytes);
    EXPECT_TRUE(cmpEqual(source, makeImage(dir2)));
}

// A cancelled or failed copy leaves no file under the final name (and an
// older file there untouched) and no partial file.
TEST(DiskSessionImaging, CancelledOrFailedCopiesLeaveNoFile) {
    test::TemporaryFolder dir;
    const auto source = makeImage(dir);
    const auto copy = dir / "copy.img";
    struct Case {
        const char* label;
        bool shortRead;
        DiskImageCopier::Outcome outcome;
    } cases[] = {{"cancelled", false, Outcome::cancelled}, {"short read", true, Outcome::failed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::writeFileText(copy, "older");
        SessionHarness harness;
        auto hooked = std::make_shared<HookedSource>(
            ImageFileSectorSource::open(source, 512), 2,
            [&, cancels = !c.shortRead] {
                if (cancels) harness->imaging().cancelImaging();
            },
            c.shortRead);
        harness.install(hooked);
        harness->imaging().startImaging(copy);
        harness.run();
        ASSERT_TRUE(harness->imaging().imagingResult.get());
        EXPECT_EQ(harness->imaging().imagingResult.get()->outcome, c.outcome);
        EXPECT_EQ(test::readFileBytes(copy), (Bytes{'o', 'l', 'd', 'e', 'r'}));
        EXPECT_FALSE(std::filesystem::exists(DiskImageCopier::partialPath(copy)));
    }
}

// Bytes of the file that are in the page cache; nothing when that cannot be told.
std::optional<std::uint64_t> cachedBytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
    void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : nullptr;
    ::close(fd);
    if (map == MAP_FAILED) return std::nullopt;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    const bool known = size == 0 || ::mincore(map, size, resident.data()) == 0;
    if (map) ::munmap(map, size);
    if (!known) return std::nullopt;
    std::uint64_t bytes = 0;
    for (unsigned char r : resident) bytes += (r & 1) ? page : 0;
    return bytes;
}

// True when the folder's file system drops a synchronized file's pages when
// asked (tmpfs keeps them: there they are the file).
bool dropsCleanPages(const std::filesystem::path& folder) {
    const auto probe = folder / "cache-probe";
    test::writeFileBytes(probe, Bytes(1 << 16, 0x5A));
    const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    const bool dropped = fd >= 0 && ::fsync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0 &&
                         cachedBytes(probe) == std::uint64_t(0);
    if (fd >= 0) ::close(fd);
    std::filesystem::remove(probe);
    return dropped;
}

// A disk that is a plain file, read through the stand-in sudo that runs dd.
class FileDiskUtility final : public DiskUtility {
public:
    explicit FileDiskUtility(std::filesystem::path file) : file_(std::move(file)) {}
    std::optional<std::string> devicePathForName(const std::string& name) override {
        return name == "fakedisk0" ? std::optional(file_.string()) : std::nullopt;
    }

private:
    std::filesystem::path file_;
};

// A disk is copied by one dd run after the open's probe, which writes the
// file itself (also the tail that is no whole sector), past the source's
// cache; each way that run can end gives its outcome, and only a whole copy
// leaves a file.
TEST(DiskSessionImaging, DisksAreCopiedByOneDdRun) {
    const std::string readError = "dd: error reading '/dev/fakedisk0': Input/output error\n0+0 records in\n";
    const std::string writeError =
        "dd: error writing 'standard output': No space left on device\n8+0 records in\n7+0 records out\n";
    struct Case {
        const char* label;
        std::uint64_t fileBytes;
        std::uint64_t deviceBytes;
        std::string readError;    // the stand-in's dd fails after copying, with this text
        bool wrongPassword;       // the password changed after the open
        bool cancelInFlight;      // the source is cancelled while dd runs
        std::string readOperand;  // expected "iflag=" operand of the copy
        Outcome outcome;
        std::string failureText;
    } cases[] = {
        {"tail that is no whole sector", kImageBytes, kImageBytes, "", false, false, "iflag=count_bytes",
         Outcome::succeeded, ""},
        {"whole sectors: read past the page cache", 17u << 20, 17u << 20, "", false, false,
         "iflag=direct,count_bytes", Outcome::succeeded, ""},
        {"disk shorter than it said", 1u << 20, (1u << 20) + 4096, "", false, false, "iflag=direct,count_bytes",
         Outcome::failed, Localizer::shared().text("disk_write_image_read_failed")},
        {"read error", kImageBytes, kImageBytes, readError, false, false, "iflag=count_bytes", Outcome::failed,
         Localizer::shared().text("disk_write_image_read_failed")},
        {"write error", kImageBytes, kImageBytes, writeError, false, false, "iflag=count_bytes", Outcome::failed,
         localizedFormat("disk_write_image_write_failed", {std::string("No space left on device")})},
        {"password refused", kImageBytes, kImageBytes, "", true, false, "iflag=count_bytes", Outcome::failed,
         Localizer::shared().text("disk_write_image_read_failed")},
        {"cancelled", kImageBytes, kImageBytes, "", false, true, "iflag=count_bytes", Outcome::cancelled, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TemporaryFolder dir;
        auto diskBytes = test::readFileBytes(makeImage(dir));
        diskBytes.resize(c.fileBytes);
        test::writeFileBytes(dir / "disk.img", diskBytes);
        const auto disk = dir / "disk.img";
        const auto copy = dir / "copy.img";
        test::writeFileText(copy, "older");
        std::filesystem::create_directory(dir / "sudo");
        std::ofstream(dir / "sudo/password") << "secret";
        ::setenv("KX_FAKE_SUDO_DIR", (dir / "sudo").c_str(), 1);
        PrivilegedDeviceSectorSource::Options options;
        options.sudoPath = std::string(KX_FIXTURE_DIR) + "/disk/fake-sudo.sh";
        options.utility = std::make_shared<FileDiskUtility>(disk);
        DiskDevice device;
        device.bsdName = "fakedisk0";
        device.size = c.deviceBytes;
        device.blockSize = 512;
        auto source = PrivilegedDeviceSectorSource::create(device, SecretText("secret"), options);
        if (!c.readError.empty()) test::writeFileText(dir / "sudo/read-error", c.readError);
        if (c.wrongPassword) std::ofstream(dir / "sudo/password") << "changed";
        if (c.cancelInFlight) std::ofstream(dir / "sudo/hold") << "count_bytes";
        // The copy runs on this thread; the cancel comes from another, as
        // the session's does, once dd has done its part.
        std::thread canceller;
        if (c.cancelInFlight)
            canceller = std::thread([&] {
                for (int i = 0; i < 400 && !std::filesystem::exists(dir / "sudo/held"); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                source->cancel();
            });

        SessionHarness harness;
        harness.install(source);
        std::vector<DiskImagingModel::ImagingProgress> progress;
        auto watch = harness->imaging().imagingProgress.subscribe([&](const auto& value) {
            if (value) progress.push_back(*value);
        });
        harness->imaging().startImaging(copy);
        harness.run();
        if (canceller.joinable()) canceller.join();
        ::unsetenv("KX_FAKE_SUDO_DIR");
        ASSERT_TRUE(harness->imaging().imagingResult.get());
        EXPECT_EQ(*harness->imaging().imagingResult.get(), (DiskImageCopier::Result{c.outcome, c.failureText}));
        EXPECT_FALSE(std::filesystem::exists(DiskImageCopier::partialPath(copy)));
        if (c.outcome == Outcome::succeeded) {
            // Written back and dropped behind dd: the image does not fill the
            // page cache. Looked at before the comparison reads it.
            if (dropsCleanPages(dir.path()))
                EXPECT_EQ(cachedBytes(copy), std::uint64_t(0));
            else
                std::cout << "the test folder's file system keeps clean pages: cache use not checked\n";
            EXPECT_TRUE(cmpEqual(disk, copy));
            // The last progress is the whole copy.
            const std::uint64_t sectors = (c.deviceBytes + 511) / 512;
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back(), (DiskImagingModel::ImagingProgress{sectors, sectors}));
        } else {
            EXPECT_EQ(test::readFileBytes(copy), (Bytes{'o', 'l', 'd', 'e', 'r'}));
        }
        std::ifstream log(dir / "sudo/log");
        std::vector<std::string> runs;
        for (std::string line; std::getline(log, line);) runs.push_back(line);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[1], "-S|-p||/bin/dd|--|if=" + disk.string() + "|bs=1048576|count=" +
                               std::to_string(c.deviceBytes) + "|" + c.readOperand + "|conv=fsync|");
        EXPECT_EQ(source->cachedByteCount(), 512u);  // only the open's probe
    }
}

TEST(DiskSessionImaging, EmptySourceGivesAnEmptyFile) {
    test::TemporaryFolder dir;
    test::writeFileText(dir / "empty.img", "");
    SessionHarness harness;
    harness.install(ImageFileSectorSource::open(dir / "empty.img", 512));
    harness->imaging().startImaging(dir / "copy.img");
    EXPECT_EQ(harness->imaging().imagingProgress.get(), (DiskImagingModel::ImagingProgress{0, 0}));
    harness.run();
    EXPECT_EQ(harness->imaging().imagingResult.get()->outcome, Outcome::succeeded);
    EXPECT_EQ(std::filesystem::file_size(dir / "copy.img"), 0u);
}

} // namespace disk_imaging
} // namespace
} // namespace kx
