#pragma once

#include "disk/DiskUtility.h"
#include "foundation/Executor.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kx {

// Mounts again what the utility unmounted on the disk and answers why a
// volume did not come back as it was (the utility also logs it). Blocking.
std::optional<std::string> mountAgainReportingFailure(DiskUtility& utility, const std::string& diskName);
// The same in the background, not tied to any window's life; a failure is
// handed to onFailure on the main thread, where one is given.
void mountInBackground(Executor& executor, std::shared_ptr<DiskUtility> utility, const std::string& diskName,
                       std::function<void(const std::string&)> onFailure = {});

} // namespace kx
