#pragma once

#include "filesystems/iso9660/ISO9660EntryChanges.h"
#include "foundation/CancelFlag.h"
#include "session/ISOImportPlan.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kx {

class ImageFileSectorSource;

// Adds the items of an import plan to a directory of an image, in both
// trees: every folder gets a directory extent per tree, every file one
// shared data extent. Runs off the main thread while the session keeps every
// other change of the image away.
class ISOImporter {
public:
    struct Result {
        // The target directory as it is afterwards (it may have moved), also
        // after a failure part-way: what was added before stays.
        ISO9660EditedDirectory target;
        bool succeeded = false;
        // A key of the string table when the failure was not the image's.
        std::optional<std::string> failureKey;
        std::vector<std::string> failureArguments;
        // The image has two trees and something reached the target's tree only.
        bool otherTreeMissed = false;
    };
    // Bytes of the files added so far.
    using Progress = std::function<void(std::uint64_t)>;

    static Result run(ImageFileSectorSource& image, const ISO9660EditedDirectory& target, std::uint32_t blockSize,
                      const ISOImportPlan& plan, ISO9660Date date, const CancelFlag& stop, const Progress& progress);
};

} // namespace kx
