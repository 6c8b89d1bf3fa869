#pragma once

#include "disk/DiskDevice.h"

#include <optional>
#include <string>
#include <vector>

namespace kx {

class DiskUtility;

// The name an APFS container shows on its card: the first of its volumes
// that is not one of the system's own (Preboot, Recovery, VM, Update), else
// the first. Nothing when the node cannot be read (no right to read the
// disk, which is the rule without sudo) or holds no APFS container.
std::optional<std::string> apfsContainerVolumeName(const std::string& devicePath);

// Gives every APFS partition of the list its container's volume name, read
// from its device node; the others keep their names. Blocks: background only.
void nameAPFSContainers(std::vector<DiskDevice>& devices, DiskUtility& utility);

} // namespace kx
