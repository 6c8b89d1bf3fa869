#pragma once

#include "disk/SectorSource.h"
#include "foundation/CancelFlag.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kx {

class ImageFileSectorSource;

// Copies a whole sector source (an image file or a disk) into a new image
// file: into "<destination>.partial" first, synchronized and closed, then
// renamed over the destination, so a cancelled or failed copy never leaves
// a file under the final name. The last bytes are copied even when the
// source does not end on a sector boundary. A disk is copied by dd straight
// into the file, past every cache.
class DiskImageCopier {
public:
    enum class Outcome { succeeded, failed, cancelled };
    struct Result {
        Outcome outcome = Outcome::succeeded;
        std::string failureText;  // localized, for failed
        bool operator==(const Result&) const = default;
    };
    // Bytes copied so far; called once per chunk from the copying thread.
    using Progress = std::function<void(std::uint64_t)>;

    static constexpr std::uint64_t chunkBytes = std::uint64_t{16} << 20;

    static std::filesystem::path partialPath(const std::filesystem::path& destination);

    // True when writing the destination (or its partial file) would write
    // the file or device at sourcePath.
    static bool wouldOverwriteSource(const std::filesystem::path& destination, const std::filesystem::path& sourcePath);

    // Seconds that copying the first sampleBytes of an image file takes the
    // way copy() copies it, into a nameless temporary file that is gone
    // when done; nothing when that cannot be done. What the estimate of a
    // whole copy rests on: a plain read of the sample runs at another speed
    // than the kernel's copy between files.
    static std::optional<double> timeSample(ImageFileSectorSource& source, std::uint64_t sampleBytes);

    // sourcePath is the image file or device the source reads, to refuse
    // copying it onto itself.
    static Result copy(SectorSource& source, const std::optional<std::filesystem::path>& sourcePath,
                       const std::filesystem::path& destination, const CancelFlag& cancel, const Progress& progress);
};

} // namespace kx
