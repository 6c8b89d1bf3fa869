/*
 * Measures how fast the session's source reads, compares its size with the free space at a
 * destination, and copies it into an image file. Sample and copy run on the background executor
 * with a shared pointer that keeps the source alive, while the observables change on the main
 * thread. A copy is identified by its cancel flag: steps posted to the main thread compare their
 * flag with the model's current one before they touch it.
 */
#include "session/DiskImagingModel.h"

#include "disk/ImageFileSectorSource.h"
#include "session/DiskImageCopier.h"
#include "session/DiskSession.h"

#include <algorithm>
#include <chrono>
#include <sys/statvfs.h>

namespace kx {
namespace {

// For example, 1300 bytes in 512-byte sectors give 2 whole sectors and a rest of 276 bytes, so 3.
std::uint64_t imagingSectorCount(std::uint64_t bytes, std::uint64_t sectorSize) {
    // A last partial sector is copied too, so it counts.
    return bytes / sectorSize + (bytes % sectorSize != 0 ? 1 : 0);
}

// At least 1, because callers divide by the result.
std::uint64_t imagingSectorSizeOf(const SectorSource& source) {
    return static_cast<std::uint64_t>(std::max(source.sectorSize(), 1));
}

} // namespace

DiskImagingModel::DiskImagingModel(DiskSession& session)
    : session_(session), background_(session.environment().executor, *this, session.stopFlag()) {}

void DiskImagingModel::measureThroughput(std::int64_t sampleBytes,
                                         std::function<void(std::optional<ThroughputSample>)> done) {
    auto from = session_.source.get();
    if (!from) {
        if (done) done(std::nullopt);
        return;
    }
    background_.run(
        [from, sampleBytes](const CancelFlag&) -> std::optional<ThroughputSample> {
            const std::uint64_t b = imagingSectorSizeOf(*from);
            // Rounds up to whole sectors: 1000 bytes at 512 per sector ask for (1000 + 511) / 512
            // = 2. A zero or negative sample asks for none and is raised to one sector below.
            const std::uint64_t wanted = sampleBytes > 0 ? (static_cast<std::uint64_t>(sampleBytes) + b - 1) / b : 0;
            const std::uint64_t count = std::max<std::uint64_t>(1, std::min(wanted, from->totalByteCount() / b));
            // An image file is sampled the way it will be copied.
            if (auto* image = dynamic_cast<ImageFileSectorSource*>(from.get()); image && count * b <= image->totalByteCount())
                if (auto seconds = DiskImageCopier::timeSample(*image, count * b))
                    return ThroughputSample{*seconds, count * b};
            const auto start = std::chrono::steady_clock::now();
            const Bytes bytes = from->readSectors(0, static_cast<std::int64_t>(count));
            // A short read would make the speed look wrong, so it gives no sample at all.
            if (bytes.size() != count * b) return std::nullopt;
            return ThroughputSample{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                                    bytes.size()};
        },
        [done = std::move(done)](DiskImagingModel&, std::optional<ThroughputSample> sample) {
            if (done) done(sample);
        });
}

std::optional<DiskImagingModel::FreeSpaceCheck> DiskImagingModel::freeSpaceCheck(
    const std::filesystem::path& destination) const {
    const auto& from = session_.source.get();
    if (!from) return std::nullopt;
    auto folder = destination.parent_path();
    if (folder.empty()) folder = ".";
    struct statvfs info {};
    // The folder is asked, since the destination itself need not exist yet. f_bavail counts the
    // blocks open to unprivileged users, in units of f_frsize.
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    return FreeSpaceCheck{from->totalByteCount(), std::uint64_t{info.f_bavail} * info.f_frsize};
}

void DiskImagingModel::startImaging(const std::filesystem::path& destination) {
    auto from = session_.source.get();
    if (!from || imagingProgress.get()) return;
    const std::uint64_t b = imagingSectorSizeOf(*from);
    const std::uint64_t totalSectors = imagingSectorCount(from->totalByteCount(), b);
    std::optional<std::filesystem::path> sourcePath = session_.sourceURL.get();
    if (!sourcePath && session_.device()) sourcePath = session_.device()->devicePath();
    imagingProgress.set(ImagingProgress{0, totalSectors});
    imagingResult.set(std::nullopt);
    // A new flag for each copy, so its address also tells this copy's late steps from those of
    // another.
    imagingCancel_ = std::make_shared<CancelFlag>();
    // Progress and result are two kinds of step, so the copy posts them itself.
    Executor& executor = background_.executor();
    executor.runInBackground([&executor, weak = background_.weakOwner(), cancel = imagingCancel_, from, sourcePath,
                              destination, b, totalSectors] {
        auto progress = [&](std::uint64_t bytes) {
            executor.postToMain([weak, cancel, value = ImagingProgress{imagingSectorCount(bytes, b), totalSectors}] {
                auto self = weak.lock();
                // A copy that ended (or a newer one) is not shown as running.
                if (self && (*self)->imagingCancel_ == cancel) (*self)->imagingProgress.set(value);
            });
        };
        auto result = DiskImageCopier::copy(*from, sourcePath, destination, *cancel, progress);
        executor.postToMain([weak, cancel, result] {
            auto self = weak.lock();
            // The copy's flag is never null, so once the reset below has run, this comparison
            // fails for its remaining steps.
            if (!self || (*self)->imagingCancel_ != cancel) return;
            DiskImagingModel& model = **self;
            model.imagingProgress.set(std::nullopt);
            model.imagingResult.set(result);
            model.imagingCancel_.reset();
        });
    });
}

// The flag stays in place here: the copy still posts its result, which is accepted because the
// flags match, and that step clears the progress.
void DiskImagingModel::cancelImaging() {
    if (!imagingCancel_) return;
    imagingCancel_->cancel();
    // Ends a long device read in flight, which then comes back short.
    if (const auto& from = session_.source.get()) from->cancel();
}

} // namespace kx
