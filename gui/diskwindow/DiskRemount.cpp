#include "diskwindow/DiskRemount.h"

namespace kx {

void mountQuietly(DiskUtility& utility, const std::string& diskName) {
    try {
        utility.mountDisk(diskName);
    } catch (const DiskEnumerationError&) {
        // Left as the unmount left it.
    }
}

void mountInBackground(Executor& executor, std::shared_ptr<DiskUtility> utility, const std::string& diskName) {
    executor.runInBackground([utility = std::move(utility), diskName] { mountQuietly(*utility, diskName); });
}

} // namespace kx
