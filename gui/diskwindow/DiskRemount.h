#pragma once

#include "disk/DiskUtility.h"
#include "foundation/Executor.h"

#include <memory>
#include <string>

namespace kx {

// Mounts again what the utility unmounted on the disk; a volume that cannot
// be mounted again is left to the user. Blocking.
void mountQuietly(DiskUtility& utility, const std::string& diskName);
// The same in the background, not tied to any window's life.
void mountInBackground(Executor& executor, std::shared_ptr<DiskUtility> utility, const std::string& diskName);

} // namespace kx
