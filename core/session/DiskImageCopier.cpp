/*
 * Copies a disk source into an image file by way of a ".partial" file beside the destination,
 * which takes the final name only once it is written whole, synced and closed, and is unlinked on
 * other outcomes. A privileged device has dd write straight into the open file. An image file is
 * copied by the kernel where that works and by aligned reads and writes otherwise; other sources
 * go through their own read. The same copying code, given a byte limit and an unnamed temporary
 * file, also times a sample.
 */
#include "session/DiskImageCopier.h"

#include "disk/ImageFileSectorSource.h"
#include "disk/PrivilegedDeviceSectorSource.h"
#include "foundation/Localizer.h"
#include "foundation/PageAlignedBuffer.h"
#include "foundation/WriteFully.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kx {
namespace {

using Outcome = DiskImageCopier::Outcome;
using Result = DiskImageCopier::Result;

Result failed(std::string text) { return {Outcome::failed, std::move(text)}; }

Result writeFailed(int error) {
    return failed(localizedFormat("disk_write_image_write_failed", {std::string(std::strerror(error))}));
}

// dd's line "dd: error writing 'standard output': No space left on device"
// gives the system's reason after its last colon.
Result writeFailedText(std::string_view toolText) {
    // The sample line above comes out as "No space left on device"; text that never mentions the
    // output is shown whole.
    const auto mention = toolText.find("'standard output'");
    if (mention != std::string_view::npos) {
        const auto lineEnd = std::min(toolText.find('\n', mention), toolText.size());
        toolText = toolText.substr(0, lineEnd);
        // The colon must follow the mention: in "dd: error writing 'standard output'" the only one
        // stands before it, and cutting there would leave no reason, so the text stays as it is.
        if (const auto colon = toolText.rfind(": "); colon != std::string_view::npos && colon > mention)
            toolText = toolText.substr(colon + 2);
    }
    return failed(localizedFormat("disk_write_image_write_failed", {std::string(toolText)}));
}

// Reads [offset, offset + size) of an image file into the buffer; false
// when the file ended early or failed.
bool readImage(ImageFileSectorSource& image, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
    return image.withLockedHandle([&](int fd) {
        std::size_t done = 0;
        while (done < size) {
            // pread may return less than asked, so the loop goes on from what has arrived. It
            // takes its own offset and leaves the descriptor's position alone.
            ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    });
}

// With unsupported, nothing of the range has been written, so the caller can copy the same range
// another way; sourceEnded and failed end the whole copy.
enum class KernelCopy { done, unsupported, sourceEnded, failed };

// Lets the kernel move [offset, offset + size) of the image into the file,
// with no copy through this process.
KernelCopy copyInKernel(ImageFileSectorSource& image, std::uint64_t offset, int to, std::uint64_t size) {
    return image.withLockedHandle([&](int from) {
        auto in = static_cast<loff_t>(offset);
        std::uint64_t done = 0;
        while (done < size) {
            // The source is read at its own offset, while the null output offset means the file's
            // current position, which moves on just as it does for plain writes. The two ways can
            // therefore follow each other in one file.
            ssize_t n = ::copy_file_range(from, &in, to, nullptr, size - done, 0);
            if (n < 0 && errno == EINTR) continue;
            // Falling back is allowed only before the first byte. After a partial move the output
            // position has advanced, and repeating the range would write those bytes twice.
            if (n < 0 && done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
                return KernelCopy::unsupported;
            if (n == 0) return KernelCopy::sourceEnded;
            if (n < 0) return KernelCopy::failed;
            done += static_cast<std::uint64_t>(n);
        }
        return KernelCopy::done;
    });
}

// Serves for one copy into an empty file: writes go to the descriptor's current position, which
// has to match done_ from zero on. The cancel flag and progress callback are held by reference and
// must outlive it.
class Copy {
public:
    Copy(SectorSource& source, int fd, const CancelFlag& cancel, const DiskImageCopier::Progress& progress,
         std::uint64_t limit = UINT64_MAX)
        : source_(source), fd_(fd), cancel_(cancel), progress_(progress),
          total_(std::min(source.totalByteCount(), limit)) {}

    Result run() {
        // copyToFile is given no length, so here total_ has to be the size of the whole device or
        // the final length check fails.
        if (auto* device = dynamic_cast<PrivilegedDeviceSectorSource*>(&source_)) return fromDevice(*device);
        auto* image = dynamic_cast<ImageFileSectorSource*>(&source_);
        PageAlignedBuffer buffer;  // where the kernel cannot copy: page-aligned reads
        while (done_ < total_) {
            if (cancel_.isCancelled()) return {Outcome::cancelled, {}};
            // The last chunk is cut to what remains: a total of two and a half chunks ends with a
            // half one.
            const auto count = std::min(DiskImageCopier::chunkBytes, total_ - done_);
            const std::uint8_t* data = nullptr;
            Bytes bytes;
            if (image && kernelCopies_) {
                const auto copied = copyInKernel(*image, done_, fd_, count);
                if (copied == KernelCopy::failed) return writeFailed(errno);
                if (copied == KernelCopy::sourceEnded) return readFailed();
                if (copied == KernelCopy::done) {
                    advance(count);
                    continue;
                }
                // Stays off for the rest of the copy, so later chunks don't ask again; this chunk
                // goes on below.
                kernelCopies_ = false;
            }
            if (image) {
                buffer.reserve(DiskImageCopier::chunkBytes);
                if (!readImage(*image, done_, buffer.data(), count)) return readFailed();
                data = buffer.data();
            } else {
                bytes = source_.read(done_, static_cast<std::int64_t>(count));
                // A short read ends the copy, since writing it would shift the bytes that follow.
                if (bytes.size() != count) return readFailed();
                data = bytes.data();
            }
            if (int error = writeFully(fd_, ByteView(data, count))) return writeFailed(error);
            advance(count);
        }
        return {};
    }

private:
    void advance(std::uint64_t count) {
        done_ += count;
        if (progress_) progress_(done_);
    }

    Result readFailed() const {
        // Cancelling can itself cut a read short, which is then reported as cancelled and not as
        // an error.
        if (cancel_.isCancelled()) return {Outcome::cancelled, {}};
        return failed(localized("disk_write_image_read_failed"));
    }

    // dd writes the whole disk into the file itself; progress is the
    // file's growth, and its length afterwards proves the copy whole.
    Result fromDevice(PrivilegedDeviceSectorSource& device) {
        if (total_ == 0) return {};
        std::uint64_t reported = 0;
        auto grown = [&] {
            struct stat info {};
            // If fstat fails, the last known length stands.
            if (::fstat(fd_, &info) == 0) done_ = static_cast<std::uint64_t>(info.st_size);
            // Reports come at least one chunk of growth apart, however often the callback runs.
            if (progress_ && done_ - reported >= DiskImageCopier::chunkBytes) {
                reported = done_;
                progress_(done_);
            }
        };
        auto copied = device.copyToFile(fd_, [&] {
            if (cancel_.isCancelled()) return false;
            grown();
            return true;
        });
        // Cancelling is tested first, because a stopped dd may also report a failure.
        if (copied.stopped || cancel_.isCancelled()) return {Outcome::cancelled, {}};
        if (copied.writeFailed) return writeFailedText(copied.failure->toolText());
        if (copied.failure) return readFailed();
        grown();
        if (done_ != total_) return readFailed();
        // Reports the tail that was too small for a report of its own.
        if (progress_ && reported != done_) progress_(done_);
        return {};
    }

    SectorSource& source_;
    int fd_;
    const CancelFlag& cancel_;
    const DiskImageCopier::Progress& progress_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    bool kernelCopies_ = true;
};

void syncFolder(const std::filesystem::path& folder) {
    // A bare file name such as "disk.img" has an empty parent path, which stands for the current
    // folder. Syncing the folder makes the rename last through a crash; failure is ignored, as the
    // image is already in place.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

std::filesystem::path DiskImageCopier::partialPath(const std::filesystem::path& destination) {
    auto partial = destination;
    // Appends to the whole name, "disk.iso" becoming "disk.iso.partial", and stays in the same
    // folder so that the rename does not cross file systems.
    partial += ".partial";
    return partial;
}

bool DiskImageCopier::wouldOverwriteSource(const std::filesystem::path& destination,
                                           const std::filesystem::path& sourcePath) {
    std::error_code error;
    // The partial file counts too, since opening it truncates it. Files are compared by identity,
    // so links and other spellings of the path are caught; a target that does not exist is no
    // match.
    for (const auto& target : {destination, partialPath(destination)})
        if (std::filesystem::equivalent(target, sourcePath, error)) return true;
    return false;
}

std::optional<double> DiskImageCopier::timeSample(ImageFileSectorSource& source, std::uint64_t sampleBytes) {
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    if (error) return std::nullopt;
    // O_TMPFILE gives a file without a name, which is gone once closed, so no path here needs to
    // delete it.
    const int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    const CancelFlag never;
    const Progress none;
    const auto start = std::chrono::steady_clock::now();
    const Result result = Copy(source, fd, never, none, sampleBytes).run();
    // The time covers the copying without an fsync. A source shorter than the sample is copied
    // whole and timed for its fewer bytes.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    if (result.outcome != Outcome::succeeded) return std::nullopt;
    return seconds;
}

DiskImageCopier::Result DiskImageCopier::copy(SectorSource& source, const std::optional<std::filesystem::path>& sourcePath,
                                              const std::filesystem::path& destination, const CancelFlag& cancel,
                                              const Progress& progress) {
    // Has to come before the open below, whose O_TRUNC would empty the source.
    if (sourcePath && wouldOverwriteSource(destination, *sourcePath))
        return failed(localized("disk_write_image_same_as_source"));
    const auto partial = partialPath(destination);
    // Leftovers of an earlier partial file are truncated; a symbolic link at that name makes the
    // open fail instead of being followed.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return failed(localized("disk_write_image_create_failed"));

    Result result = Copy(source, fd, cancel, progress).run();
    // Cancelled while the last chunk was on its way: still no final file.
    if (result.outcome == Outcome::succeeded && cancel.isCancelled()) result = {Outcome::cancelled, {}};
    // Synced before the rename, or a crash could leave the final name on data that never reached
    // the disk.
    if (result.outcome == Outcome::succeeded && ::fsync(fd) != 0) result = writeFailed(errno);
    // A close error can be the first news of a failed delayed write.
    if (::close(fd) != 0 && result.outcome == Outcome::succeeded) result = writeFailed(errno);
    // An existing destination is replaced in one step and stays untouched until then.
    if (result.outcome == Outcome::succeeded && ::rename(partial.c_str(), destination.c_str()) != 0)
        result = writeFailed(errno);
    if (result.outcome != Outcome::succeeded) {
        ::unlink(partial.c_str());
        return result;
    }
    syncFolder(destination.parent_path());
    return result;
}

} // namespace kx
