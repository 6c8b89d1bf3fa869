#pragma once

#include "disk/SectorSource.h"
#include "filewindow/FileWindowHooks.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace kx {

// Where opening a file is turned away from the hex editor: folders open
// their main executable, device-reference files open the disk chooser, disk
// images open in a disk window, and the File menu's disk entries. Each hook
// is filled by the subsystem that provides it; an empty hook means the file
// opens as ordinary bytes (or the menu entry is not shown).
struct OpenRedirects {
    static constexpr const char* deviceReferenceExtension = "kestrelixdevice";

    // The main executable inside a folder, or nothing. May run off the GUI
    // thread.
    std::function<std::optional<std::string>(const std::string& folder)> mainExecutable;
    // Main thread: open a path as a document of its own (set by the
    // application to its document controller).
    std::function<void(const QString& path)> openExecutable;
    // Whether a file opens as a disk image; reads only what it needs from the
    // source. Runs off the GUI thread.
    std::function<bool(SectorSource& source)> opensAsDiskImage;
    // Main thread: show the disk chooser for a device-reference file, with the
    // start-up fallback as its cancel callback.
    std::function<void(const QString& path, std::function<void()> onCancel)> openDeviceReference;
    // Main thread: open the file as a disk image in a disk window.
    std::function<void(const QString& path)> openDiskImage;
    // Main thread: open an ordinary file's bytes once more as a disk image
    // with a forced analysis (the structure picker's entries). The request
    // says read-only: the file window keeps the file writable, and two
    // writable documents over one file would overwrite each other's edits.
    // Each request opens a window of its own, even for a path open already.
    std::function<void(const DiskImageReopen& request)> reopenAsDiskImage;
    // Main thread: the File menu's disk entries.
    std::function<void()> showDiskChooser;
    std::function<void()> createNewISOImage;

    static OpenRedirects& shared();
};

// The one slot of the start-up fallback, taken by the reader of a
// device-reference file.
std::function<void()>& pendingStartupFallback();

} // namespace kx
