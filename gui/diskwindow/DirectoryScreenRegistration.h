#pragma once

namespace kx {

// Plugs the directory, cluster-table and MFT-record screens and the ISO
// finder display mode into the disk windows; called once at start-up.
void registerDirectoryScreens();

} // namespace kx
