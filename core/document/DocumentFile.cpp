#include "document/DocumentFile.h"

#include "disk/FileOpenFailure.h"
#include "disk/ImageFileSectorSource.h"
#include "foundation/PageAlignedBuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kx {
namespace {

// One step of a save: the unit of progress and of cancelling.
constexpr std::uint64_t kSaveStep = std::uint64_t{8} << 20;
// Written bytes handed to the disk at a time during a save.
constexpr std::uint64_t kFlushBehind = std::uint64_t{32} << 20;

FileStamp stampOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
            static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

// The process's umask, read without changing it (umask(2) would, for every
// thread, for a moment).
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

bool writeFully(int fd, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool copyRangeUnsupported(int error) {
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL;
}

// The temporary file of a save: removed unless it was put in place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& beside) {
        // A long name leaves room for the dot and the suffix.
        std::string name = beside.filename().string().substr(0, 200);
        std::string pattern = (beside.parent_path() / ("." + name + ".XXXXXX")).string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ >= 0) path_ = pattern;
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool closeFile() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0;
    }
    // The file is in place (renamed): nothing is left to remove.
    void release() { path_.clear(); }

private:
    int fd_ = -1;
    std::string path_;
};

// Writes the snapshot to fd; answers 0, ECANCELED, or an errno.
int streamSnapshot(const ByteStoreSnapshot& bytes, int fd, const CancelFlag* cancel,
                   const std::function<void(std::uint64_t)>& advanced) {
    auto* file = dynamic_cast<ImageFileSectorSource*>(bytes.original().get());
    bool copyInKernel = file != nullptr;
    int error = 0;
    auto cancelled = [&] { return cancel && cancel->isCancelled(); };
    bytes.forEachSpan([&](const ByteStoreSpan& span) {
        std::uint64_t done = 0;
        while (done < span.length) {
            if (cancelled()) {
                error = ECANCELED;
                return false;
            }
            const std::uint64_t step = std::min(span.length - done, kSaveStep);
            if (!span.fromOriginal) {
                if (!writeFully(fd, span.bytes.data() + done, static_cast<std::size_t>(step))) {
                    error = errno;
                    return false;
                }
                done += step;
                advanced(step);
                continue;
            }
            const std::uint64_t offset = span.originalOffset + done;
            if (copyInKernel) {
                const ssize_t n = file->withLockedHandle([&](int in) {
                    loff_t from = static_cast<loff_t>(offset);
                    return ::copy_file_range(in, &from, fd, nullptr, static_cast<std::size_t>(step), 0);
                });
                if (n > 0) {
                    done += static_cast<std::uint64_t>(n);
                    advanced(static_cast<std::uint64_t>(n));
                    continue;
                }
                if (n == 0) {
                    error = EIO;  // the original file is shorter than when it was opened
                    return false;
                }
                if (!copyRangeUnsupported(errno)) {
                    error = errno;
                    return false;
                }
                copyInKernel = false;
            }
            const Bytes part = bytes.original()->read(offset, static_cast<std::int64_t>(step));
            if (part.size() != step) {
                error = EIO;
                return false;
            }
            if (!writeFully(fd, part.data(), part.size())) {
                error = errno;
                return false;
            }
            done += step;
            advanced(step);
        }
        return true;
    });
    return error;
}

// Copies the whole of `from` over `to` and cuts `to` to that length; answers
// 0 or an errno.
int copyIntoInode(int from, int to, std::uint64_t size, const std::function<void(std::uint64_t)>& advanced) {
    loff_t in = 0;
    loff_t out = 0;
    bool copyInKernel = true;
    PageAlignedBuffer buffer;
    while (static_cast<std::uint64_t>(in) < size) {
        const auto step = static_cast<std::size_t>(std::min(size - static_cast<std::uint64_t>(in), kSaveStep));
        if (copyInKernel) {
            const ssize_t n = ::copy_file_range(from, &in, to, &out, step, 0);
            if (n > 0) {
                advanced(static_cast<std::uint64_t>(n));
                continue;
            }
            if (n == 0) return EIO;
            if (!copyRangeUnsupported(errno)) return errno;
            copyInKernel = false;
        }
        buffer.reserve(step);
        const ssize_t got = ::pread(from, buffer.data(), step, in);
        if (got <= 0) return got < 0 ? errno : EIO;
        std::size_t written = 0;
        while (written < static_cast<std::size_t>(got)) {
            const ssize_t n = ::pwrite(to, buffer.data() + written, static_cast<std::size_t>(got) - written, out);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            written += static_cast<std::size_t>(n);
            out += n;
        }
        in += got;
        advanced(static_cast<std::uint64_t>(got));
    }
    if (::ftruncate(to, static_cast<off_t>(size)) != 0) return errno;
    if (::fsync(to) != 0) return errno;
    return 0;
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return stampOf(info);
}

