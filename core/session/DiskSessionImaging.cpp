/*
 * Times a sample read from the open source, checks free space for a destination, and copies the
 * whole source to a file in the background. Results are posted to the main thread and dropped if
 * the session has gone. The cancel flag of the current copy also serves as its identity, so late
 * reports from an earlier copy are ignored.
 */
#include "session/DiskSession.h"

#include <chrono>
#include <sys/statvfs.h>

namespace kx {
namespace {

// For example, 1025 bytes in sectors of 512 make 3. The size must not be zero, which sectorSizeOf
// ensures.
std::uint64_t sectorCount(std::uint64_t bytes, std::uint64_t sectorSize) {
    // A last partial sector is copied too, so it counts.
    return bytes / sectorSize + (bytes % sectorSize != 0 ? 1 : 0);
}

std::uint64_t sectorSizeOf(const SectorSource& source) {
    return static_cast<std::uint64_t>(std::max(source.sectorSize(), 1));
}

} // namespace

void DiskSession::measureThroughput(std::int64_t sampleBytes,
                                    std::function<void(std::optional<ThroughputSample>)> done) {
    auto from = source.get();
    if (!from) {
        if (done) done(std::nullopt);
        return;
    }
    env_.executor.runInBackground([&executor = env_.executor, weak = WeakSelf(self_), from, sampleBytes,
                                   done = std::move(done)]() mutable {
        const std::uint64_t b = sectorSizeOf(*from);
        // Rounds up to whole sectors, so 1000 bytes at 512 become 2. A sample of zero or less
        // becomes 0, which the next line raises to 1.
        const std::uint64_t wanted = sampleBytes > 0 ? (static_cast<std::uint64_t>(sampleBytes) + b - 1) / b : 0;
        const std::uint64_t count = std::max<std::uint64_t>(1, std::min(wanted, from->totalByteCount() / b));
        const auto start = std::chrono::steady_clock::now();
        const Bytes bytes = from->readSectors(0, static_cast<std::int64_t>(count));
        std::optional<ThroughputSample> sample;
        // A short read gives no sample, as its time would not belong to the amount asked for.
        if (bytes.size() == count * b)
            sample = ThroughputSample{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                                      bytes.size()};
        executor.postToMain([weak, sample, done = std::move(done)] {
            if (weak.lock() && done) done(sample);
        });
    });
}

std::optional<DiskSession::FreeSpaceCheck> DiskSession::freeSpaceCheck(const std::filesystem::path& destination) const {
    const auto& from = source.get();
    if (!from) return std::nullopt;
    // The folder is measured because the destination itself may not exist yet. A bare file name
    // has no parent, so the current folder stands in.
    auto folder = destination.parent_path();
    if (folder.empty()) folder = ".";
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    // Widened to 64 bits before multiplying, so a large volume does not overflow.
    return FreeSpaceCheck{from->totalByteCount(), std::uint64_t{info.f_bavail} * info.f_frsize};
}

void DiskSession::startImaging(const std::filesystem::path& destination) {
    auto from = source.get();
    // One copy at a time: progress stays set from here until the running copy's completion clears
    // it.
    if (!from || imagingProgress.get()) return;
    const std::uint64_t b = sectorSizeOf(*from);
    const std::uint64_t totalSectors = sectorCount(from->totalByteCount(), b);
    std::optional<std::filesystem::path> sourcePath = sourceURL.get();
    if (!sourcePath && device_) sourcePath = device_->devicePath();
    imagingProgress.set(ImagingProgress{0, totalSectors});
    imagingResult.set(std::nullopt);
    imagingCancel_ = std::make_shared<CancelFlag>();
    env_.executor.runInBackground([&executor = env_.executor, weak = WeakSelf(self_), cancel = imagingCancel_, from,
                                   sourcePath, destination, b, totalSectors] {
        auto progress = [&](std::uint64_t bytes) {
            executor.postToMain([weak, cancel, value = ImagingProgress{sectorCount(bytes, b), totalSectors}] {
                auto self = weak.lock();
                // A copy that ended (or a newer one) is not shown as running.
                if (self && (*self)->imagingCancel_ == cancel) (*self)->imagingProgress.set(value);
            });
        };
        auto result = DiskImageCopier::copy(*from, sourcePath, destination, *cancel, progress);
        executor.postToMain([weak, cancel, result] {
            auto self = weak.lock();
            // Only the copy that still owns the flag may clear the progress and publish its
            // result.
            if (!self || (*self)->imagingCancel_ != cancel) return;
            DiskSession& session = **self;
            session.imagingProgress.set(std::nullopt);
            session.imagingResult.set(result);
            session.imagingCancel_.reset();
        });
    });
}

void DiskSession::cancelImaging() {
    if (!imagingCancel_) return;
    // The flag is not reset here, so the completion still recognises its copy and publishes how it
    // ended.
    imagingCancel_->cancel();
    // Ends a long device read in flight, which then comes back short.
    if (const auto& from = source.get()) from->cancel();
}

} // namespace kx
