#include "disk/ImageFileSectorSource.h"

#include "PatternBytes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kx {
namespace {

using test::patternBytes;
using test::readFileBytes;
using test::slice;
using test::TemporaryFolder;
using test::writeFileBytes;

TEST(ImageFileSectorSource, ReadsAreClampedToTheEnd) {
    TemporaryFolder dir;
    const Bytes content = patternBytes(1300);
    writeFileBytes(dir / "image.bin", content);
    auto source = ImageFileSectorSource::open(dir / "image.bin", 512);
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->isWritable());
    EXPECT_EQ(source->totalByteCount(), 1300u);
    EXPECT_EQ(source->sectorSize(), 512);

    struct Case {
        std::uint64_t offset;
        std::int64_t count;
        std::size_t expectedFrom;
        std::size_t expectedCount;
    };
    const std::vector<Case> cases{
        {0, 16, 0, 16},
        {1290, 100, 1290, 10},       // reaches past the end
        {1300, 1, 0, 0},             // starts at the end
        {5, 0, 0, 0},                // nothing asked
        {5, -3, 0, 0},
        {UINT64_MAX, INT64_MAX, 0, 0},  // offset plus count would wrap
        {1, INT64_MAX, 1, 1299},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " count " << c.count);
        EXPECT_EQ(source->read(c.offset, c.count), slice(content, c.expectedFrom, c.expectedCount));
        // Into the caller's storage: the same bytes, and nothing past them touched.
        Bytes out(static_cast<std::size_t>(std::clamp<std::int64_t>(c.count, 0, 2000)), 0xEE);
        const std::size_t got = source->readInto(c.offset, out);
        EXPECT_EQ(got, c.expectedCount);
        EXPECT_EQ(slice(out, 0, got), slice(content, c.expectedFrom, c.expectedCount));
        EXPECT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), 0xEE),
                  static_cast<std::ptrdiff_t>(out.size() - got));
    }
    // The short tail of a file whose length is not a multiple of the sector size.
    EXPECT_EQ(source->readSector(2), slice(content, 1024, 276));
    EXPECT_TRUE(source->readSector(3).empty());
}

TEST(ImageFileSectorSource, WritesStayInsideTheFileAndReachStorage) {
    TemporaryFolder dir;
    writeFileBytes(dir / "image.bin", Bytes(1024, 0));
    auto source = ImageFileSectorSource::open(dir / "image.bin");
    ASSERT_TRUE(source);

    EXPECT_TRUE(source->write(1020, Bytes{1, 2, 3, 4}));  // ends exactly at the end
    EXPECT_FALSE(source->lastWriteFailureReason());
    EXPECT_FALSE(source->write(1021, Bytes{1, 2, 3, 4}));
    EXPECT_EQ(source->lastWriteFailureReason(), "The write lies outside the medium.");
    EXPECT_FALSE(source->write(UINT64_MAX - 1, Bytes{1, 2, 3, 4}));  // would wrap
    EXPECT_FALSE(source->write(0, Bytes{}));
    EXPECT_EQ(source->lastWriteFailureReason(), "The write lies outside the medium.");
    EXPECT_TRUE(source->write(0, Bytes{9}));  // success clears the reason
    EXPECT_FALSE(source->lastWriteFailureReason());

    EXPECT_EQ(source->totalByteCount(), 1024u);
    Bytes onDisk = readFileBytes(dir / "image.bin");
    ASSERT_EQ(onDisk.size(), 1024u);  // the refused writes did not grow it
    EXPECT_EQ(onDisk[0], 9);
    EXPECT_EQ(slice(onDisk, 1020, 4), (Bytes{1, 2, 3, 4}));
}

TEST(ImageFileSectorSource, ReadFromMediumReadsTheOpenFileItself) {
    TemporaryFolder dir;
    writeFileBytes(dir / "image.bin", patternBytes(4096));
    auto source = ImageFileSectorSource::open(dir / "image.bin");
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->write(100, Bytes{0xEE, 0xEF}));
    EXPECT_EQ(source->readFromMedium(99, 4), source->read(99, 4));
    EXPECT_EQ(source->readFromMedium(4094, 8).size(), 2u);  // clamped like read()
    EXPECT_TRUE(source->readFromMedium(4096, 1).empty());
    // Its own descriptor reaches the same file, not whatever now has its name.
    std::filesystem::rename(dir / "image.bin", dir / "moved.bin");
    writeFileBytes(dir / "image.bin", Bytes(4096, 0));
    EXPECT_EQ(source->readFromMedium(100, 2), (Bytes{0xEE, 0xEF}));
}

TEST(ImageFileSectorSource, AppendAnswersTheOldLengthAndGrows) {
    TemporaryFolder dir;
    writeFileBytes(dir / "image.bin", patternBytes(100));
    auto source = ImageFileSectorSource::open(dir / "image.bin");
    ASSERT_TRUE(source);
    const Bytes tail = patternBytes(2048, 3);
    EXPECT_EQ(source->append(tail), std::optional<std::uint64_t>(100));
    EXPECT_EQ(source->totalByteCount(), 2148u);
    EXPECT_EQ(source->read(100, 2048), tail);
    EXPECT_EQ(source->append(Bytes{7}), std::optional<std::uint64_t>(2148));
    EXPECT_FALSE(source->append(Bytes{}));
    EXPECT_EQ(source->lastWriteFailureReason(), "The write lies outside the medium.");
    EXPECT_EQ(source->totalByteCount(), 2149u);
    EXPECT_EQ(readFileBytes(dir / "image.bin").size(), 2149u);
    // A write may now reach into the appended part.
    EXPECT_TRUE(source->write(2140, Bytes(9, 0xEE)));
}

