#pragma once

#include "disk/DiskUtility.h"
#include "disk/PartitionContentNaming.h"
#include "foundation/Executor.h"
#include "foundation/SettingsStore.h"
#include "session/DiskSessionEnvironment.h"

#include <QString>

#include <functional>
#include <memory>

namespace kx {

class Pasteboard;

// What the disk windows and the chooser run on: the program passes the real
// executor, settings and disk tools; tests pass the manual executor, an
// in-memory store and recorded tools.
struct DiskWindowServices {
    Executor& executor;
    SettingsStore& settings;
    Pasteboard& pasteboard;
    std::shared_ptr<DiskUtility> diskUtility;
    std::shared_ptr<DiskSourceFactory> sources;
    // Names partition contents on the chooser's cards.
    std::shared_ptr<const PartitionContentNaming> naming;
    // Main thread: the open panel of ordinary files, the disk chooser and the
    // recent-documents list.
    std::function<void()> openFilesWithPanel;
    std::function<void()> showDiskChooser;
    std::function<void(const QString& path)> noteRecentDocument;
    // Main thread: opens a file in a document window of this program.
    std::function<void(const QString& path)> openDocument;
    // Main thread: hands a file to the application the desktop chooses for
    // it; false when none takes it. Unset: the desktop's own launcher.
    std::function<bool(const QString& path)> openExternally;

    DiskSessionEnvironment sessionEnvironment() const;
};

} // namespace kx
