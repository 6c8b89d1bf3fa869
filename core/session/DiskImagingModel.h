#pragma once

#include "foundation/CancelFlag.h"
#include "foundation/Observable.h"
#include "session/BackgroundWork.h"
#include "session/DiskImageCopier.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace kx {

class DiskSession;

// Copying the whole source of a disk window into an image file: the speed
// sample and free-space check before it, its progress and its result.
//
// Threads: main thread only, with the session's rules (session/DiskSession.h).
// The sample and the copy read the source in the background; progress and
// result come back to the main thread and are applied only while the model
// lives and, for a copy, while it is still the running one (its cancel
// flag); a copy that ended or was replaced is not shown. Getters never start
// work.
class DiskImagingModel {
public:
    explicit DiskImagingModel(DiskSession& session);
    DiskImagingModel(const DiskImagingModel&) = delete;
    DiskImagingModel& operator=(const DiskImagingModel&) = delete;

    struct ImagingProgress {
        std::uint64_t sectorsWritten = 0;
        std::uint64_t totalSectors = 0;
        bool operator==(const ImagingProgress&) const = default;
    };
    using ImagingResult = DiskImageCopier::Result;
    struct ThroughputSample {
        double elapsed = 0;  // seconds
        std::uint64_t sampleByteCount = 0;
        bool operator==(const ThroughputSample&) const = default;
    };
    struct FreeSpaceCheck {
        std::uint64_t requiredBytes = 0;
        std::uint64_t availableBytes = 0;
        bool operator==(const FreeSpaceCheck&) const = default;
    };

    // Set while a copy runs.
    Observable<std::optional<ImagingProgress>> imagingProgress;
    Observable<std::optional<ImagingResult>> imagingResult;

    void measureThroughput(std::int64_t sampleBytes, std::function<void(std::optional<ThroughputSample>)> done);
    std::optional<FreeSpaceCheck> freeSpaceCheck(const std::filesystem::path& destination) const;
    // One copy at a time; none without a source.
    void startImaging(const std::filesystem::path& destination);
    void cancelImaging();

private:
    DiskSession& session_;
    BackgroundWork<DiskImagingModel> background_;
    std::shared_ptr<CancelFlag> imagingCancel_;
};

} // namespace kx
