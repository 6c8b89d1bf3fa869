#pragma once

#include "disk/SectorSource.h"
#include "foundation/LocatedDiagnostic.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

namespace kx {

// A sector source over a file: disk images, ISO images and ordinary files
// that hold disk structures. No caching: every read goes to the file, and
// every write or append is synchronized to storage before it is reported.
// Nothing is written while a loop device over the file is in use.
//
// Direct access for readers that work on the file themselves (the ISO 9660
// reader and writer): the file has one descriptor, and all I/O on it is
// positioned (pread/pwrite), so no file position is shared between threads.
// Code that needs several operations to see a consistent file, or that wants
// to go around read()/write(), runs them through withLockedHandle(), which
// holds ioLock() (the same lock read, write and append take) and passes the
// descriptor. The lock is recursive, so read(), write() and append() may be
// called from inside the callable. Never lseek() the descriptor and never
// close it; it lives as long as the source.
class ImageFileSectorSource final : public SectorSource {
public:
    // Opens the file for update, else read-only; nothing when neither works
    // or the path names no regular file (a folder, a pipe, a device), with
    // the reason in failure when given.
    static std::shared_ptr<ImageFileSectorSource> open(const std::filesystem::path& path, int sectorSize = 512,
                                                       LocatedDiagnostic* failure = nullptr);

    ~ImageFileSectorSource() override;
    ImageFileSectorSource(const ImageFileSectorSource&) = delete;
    ImageFileSectorSource& operator=(const ImageFileSectorSource&) = delete;

    // The file's length when opened; grows only through append().
    std::uint64_t totalByteCount() const override { return totalByteCount_.load(); }
    int sectorSize() const override { return sectorSize_; }
    Bytes read(std::uint64_t offset, std::int64_t count) override;
    std::size_t readInto(std::uint64_t offset, std::span<std::uint8_t> out) override;
    bool isWritable() const override { return writable_; }
    bool write(std::uint64_t offset, ByteView bytes) override;
    std::optional<std::string> lastWriteFailureReason() const override;
    void cancel() override {}
    // Synchronizes the file, drops its cached pages in the range and reads
    // them through a descriptor of its own.
    Bytes readFromMedium(std::uint64_t offset, std::int64_t count) override;

    // Writes the bytes at the end of the file and answers the offset they
    // were written at (the former length); nothing on failure, and then the
    // length is unchanged.
    std::optional<std::uint64_t> append(ByteView bytes);

    const std::filesystem::path& path() const { return path_; }

    // The lock held around every positioned read, write and length update.
    std::recursive_mutex& ioLock() const { return ioLock_; }
    // The open file descriptor; see the class comment for the rules.
    int handle() const { return fd_; }

    // Runs fn(descriptor) with ioLock() held and answers what fn answers.
    template <typename Fn>
    auto withLockedHandle(Fn&& fn) -> std::invoke_result_t<Fn, int> {
        std::lock_guard guard(ioLock_);
        return std::forward<Fn>(fn)(fd_);
    }

    // Reads exactly count bytes at offset from the descriptor, ignoring
    // totalByteCount(); nothing when the file ends earlier or fails. For the
    // ISO reader, which checks its own bounds. Takes ioLock().
    std::optional<Bytes> readExactly(std::uint64_t offset, std::size_t count);

private:
    ImageFileSectorSource(int fd, bool writable, std::uint64_t length, int sectorSize, std::filesystem::path path);
    void setFailure(std::optional<std::string> reason);

    int fd_;
    bool writable_;
    std::atomic<std::uint64_t> totalByteCount_;
    int sectorSize_;
    std::filesystem::path path_;
    mutable std::recursive_mutex ioLock_;
    mutable std::mutex reasonLock_;
    std::optional<std::string> lastWriteFailureReason_;
};

// Why the open file fd must not be written now: a loop device over it is
// mounted, swap or held. Attached alone it may be written. Walks sysfs and
// the mount table: call it holding no lock that readers wait on.
std::optional<std::string> imageFileBusyReason(int fd);
// The same for the file with this device and inode number.
std::optional<std::string> imageFileBusyReason(std::uint64_t device, std::uint64_t inode);

} // namespace kx
