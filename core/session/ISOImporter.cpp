/*
 * Carries out an import plan on an image, item by item. Each add returns the directory as it
 * stands afterwards, which replaces the stored parent, because the next add to that folder has to
 * start from its current extent and size. Where a new folder landed is found by comparing the
 * parent's folder extents before and after the add. The run ends at the first failure or at a stop
 * between two items, and the result still carries the target's latest state.
 */
#include "session/ISOImporter.h"

#include "disk/ImageFileSectorSource.h"
#include "filesystems/iso9660/ISO9660Reader.h"

#include <set>

namespace kx {
namespace {

std::set<std::uint32_t> folderExtents(ImageFileSectorSource& image, const ISODirectorySide& side, std::uint32_t b) {
    std::set<std::uint32_t> extents;
    for (const auto& entry :
         readISO9660Directory(image, side.extentLBA, side.dataSize, static_cast<std::uint16_t>(b), 0, side.useUCS2Names))
        if (entry.isDirectory) extents.insert(entry.extentLBA);
    return extents;
}

// The folder that an add put into the directory: the one folder whose
// extent was not listed before.
std::optional<ISODirectorySide> addedFolder(ImageFileSectorSource& image, const ISODirectorySide& after,
                                            const std::set<std::uint32_t>& before, std::uint32_t b) {
    std::optional<ISODirectorySide> found;
    for (const auto lba : folderExtents(image, after, b)) {
        // With {20, 21} before and {20, 21, 35} after, the added folder is at 35. A second new
        // extent would make the choice ambiguous, so the answer is then nothing.
        if (before.count(lba)) continue;
        if (found) return std::nullopt;
        found = ISODirectorySide{lba, b, after.useUCS2Names, ISOParentLocation::directory(after.extentLBA, after.dataSize)};
    }
    return found;
}

// Takes what a change had to say into the result; answers whether it was made.
bool keep(ISOImporter::Result& result, const ISO9660ChangeNotes& notes, bool made) {
    // Once set, the flag stays set: a later item that reaches both trees does not undo an earlier
    // miss.
    result.otherTreeMissed = result.otherTreeMissed || notes.otherTreeMissed;
    if (!made && notes.refusalKey) {
        result.failureKey = notes.refusalKey;
        result.failureArguments = notes.refusalArguments;
    }
    return made;
}

} // namespace

ISOImporter::Result ISOImporter::run(ImageFileSectorSource& image, const ISO9660EditedDirectory& target,
                                     std::uint32_t blockSize, const ISOImportPlan& plan, ISO9660Date date,
                                     const CancelFlag& stop, const Progress& progress) {
    const std::uint32_t b = blockSize == 0 ? 1 : blockSize;
    // Starts as not succeeded, so each early return below reports a failure; a stop leaves the
    // failure key empty.
    Result result{target, false, std::nullopt, {}, false};
    // Each folder of the plan as it is in the image now, by item index.
    std::vector<std::optional<ISO9660EditedDirectory>> folders(plan.items.size());
    std::uint64_t bytesDone = 0;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        if (stop.isCancelled()) return result;
        const auto& item = plan.items[i];
        // A reference, so that assigning to it below updates the stored folder for the items that
        // follow. The plan lists a folder before its contents, and the loop gets past a folder
        // only once its slot is filled.
        auto& parent = item.parent < 0 ? result.target : *folders[static_cast<std::size_t>(item.parent)];
        if (!item.isFolder) {
            const auto content = ISOImportPlan::readFile(item.hostPath);
            if (!content) {
                result.failureKey = "iso_write_source_unreadable";
                return result;
            }
            ISO9660ChangeNotes notes;
            auto after = iso9660AddFile(image, parent, b, item.name, *content, date, &notes);
            if (!keep(result, notes, after.has_value())) return result;
            parent = *after;
            bytesDone += content->size();
            if (progress) progress(bytesDone);
            continue;
        }
        // Has to be listed before the add; afterwards the new folder could not be told from the
        // others.
        const auto shownBefore = folderExtents(image, parent.shown, b);
        const auto mirrorBefore =
            parent.mirror ? folderExtents(image, *parent.mirror, b) : std::set<std::uint32_t>{};
        ISO9660ChangeNotes notes;
        auto after = iso9660AddFolder(image, parent, b, item.name, date, &notes);
        if (!keep(result, notes, after.has_value())) return result;
        // Stored before the new folder is looked up, so the result shows the changed target even
        // if the lookup fails.
        parent = *after;
        ISO9660EditedDirectory folder;
        auto shown = addedFolder(image, after->shown, shownBefore, b);
        if (!shown) return result;
        folder.shown = *shown;
        if (after->mirror) {
            folder.mirror = addedFolder(image, *after->mirror, mirrorBefore, b);
            if (!folder.mirror) return result;
        }
        folders[i] = folder;
    }
    result.succeeded = true;
    return result;
}

} // namespace kx
