#pragma once

#include "filesystems/iso9660/ISO9660Format.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// Where a file record's content lies: in its one extent, in order, or not
// (one of the records of a file in several extents, or an interleaved
// extent), when the extent alone is not the file's content.
enum class ISO9660ContentLayout { oneExtent, severalExtents, interleaved };

struct ISO9660FileExtent {
    std::uint32_t extentLBA = 0;
    std::uint32_t dataSize = 0;
    bool operator==(const ISO9660FileExtent&) const = default;
};

// A file's records beyond this many are not gathered into one file.
inline constexpr std::size_t iso9660MaxFileExtents = 1024;

// The extents of a file in several extents, shared by all its records, so
// that a directory of many parts holds each file's list once.
class ISO9660FileExtents {
public:
    ISO9660FileExtents() = default;
    explicit ISO9660FileExtents(std::vector<ISO9660FileExtent> extents)
        : extents_(std::make_shared<const std::vector<ISO9660FileExtent>>(std::move(extents))) {}
    const std::vector<ISO9660FileExtent>& get() const {
        static const std::vector<ISO9660FileExtent> none;
        return extents_ ? *extents_ : none;
    }
    bool operator==(const ISO9660FileExtents& other) const { return get() == other.get(); }

private:
    std::shared_ptr<const std::vector<ISO9660FileExtent>> extents_;
};

// One listed directory record. The name is data from the image: it is never
// a host path.
struct ISO9660DirectoryEntry {
    std::string name;
    bool isDirectory = false;
    std::uint32_t extentLBA = 0;
    std::uint32_t dataSize = 0;
    std::optional<ISO9660Date> recordedDate;
    ISO9660ContentLayout layout = ISO9660ContentLayout::oneExtent;
    // For each record of a file in several extents: all of the file's
    // extents in order, the same in each of its records. Empty when they
    // do not make a whole file: the last record is missing, there are too
    // many, or one is interleaved.
    ISO9660FileExtents fileExtents = {};

    // "23-README.TXT": the extent and the name, which together tell entries apart.
    std::string id() const { return std::to_string(extentLBA) + "-" + name; }

    bool operator==(const ISO9660DirectoryEntry&) const = default;
};

} // namespace kx
