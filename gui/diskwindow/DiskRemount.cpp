/*
 * Turns an exception from mounting into an optional message, and offers the same as a background
 * task that reports only failures, on the main thread.
 */
#include "diskwindow/DiskRemount.h"

namespace kx {

std::optional<std::string> mountAgainReportingFailure(DiskUtility& utility, const std::string& diskName) {
    try {
        utility.mountDisk(diskName);
    } catch (const DiskEnumerationError& error) {
        return error.message();
    }
    return std::nullopt;
}

void mountInBackground(Executor& executor, std::shared_ptr<DiskUtility> utility, const std::string& diskName,
                       std::function<void(const std::string&)> onFailure) {
    // The task shares ownership of the utility, so the caller may drop its own pointer. The
    // executor is held by reference and must outlive the task.
    executor.runInBackground([&executor, utility = std::move(utility), diskName, onFailure = std::move(onFailure)] {
        auto failure = mountAgainReportingFailure(*utility, diskName);
        if (failure && onFailure)
            executor.postToMain([onFailure, failure = std::move(*failure)] { onFailure(failure); });
    });
}

} // namespace kx