DocumentFileOpening openDocumentFile(const std::filesystem::path& path) {
    DocumentFileOpening opening;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        opening.failure = DocumentFileOpening::Failure::system;
        opening.error = errno;
        opening.reason = fileOpenFailure(path, opening.error);
        return opening;
    }
    if (!S_ISREG(info.st_mode)) {
        opening.failure = DocumentFileOpening::Failure::notRegular;
        opening.reason = notRegularFileFailure(path);
        return opening;
    }
    errno = 0;
    auto source = ImageFileSectorSource::open(path, 1, &opening.reason);
    if (!source) {
        opening.failure = DocumentFileOpening::Failure::system;
        opening.error = errno != 0 ? errno : EIO;
        return opening;
    }
    // The stamp of the inode that was opened, not of whatever the name
    // points to by now.
    source->withLockedHandle([&](int fd) {
        if (::fstat(fd, &info) == 0) opening.stamp = stampOf(info);
    });
    opening.store = std::make_shared<ByteStore>(std::shared_ptr<SectorSource>(std::move(source)));
    return opening;
}

bool documentFileChanged(const std::filesystem::path& path, const FileStamp& stamp) {
    const auto now = FileStamp::of(path);
    return !now || *now != stamp;
}

DocumentSaveOutcome saveDocumentFile(const ByteStoreSnapshot& bytes, const std::filesystem::path& requested,
                                     const CancelFlag* cancel,
                                     const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    DocumentSaveOutcome outcome;
    auto fail = [&](int error) {
        outcome.kind = error == ECANCELED ? DocumentSaveOutcome::Kind::cancelled : DocumentSaveOutcome::Kind::failed;
        outcome.error = error;
        return outcome;
    };
    // A symbolic link stays one: the file it names is replaced.
    std::error_code ec;
    std::filesystem::path target = std::filesystem::canonical(requested, ec);
    if (ec) target = std::filesystem::absolute(requested);

    // One check for every way a save puts its bytes in place: renamed over,
    // a loop device keeps the old inode and what its volume writes later is
    // lost; written back, the bytes change under the mounted file system.
    auto refusedAsBusy = [&](const struct stat& file) {
        auto busy = imageFileBusyReason(static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino));
        if (busy) outcome.reason = std::move(busy);
        return outcome.reason.has_value();
    };

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) return fail(EISDIR);
    // Before any byte is written: a refused save leaves nothing behind.
    if (exists && refusedAsBusy(existing)) return fail(EBUSY);
    bool writeBack = exists && existing.st_nlink > 1;

    const auto size = static_cast<std::uint64_t>(bytes.size());
    std::uint64_t total = writeBack ? 2 * size : size;
    std::uint64_t done = 0;
    std::uint64_t reported = 0;
    auto advanced = [&](std::uint64_t n) {
        done += n;
        if (progress && (done - reported >= kSaveStep || done == total)) {
            reported = done;
            progress(done, total);
        }
    };

    TemporaryFile temporary(target);
    if (temporary.fd() < 0) return fail(errno);
    // The disk starts on what is written while the rest is copied, so the
    // final sync has little left to do.
    std::uint64_t flushed = 0;
    auto streamed = [&](std::uint64_t n) {
        advanced(n);
        if (done - flushed >= kFlushBehind) {
            ::sync_file_range(temporary.fd(), static_cast<off_t>(flushed), static_cast<off_t>(done - flushed), SYNC_FILE_RANGE_WRITE);
            flushed = done;
        }
    };
    if (const int error = streamSnapshot(bytes, temporary.fd(), cancel, streamed)) return fail(error);
    if (cancel && cancel->isCancelled()) return fail(ECANCELED);
    if (::fsync(temporary.fd()) != 0) return fail(errno);

    if (exists && !writeBack) {
        // Another owner can only be kept by root; otherwise the bytes go into
        // the file itself, which keeps everything it has.
        if (::fchown(temporary.fd(), existing.st_uid, existing.st_gid) != 0 ||
            ::fchmod(temporary.fd(), existing.st_mode & 07777) != 0) {
            writeBack = true;
            total = 2 * size;
        }
    } else if (!exists) {
        if (::fchmod(temporary.fd(), 0666 & ~currentUmask()) != 0) return fail(errno);
    }

    if (writeBack) {
        const int out = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (out < 0) return fail(errno);
        // Again on the inode itself: a volume may have been mounted while
        // the bytes were streamed.
        struct stat opened {};
        if (::fstat(out, &opened) != 0 || refusedAsBusy(opened)) {
            const int error = outcome.reason ? EBUSY : errno;
            ::close(out);
            return fail(error);
        }
        // Room first: a full disk then stops the save before the file's own
        // bytes are overwritten.
        int error = size > static_cast<std::uint64_t>(existing.st_size) ? ::posix_fallocate(out, 0, static_cast<off_t>(size)) : 0;
        if (error == EOPNOTSUPP || error == EINVAL) error = 0;
        if (!error) error = copyIntoInode(temporary.fd(), out, size, advanced);
        ::close(out);
        if (error) return fail(error);
    } else {
        if (!temporary.closeFile()) return fail(errno);
        struct stat current {};
        if (::stat(target.c_str(), &current) == 0 && refusedAsBusy(current)) return fail(EBUSY);
        if (::rename(temporary.path().c_str(), target.c_str()) != 0) return fail(errno);
        temporary.release();
        syncFolder(target.parent_path());
    }

    outcome.kind = DocumentSaveOutcome::Kind::saved;
    DocumentFileOpening reopened = openDocumentFile(target);
    outcome.store = std::move(reopened.store);
    outcome.stamp = reopened.stamp;
    return outcome;
}

} // namespace kx
