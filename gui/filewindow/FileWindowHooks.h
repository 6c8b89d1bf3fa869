#pragma once

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

namespace kx {

class DiffModel;
class Executor;
class FileWindowModel;
class GeneralDocumentModel;

// The picker's entries that re-open the file as a disk image with a forced
// analysis, in menu order.
enum class StructureListMacro { dosFloppy, mbr, vbr };

// A request to open the window's file once more, in a disk window. The file
// is open writable here already, so the second document reads only: two
// writable documents over one file would overwrite each other's edits.
struct DiskImageReopen {
    QString path;
    StructureListMacro analysis = StructureListMacro::dosFloppy;
    bool startUnlocked = false;
    bool readOnly = true;
};

// Makes the view of a display mode that is built elsewhere; called when the
// mode is first shown.
struct FileWindowModeViews {
    std::function<QWidget*(FileWindowModel& model, GeneralDocumentModel& document, Executor& executor, QWidget* parent)>
        makeBitmapView;
    std::function<QWidget*(FileWindowModel& model, GeneralDocumentModel& document, DiffModel& diff, QWidget* parent)>
        makeDiffView;
};

// What the file window's content asks of the window and document around it.
// An empty hook means the feature is not offered.
struct FileWindowHooks {
    std::function<void()> markEdited;
    // False while the bytes must not change (a save is running).
    std::function<bool()> canEdit;
    // The file's path; empty for a document never saved.
    std::function<QString()> documentPath;
    std::function<void()> openFiles;
    std::function<void()> showDiskChooser;
    // A modal choice of the file to compare with; nothing when cancelled.
    std::function<std::optional<std::filesystem::path>()> chooseComparisonFile;
    std::function<void(const DiskImageReopen&)> reopenAsDiskImage;
    std::function<void()> beep;
    // Asks before a destructive action (title, action name); true goes on.
    std::function<bool(const QString& title, const QString& action)> confirmDestructive;
    FileWindowModeViews modeViews;
};

} // namespace kx