TEST(ImageFileSectorSource, ConcurrentAppendsNeverOverlap) {
    TemporaryFolder dir;
    writeFileBytes(dir / "image.bin", Bytes{});
    auto source = ImageFileSectorSource::open(dir / "image.bin");
    ASSERT_TRUE(source);
    std::vector<std::thread> threads;
    std::vector<std::optional<std::uint64_t>> offsets(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { offsets[t] = source->append(Bytes(512, static_cast<std::uint8_t>(t + 1))); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(source->totalByteCount(), 8u * 512);
    for (int t = 0; t < 8; ++t) {
        ASSERT_TRUE(offsets[t]);
        EXPECT_EQ(source->read(*offsets[t], 512), Bytes(512, static_cast<std::uint8_t>(t + 1)));
    }
}

TEST(ImageFileSectorSource, LockedHandleAccessSeesTheSameFile) {
    TemporaryFolder dir;
    const Bytes content = patternBytes(4096);
    writeFileBytes(dir / "image.bin", content);
    auto source = ImageFileSectorSource::open(dir / "image.bin");
    ASSERT_TRUE(source);
    // The lock is recursive: a caller holding it may still use the source.
    Bytes viaHandle = source->withLockedHandle([&](int fd) {
        Bytes bytes(16);
        EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 2048), 16);
        EXPECT_EQ(source->read(2048, 16), bytes);
        return bytes;
    });
    EXPECT_EQ(viaHandle, slice(content, 2048, 16));
    EXPECT_EQ(source->readExactly(4090, 6), slice(content, 4090, 6));
    EXPECT_FALSE(source->readExactly(4090, 7));  // the file ends first
}

// A file this process may read but not open for writing. Root ignores file
// modes, so fall back to the running executable, which cannot be opened for
// writing while it runs.
std::optional<std::filesystem::path> readOnlyFile(const TemporaryFolder& dir) {
    auto path = dir / "readonly.bin";
    writeFileBytes(path, patternBytes(600));
    ::chmod(path.c_str(), 0444);
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return path;
    ::close(fd);
    fd = ::open("/proc/self/exe", O_RDWR);
    if (fd < 0) return std::filesystem::path("/proc/self/exe");
    ::close(fd);
    return std::nullopt;
}

TEST(ImageFileSectorSource, ReadOnlyFileReadsButRefusesWrites) {
    TemporaryFolder dir;
    auto path = readOnlyFile(dir);
    if (!path) GTEST_SKIP() << "no file here can be made unwritable for this user";
    auto source = ImageFileSectorSource::open(*path);
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->isWritable());
    EXPECT_GT(source->totalByteCount(), 0u);
    EXPECT_EQ(source->read(0, 4).size(), 4u);
    EXPECT_FALSE(source->write(0, Bytes{1}));
    EXPECT_EQ(source->lastWriteFailureReason(), "The medium cannot be written.");
    EXPECT_FALSE(source->append(Bytes{1}));
    EXPECT_EQ(source->lastWriteFailureReason(), "The medium cannot be written.");
}

// The refusal names the path and, where the system gave one, its reason.
void expectRefusal(const std::filesystem::path& path, const std::string& kind, std::vector<std::string> arguments) {
    LocatedDiagnostic failure;
    EXPECT_FALSE(ImageFileSectorSource::open(path, 512, &failure)) << path;
    EXPECT_EQ(failure.kind, kind) << path;
    EXPECT_EQ(failure.severity, LocatedDiagnostic::Severity::error) << path;
    ASSERT_EQ(failure.arguments.size(), arguments.size()) << path;
    for (std::size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(failure.arguments[i].value(), FormatArg::Value(arguments[i])) << path;
}

TEST(ImageFileSectorSource, MissingFilesAndFoldersDoNotOpen) {
    TemporaryFolder dir;
    expectRefusal(dir / "missing.bin", "open_file_failed", {(dir / "missing.bin").string(), std::strerror(ENOENT)});
    expectRefusal(dir.path(), "open_file_not_regular", {dir.path().string()});
    // Pipes and devices are no images: a pipe could block the open, and a
    // disk goes through the privileged source with its mount check.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    expectRefusal(dir / "pipe", "open_file_not_regular", {(dir / "pipe").string()});
    // The superuser opens any file whatever its mode.
    if (::geteuid() != 0) {
        writeFileBytes(dir / "locked.img", Bytes(512, 1));
        ASSERT_EQ(::chmod((dir / "locked.img").c_str(), 0), 0);
        expectRefusal(dir / "locked.img", "open_file_failed", {(dir / "locked.img").string(), std::strerror(EACCES)});
    }
    // Some containers put a plain file at /dev/null, so the device is the
    // first character device found among a few that every system has.
    std::string device;
    for (const char* candidate : {"/dev/zero", "/dev/full", "/dev/random", "/dev/null"}) {
        struct stat info {};
        if (::stat(candidate, &info) == 0 && S_ISCHR(info.st_mode)) {
            device = candidate;
            break;
        }
    }
    ASSERT_FALSE(device.empty()) << "no character device to try";
    expectRefusal(device, "open_file_not_regular", {device});
}

TEST(ImageFileSectorSource, EmptyFileAnswersNothing) {
    TemporaryFolder dir;
    writeFileBytes(dir / "empty.bin", Bytes{});
    auto source = ImageFileSectorSource::open(dir / "empty.bin");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->totalByteCount(), 0u);
    EXPECT_TRUE(source->read(0, 1).empty());
    EXPECT_FALSE(source->write(0, Bytes{1}));
}

} // namespace
} // namespace kx
