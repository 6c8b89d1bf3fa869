#include "disk/ImageFileSectorSource.h"

#include "disk/DeviceUseFinder.h"
#include "disk/DiskUtility.h"
#include "disk/FileOpenFailure.h"
#include "foundation/CheckedMath.h"
#include "foundation/Localizer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {

namespace {

// Largest single allocation a read may ask for; larger counts are clamped
// to the file first, so this only bounds hostile counts on huge files.
constexpr std::uint64_t maxReadBytes = std::uint64_t(1) << 31;

std::string systemErrorText(int error) { return std::strerror(error); }

// Reads until count bytes or the end of the file; answers the bytes read and
// sets error to errno when a read fails.
std::size_t preadFully(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset, int& error) {
    std::size_t done = 0;
    error = 0;
    while (done < count) {
        if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            error = EOVERFLOW;
            break;
        }
        ssize_t n = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool pwriteFully(int fd, const std::uint8_t* from, std::size_t count, std::uint64_t offset, int& error) {
    std::size_t done = 0;
    error = 0;
    while (done < count) {
        if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            error = EOVERFLOW;
            return false;
        }
        ssize_t n = ::pwrite(fd, from + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::shared_ptr<ImageFileSectorSource> ImageFileSectorSource::open(const std::filesystem::path& path, int sectorSize,
                                                                   LocatedDiagnostic* failure) {
    const auto refuse = [&](LocatedDiagnostic reason) -> std::shared_ptr<ImageFileSectorSource> {
        if (failure) *failure = std::move(reason);
        return nullptr;
    };
    // Non-blocking, so that a pipe cannot hold up the open; only regular
    // files pass (a disk device would escape the mount check of the disk path).
    bool writable = true;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        writable = false;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return refuse(fileOpenFailure(path, errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(fileOpenFailure(path, error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse(notRegularFileFailure(path));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    off_t end = ::lseek(fd, 0, SEEK_END);
    std::uint64_t length = end < 0 ? 0 : static_cast<std::uint64_t>(end);
    return std::shared_ptr<ImageFileSectorSource>(
        new ImageFileSectorSource(fd, writable, length, std::max(sectorSize, 1), path));
}

ImageFileSectorSource::ImageFileSectorSource(int fd, bool writable, std::uint64_t length, int sectorSize,
                                             std::filesystem::path path)
    : fd_(fd), writable_(writable), totalByteCount_(length), sectorSize_(sectorSize), path_(std::move(path)) {}

ImageFileSectorSource::~ImageFileSectorSource() { ::close(fd_); }

Bytes ImageFileSectorSource::read(std::uint64_t offset, std::int64_t count) {
    if (count < 1) return {};
    std::lock_guard guard(ioLock_);
    std::uint64_t total = totalByteCount_.load();
    if (offset >= total) return {};
    std::uint64_t length = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), total - offset);
    if (length > maxReadBytes) length = maxReadBytes;
    Bytes bytes(static_cast<std::size_t>(length));
    int error = 0;
    std::size_t got = preadFully(fd_, bytes.data(), bytes.size(), offset, error);
    if (got == 0 || (error != 0 && got < bytes.size())) return {};
    bytes.resize(got);
    return bytes;
}

std::size_t ImageFileSectorSource::readInto(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (out.empty()) return 0;
    std::lock_guard guard(ioLock_);
    const std::uint64_t total = totalByteCount_.load();
    if (offset >= total) return 0;
    const std::uint64_t length = std::min({static_cast<std::uint64_t>(out.size()), total - offset, maxReadBytes});
    int error = 0;
    const std::size_t got = preadFully(fd_, out.data(), static_cast<std::size_t>(length), offset, error);
    if (error != 0 && got < length) return 0;
    return got;
}

Bytes ImageFileSectorSource::readFromMedium(std::uint64_t offset, std::int64_t count) {
    if (count < 1) return {};
    std::lock_guard guard(ioLock_);
    const std::uint64_t total = totalByteCount_.load();
    if (offset >= total) return {};
    const std::uint64_t length = std::min({static_cast<std::uint64_t>(count), total - offset, maxReadBytes});
    if (::fsync(fd_) != 0 && errno != EINVAL) return {};
    // The same file even if its name was moved meanwhile.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    const int fresh = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fresh < 0) return {};
    ::posix_fadvise(fresh, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
    Bytes bytes(static_cast<std::size_t>(length));
    int error = 0;
    const std::size_t got = preadFully(fresh, bytes.data(), bytes.size(), offset, error);
    ::close(fresh);
    if (error != 0) return {};
    bytes.resize(got);
    return bytes;
}

std::optional<Bytes> ImageFileSectorSource::readExactly(std::uint64_t offset, std::size_t count) {
    if (count > maxReadBytes) return std::nullopt;
    std::lock_guard guard(ioLock_);
    Bytes bytes(count);
    int error = 0;
    if (preadFully(fd_, bytes.data(), count, offset, error) != count) return std::nullopt;
    return bytes;
}

bool ImageFileSectorSource::write(std::uint64_t offset, ByteView bytes) {
    if (!writable_) {
        setFailure(localized("disk_write_not_writable"));
        return false;
    }
    // Checked per write but before the lock: the walk over loop devices and
    // mounts must not hold up readers.
    if (auto busy = imageFileBusyReason(fd_)) {
        setFailure(std::move(busy));
        return false;
    }
    std::lock_guard guard(ioLock_);
    if (bytes.empty() || !rangeFits(offset, bytes.size(), totalByteCount_.load())) {
        setFailure(localized("disk_write_invalid_range"));
        return false;
    }
    int error = 0;
    if (!pwriteFully(fd_, bytes.data(), bytes.size(), offset, error) || ::fsync(fd_) != 0) {
        setFailure(systemErrorText(error != 0 ? error : errno));
        return false;
    }
    setFailure(std::nullopt);
    return true;
}

std::optional<std::uint64_t> ImageFileSectorSource::append(ByteView bytes) {
    if (!writable_) {
        setFailure(localized("disk_write_not_writable"));
        return std::nullopt;
    }
    if (bytes.empty()) {
        setFailure(localized("disk_write_invalid_range"));
        return std::nullopt;
    }
    if (auto busy = imageFileBusyReason(fd_)) {
        setFailure(std::move(busy));
        return std::nullopt;
    }
    std::lock_guard guard(ioLock_);
    std::uint64_t offset = totalByteCount_.load();
    auto end = checkedAdd<std::uint64_t>(offset, bytes.size());
    if (!end) {
        setFailure(localized("disk_write_invalid_range"));
        return std::nullopt;
    }
    int error = 0;
    if (!pwriteFully(fd_, bytes.data(), bytes.size(), offset, error) || ::fsync(fd_) != 0) {
        setFailure(systemErrorText(error != 0 ? error : errno));
        return std::nullopt;
    }
    totalByteCount_.store(*end);
    setFailure(std::nullopt);
    return offset;
}

std::optional<std::string> ImageFileSectorSource::lastWriteFailureReason() const {
    std::lock_guard guard(reasonLock_);
    return lastWriteFailureReason_;
}

std::optional<std::string> imageFileBusyReason(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return imageFileBusyReason(static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino));
}

std::optional<std::string> imageFileBusyReason(std::uint64_t device, std::uint64_t inode) {
    // A file system mounted from a loop device over this file reads and
    // writes these bytes itself; writing under it corrupts it.
    const DiskToolPaths system;
    const auto uses = DeviceUseFinder(system.sysClassBlock, system.mountTable, system.swapList).usesOfFile(device, inode);
    if (uses.empty()) return std::nullopt;
    DiskFailure busy = deviceBusyFailure(uses);
    if (std::any_of(uses.begin(), uses.end(), [](const DeviceUse& use) { return use.kind == DeviceUse::Kind::mounted; }))
        busy.details.push_back(DiskFailure::detail("disk_write_unmount_advice"));
    return busy.text();
}

void ImageFileSectorSource::setFailure(std::optional<std::string> reason) {
    std::lock_guard guard(reasonLock_);
    lastWriteFailureReason_ = std::move(reason);
}

} // namespace kx
